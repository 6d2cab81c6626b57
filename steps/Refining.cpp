// Refining locators. Both bodies copy input image 0 whole (size and the full
// 1024 x 768 buffer) into output image 0, work on that copy from then on, and
// write the refined point into output point 1 (or only the copy and "no
// pupil" when the estimate has none). The walks touch few pixels;
// when the image fits the buffer every pixel inside it may be read directly,
// otherwise each read is checked and one outside the buffer is the range error.
#include "steps/Refining.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/Checked.h"
#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "steps/Display.h"

namespace poloha {
namespace {

using i64 = std::int64_t;

bool FitsBufferDirectly(const TScanImage& image) {
    return !ForceReferencePaths.load(std::memory_order_relaxed) && image.Width <= TScanImage::MaxWidth &&
           image.Height <= TScanImage::MaxHeight;
}

void CopyImage(const TScanImage& in, TScanImage& out) {
    out.SetSize(in.Width, in.Height);
    if (&in != &out) std::memcpy(out.Pixels, in.Pixels, sizeof out.Pixels);
}

// P(y, x) is a reference to pixel (x, y) of the working copy.
template <class Pixels>
TContour Trace(Pixels P, i64 w, i64 h, i64 px, i64 py, std::int32_t tol, TPupilOutline* outline) {
    static constexpr int dx[4] = {1, 0, -1, 0};
    static constexpr int dy[4] = {0, -1, 0, 1};

    // Start: the last pixel of the estimate's row, toward higher columns, before
    // the first one brighter than the estimate by more than tol (at most W - 3).
    i64 x = px;
    do {
        ++x;
    } while (x <= w - 3 && static_cast<int>(P(py, x)) - static_cast<int>(P(py, px)) <= tol);
    --x;
    const i64 sx = x, sy = py;

    const int ref = P(py, px);
    int d = 0;
    int d0 = 4;  // not yet chosen
    bool outside = false;
    int last = 0;  // the last neighbour value read
    // Running sums stand for the column and row histograms: sum of count[i] * i
    // is the sum of the visited columns. The trace ends after at most 4 W H + 1
    // visits (from its second visit on it walks a permutation of the (pixel,
    // direction) states of a fixed accepted set, so it comes back to its start),
    // which keeps the sums below 2^32 for any image that fits the buffer.
    std::uint32_t sumX = 0, sumY = 0, visits = 0;
    i64 cx = sx, cy = sy;
    for (;;) {
        P(cy, cx) = 255;
        if (outline != nullptr) outline->Add(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy));
        sumX += static_cast<std::uint32_t>(cx);
        sumY += static_cast<std::uint32_t>(cy);
        ++visits;

        bool accepted = false;
        for (int t = 0; t < 4; ++t) {
            const i64 nx = cx + dx[d], ny = cy + dy[d];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                outside = true;
            else
                last = P(ny, nx);
            if ((std::abs(last - ref) <= tol || last == 255) && !outside) {
                accepted = true;
                break;
            }
            d = (d + 1) & 3;  // after four rejections d is back at its first value
        }
        const bool stop = (cx == sx && cy == sy && d == d0) || (!accepted && d0 == 4) || outside;
        if (d0 == 4) d0 = d;
        cx += dx[d];  // also after four rejected tries
        cy += dy[d];
        d = (d + 3) & 3;  // turn back by one
        if (stop || cy < 1 || cy > h - 2 || cx < 1 || cx > w - 2) break;
    }
    TContour c;
    c.Start = TPoint{static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy)};
    c.Centre = TPoint{static_cast<std::int32_t>(sumX / visits), static_cast<std::int32_t>(sumY / visits)};
    c.Visits = visits;
    return c;
}

// P(y, x) is the value of pixel (x, y). Only a pixel brighter than the
// reference by more than tol ends a walk; row 0 and column 0 end the upward
// and leftward walks untested, the image's size the other two.
template <class Pixels>
TCrossSpans Spans(Pixels P, i64 w, i64 h, i64 px, i64 py, std::int32_t tol) {
    const int ref = P(py, px);
    auto brighter = [&](i64 y, i64 x) { return static_cast<int>(P(y, x)) - ref > tol; };
    TCrossSpans s;
    i64 y = py;
    while (!(y >= h || brighter(y, px))) ++y;
    s.Bottom = y + 1;
    y = py;
    while (!(y == 0 || brighter(y, px))) --y;
    s.Top = y - 1;
    i64 x = px;
    while (!(x >= w || brighter(py, x))) ++x;
    s.Right = x + 1;
    x = px;
    while (!(x == 0 || brighter(py, x))) --x;
    s.Left = x - 1;
    return s;
}

}  // namespace

// The estimate is read through as a pixel index; outside the image there is
// no region to refine, and a point from another image or a miswired pin must
// not pass for a refined one.
void RequireEstimateInside(const TScanImage& image, std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height)
        throw ERangeError("Bod (" + std::to_string(x) + ", " + std::to_string(y) +
                          ") na vstupu \"Souřadnice\" leží mimo snímek " + std::to_string(image.Width) + " x " +
                          std::to_string(image.Height) + "; nelze jej zpřesnit.");
}

TContour TraceContour(TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t tolerance,
                      TPupilOutline* outline) {
    RequireEstimateInside(image, x, y);
    if (FitsBufferDirectly(image))
        return Trace([&image](i64 yy, i64 xx) -> std::uint8_t& { return image.Pixels[yy][xx]; }, image.Width,
                     image.Height, x, y, tolerance, outline);
    return Trace([&image](i64 yy, i64 xx) -> std::uint8_t& { return image.Px(yy, xx); }, image.Width, image.Height, x,
                 y, tolerance, outline);
}

TCrossSpans MeasureCross(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t tolerance) {
    RequireEstimateInside(image, x, y);
    if (FitsBufferDirectly(image))
        return Spans([&image](i64 yy, i64 xx) { return image.Pixels[yy][xx]; }, image.Width, image.Height, x, y,
                     tolerance);
    return Spans([&image](i64 yy, i64 xx) { return image.Px(yy, xx); }, image.Width, image.Height, x, y, tolerance);
}

void HledaniObrysu(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    const TPointType& estimate = InputPin<TPointType>(ctx, 1);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& result = OutputPin<TPointType>(ctx, 1);
    const std::int32_t tolerance = Property<TIntegerType>(ctx, 0).Value;
    const std::int32_t px = estimate.X, py = estimate.Y;  // the two point pins may be one object
    CopyImage(in, out);
    if (!estimate.Found) {
        result.Found = false;
        return;
    }
    result.Found = true;
    // The traced pixels are the pupil's outline, which the preview draws.
    const TContour c = TraceContour(out, px, py, tolerance, BeginPupilOutline(ctx, 1));
    result.X = c.Centre.X;
    result.Y = c.Centre.Y;
}

void ZamereniKrizem(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    const TPointType& estimate = InputPin<TPointType>(ctx, 1);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& result = OutputPin<TPointType>(ctx, 1);
    const std::int32_t tolerance = Property<TIntegerType>(ctx, 0).Value;
    const std::int32_t px = estimate.X, py = estimate.Y;
    CopyImage(in, out);
    if (!estimate.Found) {
        result.Found = false;
        return;
    }
    result.Found = true;
    const TCrossSpans s = MeasureCross(out, px, py, tolerance);
    // Spans reach at most one past the image on either side, so both centres
    // lie within -1..W and -1..H.
    result.X = CheckedNarrow<std::int32_t>(s.Left + (s.Right - s.Left) / 2);
    result.Y = CheckedNarrow<std::int32_t>(s.Top + (s.Bottom - s.Top) / 2);
}

}  // namespace poloha
