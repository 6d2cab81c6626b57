/*
 * Turns a calibration's pairs and fit into the figures and drawings of the transformation view.
 * ComputeTransformView gathers texts and extents in one pass over the pairs, then derives the
 * ratios and the eye grid from those extents. DrawTransformGrids takes that grid and draws it as
 * it stands and again through the fit, so the view must be computed before it is drawn.
 * DrawTransformGrids fills the whole canvas white, so DrawValidation has to come after it to stay
 * visible.
 */
#include "pointer/TransformView.h"

#include <algorithm>
#include <cmath>

#include "engine/Checked.h"
#include "engine/TextForms.h"

namespace poloha {

namespace {

std::string General(long double v, char separator) {
    // The replacement below counts on the text coming with a point as its decimal separator.
    std::string text = FloatToStr(static_cast<double>(v));
    if (separator != '.')
        for (char& c : text)
            if (c == '.') c = separator;
    return text;
}

}  // namespace

TTransformView ComputeTransformView(const TAproximace2D& a, char separator) {
    TTransformView v;
    std::int32_t minX0 = 2147483647, maxX0 = 0, minY0 = 2147483647, maxY0 = 0;
    std::int32_t minX1 = 2147483647, maxX1 = 0, minY1 = 2147483647, maxY1 = 0;
    // The stored limits are whole numbers but are compared with the unrounded value: 200.4 is kept
    // as 200, and a later 200.3 just stores 200 again.
    auto widen = [](double value, std::int32_t& lo, std::int32_t& hi) {
        if (hi < value) hi = RoundToInt32(value);
        if (lo > value) lo = RoundToInt32(value);
    };
    for (std::int32_t i = 0; i < a.PairCount; ++i) {
        const TCalibrationPair p = a.GetPair(i);
        v.Rows.push_back({General(p.EyeX, separator), General(p.EyeY, separator), General(p.ScreenX, separator),
                          General(p.ScreenY, separator)});
        widen(p.EyeX, minX0, maxX0);
        widen(p.EyeY, minY0, maxY0);
        widen(p.ScreenX, minX1, maxX1);
        widen(p.ScreenY, minY1, maxY1);
    }
    // Has to run before the ranges are taken: without pairs the minimum is still 2147483647 and
    // the maximum 0, which would give a huge negative range.
    auto empty = [](std::int32_t& lo, std::int32_t& hi, std::int32_t limit) {
        if (lo > limit) {
            lo = 0;
            hi = 1;
        }
    };
    empty(minX0, maxX0, 1024);
    empty(minY0, maxY0, 768);
    empty(minX1, maxX1, 1024);
    empty(minY1, maxY1, 768);
    v.MinX0 = minX0, v.MaxX0 = maxX0, v.MinY0 = minY0, v.MaxY0 = maxY0;
    v.MinX1 = minX1, v.MaxX1 = maxX1, v.MinY1 = minY1, v.MaxY1 = maxY1;

    // Subtracted in 64 bits because two 32-bit extents can lie farther apart than 32 bits hold.
    const std::int64_t rangeX0 = CheckedSub<std::int64_t>(maxX0, minX0), rangeY0 = CheckedSub<std::int64_t>(maxY0, minY0);
    const std::int64_t rangeX1 = CheckedSub<std::int64_t>(maxX1, minX1), rangeY1 = CheckedSub<std::int64_t>(maxY1, minY1);
    // The 0.001 keeps the division defined when all eye values on an axis are equal. With the
    // default pairs, eye X spans 172 to 226 and screen X 32 to 1011, so the ratio is 979 / 54.001,
    // about 18.13.
    v.RatioX = static_cast<long double>(rangeX1) / (static_cast<long double>(rangeX0) + 0.001L);
    v.RatioY = static_cast<long double>(rangeY1) / (static_cast<long double>(rangeY0) + 0.001L);
    v.Label = General(v.RatioX, separator) + " x " + General(v.RatioY, separator);

    // The grid covers 45 % of the eye range, from 1.07 times its minimum.
    for (int k = 0; k < 10; ++k) {
        const long double part = static_cast<long double>(k) / 20;
        // With the default pairs column 0 is 172 * 1.07 = 184.04, stored as 184, and column 9 adds
        // 0.45 * 54 = 24.3, giving 208.
        v.Gx[static_cast<std::size_t>(k)] = RoundToInt32(part * rangeX0 + minX0 * 1.07L);
        v.Gy[static_cast<std::size_t>(k)] = RoundToInt32(part * rangeY0 + minY0 * 1.07L);
    }
    return v;
}

TPoint MappedGridPoint(const TAproximace2D& a, std::int32_t gx, std::int32_t gy, TPoint screen, int boxWidth,
                       int boxHeight) {
    const TPoint s = a.Map(TPoint{gx, gy});
    // Scaled in extended precision and rounded once at the end: screen X 512 of 1024 lands at 128
    // in a box 256 wide. Both screen sizes must be nonzero.
    return TPoint{RoundToInt32(static_cast<long double>(s.X) / screen.X * boxWidth),
                  RoundToInt32(static_cast<long double>(s.Y) / screen.Y * boxHeight)};
}

void DrawTransformGrids(TCanvas::TLocked& canvas, const TTransformView& v, const TAproximace2D& a, TPoint screen) {
    const int w = canvas.Width(), h = canvas.Height();
    canvas.FillRect(0, 0, w, h, RgbWhite);

    // Ten horizontal polylines, then ten vertical ones, through the grid points.
    auto polylines = [&](auto&& at) {
        // The callback takes column first, then row; this pass holds the row fixed, the next one
        // the column.
        for (int i = 0; i < 10; ++i) {
            TPoint p = at(0, i);
            canvas.MoveTo(p.X, p.Y);
            for (int j = 0; j < 10; ++j) {
                p = at(j, i);
                canvas.LineTo(p.X, p.Y);
            }
        }
        for (int i = 0; i < 10; ++i) {
            TPoint p = at(i, 0);
            canvas.MoveTo(p.X, p.Y);
            for (int j = 0; j < 10; ++j) {
                p = at(i, j);
                canvas.LineTo(p.X, p.Y);
            }
        }
    };
    canvas.SetPenColor(0x0000FF);
    polylines([&](int col, int row) { return TPoint{v.Gx[static_cast<std::size_t>(col)], v.Gy[static_cast<std::size_t>(row)]}; });
    // The unmapped grid is finished before the first point is mapped, so a mapping error cannot
    // cost it.
    canvas.SetPenColor(0xFF0000);
    polylines([&](int col, int row) {
        return MappedGridPoint(a, v.Gx[static_cast<std::size_t>(col)], v.Gy[static_cast<std::size_t>(row)], screen, w, h);
    });
}

void DrawValidation(TCanvas::TLocked& canvas, const TValidation& v, TPoint screen) {
    if (screen.X <= 0 || screen.Y <= 0) return;
    const int w = canvas.Width(), h = canvas.Height();
    auto toBox = [&](const TScreenPoint& p) {
        // Far-off pointer positions are drawn at the picture's edge.
        const long double x = std::clamp<long double>(p.X / screen.X * w, -1, w);
        // Clamping comes before rounding, so a position standing for an unmappable point still
        // gives a small coordinate, at most one pixel outside the canvas.
        const long double y = std::clamp<long double>(p.Y / screen.Y * h, -1, h);
        return TPoint{RoundToInt32(x), RoundToInt32(y)};
    };
    for (const TValidationPoint& p : v.Points) {
        const TPoint t = toBox(p.Target), q = toBox(p.Pointer);
        canvas.SetPenColor(0x00A000);
        constexpr double kPi = 3.14159265358979323846;
        canvas.MoveTo(t.X + 6, t.Y);
        // Steps of 15 degrees; the 24th returns to the starting point and closes the ring.
        for (int k = 1; k <= 24; ++k)
            canvas.LineTo(t.X + static_cast<int>(std::lround(6 * std::cos(k * kPi / 12))),
                          t.Y + static_cast<int>(std::lround(6 * std::sin(k * kPi / 12))));
        // Without good frames there is no measured pointer position, so the target keeps its ring
        // alone.
        if (p.Frames == 0) continue;
        // Still in the ring's colour; the pen changes only for the cross, which is why each pass
        // sets it anew.
        canvas.MoveTo(t.X, t.Y);
        canvas.LineTo(q.X, q.Y);
        canvas.SetPenColor(0xC000C0);
        canvas.MoveTo(q.X - 4, q.Y - 4);
        canvas.LineTo(q.X + 5, q.Y + 5);
        canvas.MoveTo(q.X - 4, q.Y + 4);
        canvas.LineTo(q.X + 5, q.Y - 5);
    }
}

}  // namespace poloha
