// Refining locators: the worked examples of the contour trace and the cross
// spans, the copy of the whole buffer, fast paths against reference paths,
// estimates outside the image and hostile tolerances.
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "LocatorFixture.h"
#include "steps/Refining.h"

namespace poloha {
namespace {

using namespace test;

const std::string kObrys = "Hledání obrysu";
const std::string kKriz = "Zaměření křížem";

constexpr TPoint kUntouchedPoint{-77, -88};

// A refining step on its own, with the input buffer scrambled outside the
// image so that the whole-buffer copy shows.
class Refine {
public:
    Refine(int def, int w, int h, std::uint8_t background) : def_(def) {
        Scramble(*run.input, 5);
        Fill(*run.input, w, h, background);
        Scramble(*run.output, 6);
        run.point->X = kUntouchedPoint.X;
        run.point->Y = kUntouchedPoint.Y;
    }
    void Disc(int cx, int cy, int r, std::uint8_t v) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) run.input->Pixels[y][x] = v;
    }
    void Rect(int x0, int y0, int x1, int y1, std::uint8_t v) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) run.input->Pixels[y][x] = v;
    }
    std::vector<std::string> Run(int x, int y, std::int32_t tolerance, bool referencePaths = false) {
        run.estimate->X = x;
        run.estimate->Y = y;
        run.Use(def_);
        run.SetInt(0, tolerance);
        return run.Run(referencePaths);
    }
    TPoint Result() const { return TPoint{run.point->X, run.point->Y}; }

    TLocatorRun run;

private:
    int def_;
};

std::string Outside(int x, int y, int w, int h) {
    return "Bod (" + std::to_string(x) + ", " + std::to_string(y) + ") na vstupu \"Souřadnice\" leží mimo snímek " +
           std::to_string(w) + " x " + std::to_string(h) + "; nelze jej zpřesnit.";
}

// ---------------------------------------------------------------------------
// "Hledání obrysu"

TEST(HledaniObrysu, DiscOfRadius6TracesItsOuterRing) {
    Refine t(siHledaniObrysu, 40, 30, 200);
    t.Disc(20, 15, 6, 30);
    auto copy = std::make_unique<TScanImage>();
    std::memcpy(copy->Pixels, t.run.input->Pixels, sizeof copy->Pixels);
    copy->SetSize(40, 30);
    const TContour c = TraceContour(*copy, 18, 14, 20);
    EXPECT_EQ(c.Start, (TPoint{25, 14}));
    EXPECT_EQ(c.Visits, 49u);  // some pixels twice
    EXPECT_EQ(c.Centre, (TPoint{20, 14}));

    ASSERT_TRUE(t.Run(18, 14, 20).empty());
    EXPECT_EQ(t.Result(), (TPoint{20, 14}));
    // The output is the input with the disc's outer ring (its pixels that
    // touch the background, diagonally included) drawn white.
    const TScanImage& in = *t.run.input;
    const TScanImage& out = *t.run.output;
    auto inDisc = [](int x, int y) { return (x - 20) * (x - 20) + (y - 15) * (y - 15) <= 36; };
    int ring = 0;
    for (int y = 0; y < TScanImage::MaxHeight; ++y)
        for (int x = 0; x < TScanImage::MaxWidth; ++x) {
            bool onRing = false;
            if (x < 40 && y < 30 && inDisc(x, y))
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) onRing = onRing || !inDisc(x + dx, y + dy);
            ring += onRing;
            ASSERT_EQ(out.Pixels[y][x], onRing ? 255 : in.Pixels[y][x]) << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(ring, 44);
    EXPECT_EQ(out.Width, 40);
    EXPECT_EQ(out.Height, 30);
    EXPECT_EQ(in.Pixels[15][14], 30);  // the input stays as it was
}

TEST(HledaniObrysu, StartsAtWidthMinus3WhenNoBrighterPixelFollows) {
    auto image = std::make_unique<TScanImage>();
    Fill(*image, 40, 30, 50);
    image->Pixels[12][20] = 20;  // darker pixels never end the scan
    EXPECT_EQ(TraceContour(*image, 10, 12, 5).Start, (TPoint{37, 12}));
    Fill(*image, 40, 30, 50);
    EXPECT_EQ(TraceContour(*image, 38, 12, 5).Start, (TPoint{38, 12}));  // px >= W - 3: the estimate itself
    Fill(*image, 40, 30, 50);
    image->Pixels[12][16] = 56;
    EXPECT_EQ(TraceContour(*image, 10, 12, 5).Start, (TPoint{15, 12}));
}

TEST(HledaniObrysu, LonePixelStopsAfterTheFirstMove) {
    // All four neighbours rejected on the first choice: the result is the start.
    Refine t(siHledaniObrysu, 30, 20, 200);
    t.Rect(9, 7, 9, 7, 30);
    ASSERT_TRUE(t.Run(9, 7, 20).empty());
    EXPECT_EQ(t.Result(), (TPoint{9, 7}));
    EXPECT_EQ(t.run.output->Pixels[7][9], 255);
    EXPECT_EQ(t.run.output->Pixels[7][10], 200);
    auto image = std::make_unique<TScanImage>();
    std::memcpy(image->Pixels, t.run.input->Pixels, sizeof image->Pixels);
    image->SetSize(30, 20);
    EXPECT_EQ(TraceContour(*image, 9, 7, 20).Visits, 1u);
}

TEST(HledaniObrysu, WhitePixelsJoinTheRegion) {
    // A white glint inside a dark square is accepted like the dark pixels, so the
    // trace still goes round the square (the scan for the start stops at it).
    Refine t(siHledaniObrysu, 60, 40, 200);
    t.Rect(10, 10, 30, 30, 30);
    t.Rect(25, 20, 26, 21, 255);
    auto image = std::make_unique<TScanImage>();
    std::memcpy(image->Pixels, t.run.input->Pixels, sizeof image->Pixels);
    image->SetSize(60, 40);
    const TContour c = TraceContour(*image, 12, 25, 20);
    EXPECT_EQ(c.Start, (TPoint{30, 25}));
    EXPECT_EQ(c.Centre, (TPoint{20, 20}));
    image->SetSize(60, 40);
    const TContour g = TraceContour(*image, 12, 20, 20);  // row of the glint
    EXPECT_EQ(g.Start, (TPoint{24, 20}));
}

TEST(HledaniObrysu, RegionReachingTheMarginEndsTheTrace) {
    // A dark band open to the left: from the start (30, 15) the trace goes up
    // column 30 to row 10, then west along row 10 until the margin column 0,
    // which ends it undrawn. 6 + 29 positions.
    Refine t(siHledaniObrysu, 50, 40, 200);
    t.Rect(0, 10, 30, 20, 30);
    ASSERT_TRUE(t.Run(20, 15, 20).empty());
    EXPECT_EQ(t.Result(), (TPoint{(30 * 6 + 29 * 30 / 2) / 35, (15 + 14 + 13 + 12 + 11 + 10 + 10 * 29) / 35}));
    EXPECT_EQ(t.run.output->Pixels[15][30], 255);
    EXPECT_EQ(t.run.output->Pixels[10][1], 255);
    EXPECT_EQ(t.run.output->Pixels[10][0], 30);
    EXPECT_EQ(t.run.output->Pixels[16][30], 30);
}

TEST(HledaniObrysu, StartInsideARegionCirclesFourPixels) {
    // No brighter pixel to the right: the start at W - 3 lies inside the
    // region, and turning right first brings the trace back round a 2 x 2 block.
    Refine t(siHledaniObrysu, 50, 40, 30);
    ASSERT_TRUE(t.Run(20, 15, 20).empty());
    EXPECT_EQ(t.Result(), (TPoint{(47 + 48 + 48 + 47 + 47) / 5, (15 + 15 + 16 + 16 + 15) / 5}));
    for (auto [x, y] : {std::pair{47, 15}, {48, 15}, {48, 16}, {47, 16}}) EXPECT_EQ(t.run.output->Pixels[y][x], 255);
    EXPECT_EQ(t.run.output->Pixels[15][46], 30);
}

// ---------------------------------------------------------------------------
// "Zaměření křížem"

TEST(ZamereniKrizem, DarkRectangleGivesTheMiddleOfItsSpans) {
    Refine t(siZamereniKrizem, 400, 300, 200);
    t.Rect(200, 100, 260, 120, 30);
    t.Rect(205, 110, 255, 112, 0);  // darker pixels never end a walk
    const TCrossSpans s = MeasureCross(*t.run.input, 210, 105, 50);
    EXPECT_EQ(s.Bottom, 122);
    EXPECT_EQ(s.Top, 98);
    EXPECT_EQ(s.Right, 262);
    EXPECT_EQ(s.Left, 198);
    ASSERT_TRUE(t.Run(210, 105, 50).empty());
    EXPECT_EQ(t.Result(), (TPoint{230, 110}));
    // The output is a copy of the whole buffer.
    EXPECT_TRUE(SameBuffer(*t.run.output, *t.run.input)) << FirstDifference(*t.run.output, *t.run.input);
}

struct TSpanExample {
    const char* Name;
    int X0, Y0, X1, Y1;  // dark rectangle on a 300 x 200 image
    int Px, Py;
    TCrossSpans Spans;
    TPoint Result;
};

void PrintTo(const TSpanExample& e, std::ostream* os) { *os << e.Name; }

class CrossSpanExample : public ::testing::TestWithParam<TSpanExample> {};

TEST_P(CrossSpanExample, ReachesPastTheImage) {
    const TSpanExample& e = GetParam();
    Refine t(siZamereniKrizem, 300, 200, 200);
    t.Rect(e.X0, e.Y0, e.X1, e.Y1, 30);
    const TCrossSpans s = MeasureCross(*t.run.input, e.Px, e.Py, 50);
    EXPECT_EQ(s.Top, e.Spans.Top);
    EXPECT_EQ(s.Bottom, e.Spans.Bottom);
    EXPECT_EQ(s.Left, e.Spans.Left);
    EXPECT_EQ(s.Right, e.Spans.Right);
    ASSERT_TRUE(t.Run(e.Px, e.Py, 50).empty());
    EXPECT_EQ(t.Result(), e.Result);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, CrossSpanExample,
    ::testing::Values(
        // Row 0 is never tested: a column dark up to it stops there, top = -1.
        TSpanExample{"TopIsMinus1", 100, 0, 120, 50, 110, 20, {-1, 52, 98, 122}, TPoint{110, 25}},
        // The walk toward higher columns stops at column W: right = W + 1.
        TSpanExample{"RightIsWidthPlus1", 250, 80, 299, 90, 260, 85, {78, 92, 248, 301}, TPoint{274, 85}},
        TSpanExample{"BottomIsHeightPlus1", 10, 150, 30, 199, 20, 160, {148, 201, 8, 32}, TPoint{20, 174}},
        TSpanExample{"LeftIsMinus1", 0, 10, 40, 30, 5, 20, {8, 32, -1, 42}, TPoint{20, 20}},
        // The estimate on row 0: the upward walk stops at once.
        TSpanExample{"EstimateOnRow0", 10, 0, 30, 40, 20, 0, {-1, 42, 8, 32}, TPoint{20, 20}}),
    [](const ::testing::TestParamInfo<TSpanExample>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Fast paths against the reference paths.

TEST(FastPath, RefiningMatchesTheReference) {
    TRandom rnd(17);
    const int sizes[][2] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}, {4, 4}, {5, 3}, {9, 7}, {64, 48}, {321, 203}, {1024, 768}};
    for (int def : {siHledaniObrysu, siZamereniKrizem}) {
        for (const auto& size : sizes) {
            for (int round = 0; round < 6; ++round) {
                const int w = size[0], h = size[1];
                std::vector<std::string> errors[2];
                std::shared_ptr<TScanImage> images[2];
                TPoint points[2];
                const std::uint32_t seed = rnd.Next();
                const int px = rnd.Uniform(0, w - 1), py = rnd.Uniform(0, h - 1), tol = rnd.Uniform(-10, 90);
                for (int k = 0; k < 2; ++k) {
                    Refine t(def, w, h, 200);
                    TRandom blobs(seed);
                    for (int i = 0; i < 6; ++i) {
                        const int r = blobs.Uniform(0, std::max(w, h) / 3);
                        const int cx = blobs.Uniform(0, w - 1), cy = blobs.Uniform(0, h - 1);
                        const auto v = static_cast<std::uint8_t>(blobs.Uniform(0, 120));
                        for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y)
                            for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
                                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                                    t.run.input->Pixels[y][x] = static_cast<std::uint8_t>(v + blobs.Uniform(0, 20));
                    }
                    if (blobs.Uniform(0, 2) == 0) t.Rect(blobs.Uniform(0, w - 1), blobs.Uniform(0, h - 1), 0, 0, 0);
                    t.run.input->Pixels[blobs.Uniform(0, h - 1)][blobs.Uniform(0, w - 1)] = 255;
                    errors[k] = t.Run(px, py, tol, k == 1);
                    images[k] = t.run.output;
                    points[k] = t.Result();
                }
                const std::string what = std::to_string(w) + " x " + std::to_string(h) + " at (" +
                                         std::to_string(px) + ", " + std::to_string(py) + ") tol " +
                                         std::to_string(tol);
                EXPECT_EQ(errors[0], errors[1]) << what;
                EXPECT_TRUE(errors[0].empty()) << what;
                EXPECT_EQ(points[0], points[1]) << what;
                EXPECT_TRUE(SameBuffer(*images[0], *images[1]))
                    << what << ": " << FirstDifference(*images[0], *images[1]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hostile estimates, tolerances and sizes.

struct THostileRefine {
    const char* Name;
    int Def;
    int W, H;
    int Px, Py;
    std::int32_t Tolerance;
    std::string Error;  // empty for none
    TPoint Result;      // kUntouchedPoint when the point must keep its value
};

void PrintTo(const THostileRefine& e, std::ostream* os) { *os << e.Name; }

class HostileRefining : public ::testing::TestWithParam<THostileRefine> {};

TEST_P(HostileRefining, EndsCleanly) {
    const THostileRefine& c = GetParam();
    Refine t(c.Def, c.W, c.H, 0);
    Fill(*t.run.input, c.W, c.H, 100);
    const std::vector<std::string> errors = t.Run(c.Px, c.Py, c.Tolerance);
    const std::string name = c.Def == siHledaniObrysu ? kObrys : kKriz;
    if (c.Error.empty()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
        EXPECT_EQ(errors, std::vector<std::string>{StepFailure(name, c.Error)});
    }
    EXPECT_EQ(t.Result(), c.Result);
    if (c.Def == siZamereniKrizem || !c.Error.empty()) {
        EXPECT_TRUE(SameBuffer(*t.run.output, *t.run.input)) << "the copy is made before anything else";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRefining,
    ::testing::Values(
        THostileRefine{"ObrysLeftOfTheImage", siHledaniObrysu, 64, 48, -1, 5, 20, Outside(-1, 5, 64, 48),
                       kUntouchedPoint},
        THostileRefine{"ObrysAtTheWidth", siHledaniObrysu, 64, 48, 64, 5, 20, Outside(64, 5, 64, 48), kUntouchedPoint},
        THostileRefine{"ObrysAtTheHeight", siHledaniObrysu, 64, 48, 5, 48, 20, Outside(5, 48, 64, 48),
                       kUntouchedPoint},
        THostileRefine{"ObrysAtTheExtremes", siHledaniObrysu, 64, 48, INT_MIN, INT_MAX, 20,
                       Outside(INT_MIN, INT_MAX, 64, 48), kUntouchedPoint},
        THostileRefine{"ObrysOnAnEmptyImage", siHledaniObrysu, 0, 0, 0, 0, 20, Outside(0, 0, 0, 0), kUntouchedPoint},
        THostileRefine{"KrizAboveTheImage", siZamereniKrizem, 64, 48, 5, -1, 20, Outside(5, -1, 64, 48),
                       kUntouchedPoint},
        THostileRefine{"KrizAtTheWidth", siZamereniKrizem, 64, 48, 64, 0, 20, Outside(64, 0, 64, 48), kUntouchedPoint},
        THostileRefine{"KrizOnANegativeSize", siZamereniKrizem, -64, -48, 0, 0, 20, Outside(0, 0, -64, -48),
                       kUntouchedPoint},
        // Any tolerance is a working value: the largest accepts every pixel, a
        // negative one none (a walk stops at once, the trace at its start).
        THostileRefine{"KrizToleranceMaximum", siZamereniKrizem, 64, 48, 10, 20, INT_MAX, "", TPoint{32, 24}},
        THostileRefine{"KrizToleranceMinimum", siZamereniKrizem, 64, 48, 10, 20, INT_MIN, "", TPoint{10, 20}},
        THostileRefine{"KrizToleranceMinus1", siZamereniKrizem, 64, 48, 10, 20, -1, "", TPoint{10, 20}},
        THostileRefine{"ObrysToleranceMinimum", siHledaniObrysu, 64, 48, 10, 20, INT_MIN, "", TPoint{10, 20}},
        // Everything accepted: the start is W - 3 = 61 and the trace circles
        // (61..62, 20..21), the start twice.
        THostileRefine{"ObrysToleranceMaximum", siHledaniObrysu, 64, 48, 10, 20, INT_MAX, "", TPoint{61, 20}},
        THostileRefine{"ObrysOnOnePixel", siHledaniObrysu, 1, 1, 0, 0, 20, "", TPoint{0, 0}},
        THostileRefine{"ObrysOnTwoPixels", siHledaniObrysu, 2, 1, 1, 0, 20, "", TPoint{1, 0}},
        // Images beyond the buffer: the walks end with the range error.
        THostileRefine{"KrizWiderThanTheBuffer", siZamereniKrizem, 1100, 20, 1000, 10, 20, "Range check error",
                       kUntouchedPoint},
        THostileRefine{"KrizTallerThanTheBuffer", siZamereniKrizem, 20, 800, 10, 700, 20, "Range check error",
                       kUntouchedPoint},
        THostileRefine{"ObrysWiderThanTheBuffer", siHledaniObrysu, 1100, 20, 1000, 10, 20, "Range check error",
                       kUntouchedPoint}),
    [](const ::testing::TestParamInfo<THostileRefine>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace poloha
