// The figures of the transformation view for the nine default pairs, after
// "&Reset", and the picture it draws.
#include <gtest/gtest.h>

#include "pointer/TransformView.h"

namespace poloha {
namespace {

TEST(TransformView, DefaultPairs) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    const TTransformView v = ComputeTransformView(a);
    ASSERT_EQ(v.Rows.size(), 9u);
    EXPECT_EQ(v.Rows[0], (std::array<std::string, 4>{"211", "108", "34", "14"}));
    EXPECT_EQ(v.Label, "18.1292939019648 x 14.7997040059199");
    EXPECT_EQ(ComputeTransformView(a, ',').Label, "18,1292939019648 x 14,7997040059199");
    EXPECT_EQ(v.Gx, (std::array<std::int32_t, 10>{184, 187, 189, 192, 195, 198, 200, 203, 206, 208}));
    EXPECT_EQ(v.Gy, (std::array<std::int32_t, 10>{64, 67, 69, 72, 74, 77, 79, 82, 84, 87}));
    EXPECT_EQ(v.MinX0, 172);
    EXPECT_EQ(v.MaxX0, 226);
    EXPECT_EQ(v.MinY1, 13);
    EXPECT_EQ(v.MaxY1, 753);
}

TEST(TransformView, AfterResetEveryRangeIsZeroToOne) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    a.Clear();
    const TTransformView v = ComputeTransformView(a);
    EXPECT_TRUE(v.Rows.empty());
    EXPECT_EQ(v.Label, "0.999000999000999 x 0.999000999000999");
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(v.Gx[static_cast<std::size_t>(k)], 0);
        EXPECT_EQ(v.Gy[static_cast<std::size_t>(k)], 0);
    }
    // The mapping in force stays: (0, 0) lands where the default fit puts it.
    TAproximace2D fitted;
    LoadDefaultPairs(fitted);
    const TPoint s = fitted.Map({0, 0});
    EXPECT_EQ(MappedGridPoint(a, 0, 0, {1024, 768}, 1024, 768), s);
}

TEST(TransformView, ScreenPointsBeyondTheScreenCountAsAnEmptyAxis) {
    TAproximace2D a;
    a.Clear();
    a.AddPair(10, 20, 2000, 300);
    a.AddPair(30, 40, 3000, 400);
    const TTransformView v = ComputeTransformView(a);
    EXPECT_EQ(v.MinX1, 0);
    EXPECT_EQ(v.MaxX1, 1);
    EXPECT_EQ(v.MinY1, 300);
    EXPECT_EQ(v.MaxY1, 400);
    EXPECT_EQ(v.Rows[1], (std::array<std::string, 4>{"30", "40", "3000", "400"}));
}

TEST(TransformView, PictureHasTheBlueEyeGridAndTheRedMappedGrid) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    const TTransformView v = ComputeTransformView(a);
    TCanvas canvas(465 + TCanvas::FrameExtraWidth, 441 + TCanvas::FrameExtraHeight, RgbBlack);
    TCanvas::TLocked c = canvas.Lock();
    DrawTransformGrids(c, v, a, {1024, 768});
    EXPECT_EQ(c.GetPixel(0, 0), RgbWhite);
    // A point of the eye grid between two columns of its first row.
    EXPECT_EQ(c.GetPixel(185, 64), 0x0000FFu);
    // The first mapped grid point, shrunk from the screen to the picture.
    const TPoint m = MappedGridPoint(a, v.Gx[0], v.Gy[1], {1024, 768}, 465, 441);
    const TPoint n = MappedGridPoint(a, v.Gx[1], v.Gy[1], {1024, 768}, 465, 441);
    ASSERT_NE(m, n);
    EXPECT_EQ(c.GetPixel(m.X, m.Y), 0xFF0000u);
}

// The validation over the picture (a tenth of a 2000 x 1000 screen): a green
// ring round each target, a line to a magenta cross where the pointer was;
// a target without frames has its ring only; a pointer far off is drawn at
// the picture's edge.
TEST(TransformView, ValidationTargetsAndPointerPositions) {
    TCanvas canvas(200 + TCanvas::FrameExtraWidth, 100 + TCanvas::FrameExtraHeight, RgbBlack);
    TCanvas::TLocked c = canvas.Lock();
    ASSERT_EQ(c.Width(), 200);
    TValidation v;
    v.Points = {{{1000, 500}, {1200, 300}, 30}, {{500, 200}, {500, 200}, 0}, {{1500, 800}, {1e12, 800}, 30}};
    DrawValidation(c, v, {2000, 1000});
    constexpr TRgb green = 0x00A000, magenta = 0xC000C0;
    EXPECT_EQ(c.GetPixel(106, 50), green);   // the ring, 6 px right of (100, 50)
    EXPECT_EQ(c.GetPixel(100, 44), green);   // and above it
    EXPECT_EQ(c.GetPixel(110, 40), green);   // the line half way to the pointer
    EXPECT_EQ(c.GetPixel(120, 30), magenta);  // the pointer at (120, 30)
    EXPECT_EQ(c.GetPixel(56, 20), green);
    EXPECT_EQ(c.GetPixel(50, 20), RgbBlack);  // no frames: no cross
    int edge = 0;
    for (int y = 70; y < 90; ++y) edge += c.GetPixel(199, y) == magenta;
    EXPECT_GT(edge, 0);
}

TEST(TransformView, MappingOutside32BitsStopsThePicture) {
    TAproximace2D a;
    a.Clear();
    a.AddPair(0, 0, 0, 0);
    a.Compute();
    a.Coef[0][0] = 1e300;  // a degenerate fit
    const TTransformView v = ComputeTransformView(a);
    TCanvas canvas(100, 100, RgbBlack);
    TCanvas::TLocked c = canvas.Lock();
    EXPECT_THROW(DrawTransformGrids(c, v, a, {1024, 768}), ERangeError);
}

}  // namespace
}  // namespace poloha
