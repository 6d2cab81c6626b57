// Refining locators: from a first estimate of the pupil, the region of pixels
// whose brightness stays within a tolerance of the estimate's. "Hledání
// obrysu" traces the region's boundary and takes its centroid; "Zaměření
// křížem" takes the middle of the region's spans through the estimate. The
// bodies themselves are declared in engine/StepBodies.h.
#pragma once

#include <cstdint>

#include "engine/Values.h"

namespace poloha {

// The boundary trace of "Hledání obrysu" on image (drawn into it in white).
struct TContour {
    TPoint Start;              // where the trace began, on the estimate's row
    TPoint Centre;             // centroid of the visited pixels, revisits included
    std::uint32_t Visits = 0;  // pixels drawn and counted, revisits included
};

// The spans of "Zaměření křížem": each is the first row or column on that side
// of the estimate that ends the walk, pushed one further out.
struct TCrossSpans {
    std::int64_t Top = 0;
    std::int64_t Bottom = 0;
    std::int64_t Left = 0;
    std::int64_t Right = 0;
};

// Both need (x, y) inside the image (0 <= x < Width, 0 <= y < Height); an
// estimate outside it is a range error that names the point and the size.
// Pixels outside the buffer are range errors, as everywhere.
// A range error that names the point and the size unless (x, y) lies inside
// the image.
void RequireEstimateInside(const TScanImage& image, std::int32_t x, std::int32_t y);

// The trace puts every pixel it visits into outline, when one is given.
struct TPupilOutline;
TContour TraceContour(TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t tolerance,
                      TPupilOutline* outline = nullptr);
TCrossSpans MeasureCross(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t tolerance);

}  // namespace poloha
