// The figures of the transformation view "Geometrická transformace": the
// calibration pairs as the list shows them, the ratio of the screen range to
// the eye range, the eye grid and where the mapping puts each grid point.
// Plain arithmetic on the pairs; the window draws it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Values.h"
#include "platform/Canvas.h"
#include "pointer/TargetCalibration.h"
#include "pointer/UAproxim.h"

namespace poloha {

struct TTransformView {
    // One row per pair: X0, Y0, X1, Y1 in the general format (15 significant
    // digits, no decimal part for whole numbers) with the given decimal separator.
    std::vector<std::array<std::string, 4>> Rows;
    // Rounded extents of the pairs; an axis whose minimum lies beyond 1024
    // (X) or 768 (Y), as with no pairs at all, counts as the range 0..1.
    std::int32_t MinX0 = 0, MaxX0 = 0, MinY0 = 0, MaxY0 = 0;
    std::int32_t MinX1 = 0, MaxX1 = 0, MinY1 = 0, MaxY1 = 0;
    // Screen range / (eye range + 0.001), per axis.
    long double RatioX = 0, RatioY = 0;
    // "<RatioX> x <RatioY>" in the general format.
    std::string Label;
    // The eye grid: 10 columns and 10 rows, in eye pixels.
    std::array<std::int32_t, 10> Gx{}, Gy{};
};

// Reads the pairs of a (UI thread: the pairs belong to it).
TTransformView ComputeTransformView(const TAproximace2D& a, char decimalSeparator = '.');

// The paint-box pixel where the mapping puts eye point (gx, gy): the screen
// point shrunk from the screen's size to the box. ERangeError when the mapped
// point does not fit in 32 bits.
TPoint MappedGridPoint(const TAproximace2D& a, std::int32_t gx, std::int32_t gy, TPoint screen, int boxWidth,
                       int boxHeight);

// Draws the view's picture: white, the eye grid in blue at eye pixels, the
// mapped grid in red. Stops with ERangeError at a grid point that does not
// map into 32 bits; what was drawn until then stays.
void DrawTransformGrids(TCanvas::TLocked& canvas, const TTransformView& view, const TAproximace2D& a,
                        TPoint screen);

// Draws the last validation over the picture, shrunk from the screen to the
// picture as the mapped grid is: each target as a green ring, where the
// pointer was as a magenta cross, and a line between them.
void DrawValidation(TCanvas::TLocked& canvas, const TValidation& validation, TPoint screen);

}  // namespace poloha
