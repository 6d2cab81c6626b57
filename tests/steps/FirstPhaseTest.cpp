// First-phase locators through the frame run: the worked examples, the three
// cross-mean steps against each other, fast paths against reference paths,
// images beyond the buffer and hostile properties.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "LocatorFixture.h"
#include "steps/FirstPhase.h"
#include "steps/StepKernels.h"

namespace poloha {
namespace {

using namespace test;

const std::string kSquares = "První fáze - Průměr čtverců";
const std::string kOkoli1 = "První fáze - Tmavé okolí 1";
const std::string kOkoli2 = "První fáze - Tmavé okolí 2";
const std::string kOkoliASM = "První fáze - tmavé okolí ASM";
const std::string kRangeError = "Range check error";

constexpr TPoint kUntouchedPoint{-77, -88};

// What one run left in the outputs.
struct TOutcome {
    std::shared_ptr<TScanImage> Image;
    TPoint Point;
    std::vector<std::string> Errors;
};

// Runs step def once on a copy of input, with the output buffer scrambled by
// outputSeed beforehand and the point at kUntouchedPoint.
TOutcome RunStep(int def, const TScanImage& input, const std::function<void(TLocatorRun&)>& configure,
                 bool referencePaths = false, std::uint32_t outputSeed = 99) {
    TLocatorRun run;
    std::memcpy(run.input->Pixels, input.Pixels, sizeof input.Pixels);
    run.input->SetSize(input.Width, input.Height);
    Scramble(*run.output, outputSeed);
    run.point->X = kUntouchedPoint.X;
    run.point->Y = kUntouchedPoint.Y;
    run.Use(def);
    configure(run);
    TOutcome o;
    o.Errors = run.Run(referencePaths);
    o.Image = run.output;
    o.Point = TPoint{run.point->X, run.point->Y};
    return o;
}

// The scrambled output buffer a run starts from.
std::unique_ptr<TScanImage> Scrambled(std::uint32_t seed = 99) {
    auto image = std::make_unique<TScanImage>();
    Scramble(*image, seed);
    return image;
}

void ExpectSame(const TOutcome& a, const TOutcome& b, const std::string& what) {
    EXPECT_TRUE(SameBuffer(*a.Image, *b.Image)) << what << ": first difference " << FirstDifference(*a.Image, *b.Image);
    EXPECT_EQ(a.Point, b.Point) << what << ": (" << a.Point.X << ", " << a.Point.Y << ") vs (" << b.Point.X << ", "
                                << b.Point.Y << ")";
    EXPECT_EQ(a.Errors, b.Errors) << what;
}

std::function<void(TLocatorRun&)> Squares(int size, bool automatic = false) {
    return [=](TLocatorRun& r) {
        r.SetInt(0, size);
        r.SetBool(1, automatic);
    };
}

std::function<void(TLocatorRun&)> Radius(int radius, bool automatic = false) {
    return [=](TLocatorRun& r) {
        r.SetInt(0, radius);
        r.SetBool(1, automatic);
    };
}

std::function<void(TLocatorRun&)> Frame(int w, int h) {
    return [=](TLocatorRun& r) {
        r.engine.Detekce.FrameWidth = w;
        r.engine.Detekce.FrameHeight = h;
    };
}

// ---------------------------------------------------------------------------

TEST(CrossMeanDivisor, IsExactForEverySumOfEveryRadiusThatFitsTheBuffer) {
    for (int r = 0; r <= TCrossMeanDivisor::MaxRadius; ++r) {
        const TCrossMeanDivisor divide(r);
        const std::uint32_t d = 4u * static_cast<std::uint32_t>(r) + 2u;
        for (std::uint32_t s = 0; s <= 255u * d; ++s)
            if (divide(s) != s / d) FAIL() << "r = " << r << ", s = " << s << ": " << int(divide(s)) << " != " << s / d;
    }
}

TEST(WindowDivisor16, IsExactForEveryHalvedSumOfEveryOddWindow) {
    for (std::uint32_t odd = 3; odd <= 255; odd += 2) {
        const TWindowDivisor16 divide(static_cast<std::int32_t>(odd));
        for (std::uint32_t t = 0; t <= 65535; ++t)
            if (divide(static_cast<std::uint16_t>(t)) != t / odd)
                FAIL() << "L = " << odd << ", t = " << t << ": " << divide(static_cast<std::uint16_t>(t));
    }
}

TEST(MulShiftDivisor16, IsExactWhereItSaysSoAndCoversTheCrossMeansItServes) {
    // Every divisor with every value it must divide. The sums of radii 1 to
    // 45 and the halved sums of radius 64, the automatic radius of 640-wide
    // frames, are served by it; the other radii fall back to the halved sum
    // and TWindowDivisor16.
    for (std::uint32_t d = 2; d <= 1023; ++d) {
        const std::uint32_t vmax = std::min(255u * d, 65535u);
        const TMulShiftDivisor16 divide(d, vmax);
        if (!divide.Exact) {
            EXPECT_FALSE(d % 4 == 2 && d <= 4 * 45 + 2) << "sum divisor " << d;
            continue;
        }
        for (std::uint32_t v = 0; v <= vmax; ++v)
            if (divide(static_cast<std::uint16_t>(v)) != v / d) FAIL() << "d = " << d << ", v = " << v;
    }
    EXPECT_TRUE(TMulShiftDivisor16(129, 255 * 129).Exact);
}

// ---------------------------------------------------------------------------
// "První fáze - Průměr čtverců": worked examples

struct TPatch {
    int X0, Y0, X1, Y1;  // inclusive
    std::uint8_t Value;
};

struct TSquareExample {
    const char* Name;
    int W, H;
    int FrameWidth;
    bool Automatic;
    int Size;
    std::vector<TPatch> Patches;  // on a background of 200
    int ExpectedB;                // square size the example works with
    int ExpectedNx, ExpectedNy;
    TPoint Expected;              // kUntouchedPoint when no square exists
};

void PrintTo(const TSquareExample& e, std::ostream* os) { *os << e.Name; }

class SquareMeanExample : public ::testing::TestWithParam<TSquareExample> {};

TEST_P(SquareMeanExample, GivesTheMosaicAndTheDarkestSquare) {
    const TSquareExample& e = GetParam();
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    Fill(in, e.W, e.H, 200);
    for (const TPatch& p : e.Patches)
        for (int y = p.Y0; y <= p.Y1; ++y)
            for (int x = p.X0; x <= p.X1; ++x) in.Pixels[y][x] = p.Value;
    const TOutcome o = RunStep(siPrumerCtvercu, in, [&](TLocatorRun& r) {
        Frame(e.FrameWidth, 480)(r);
        Squares(e.Size, e.Automatic)(r);
    });
    ASSERT_TRUE(o.Errors.empty()) << o.Errors.front();
    EXPECT_EQ(o.Point, e.Expected) << o.Point.X << ", " << o.Point.Y;
    EXPECT_EQ(o.Image->Width, e.W);
    EXPECT_EQ(o.Image->Height, e.H);

    // Inside the grid each pixel is its square's mean (truncated); outside it
    // the buffer keeps what it held.
    const int b = e.ExpectedB;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(e.ExpectedNx * e.ExpectedNy));
    for (int y = 0; y < e.ExpectedNy * b; ++y)
        for (int x = 0; x < e.ExpectedNx * b; ++x)
            sums[static_cast<std::size_t>(y / b * e.ExpectedNx + x / b)] += in.Pixels[y][x];
    auto before = Scrambled();
    for (int y = 0; y < TScanImage::MaxHeight; ++y) {
        for (int x = 0; x < TScanImage::MaxWidth; ++x) {
            const int gx = x / b, gy = y / b;
            int expected = before->Pixels[y][x];
            if (gx < e.ExpectedNx && gy < e.ExpectedNy)
                expected = static_cast<int>(sums[static_cast<std::size_t>(gy * e.ExpectedNx + gx)] / b / b);
            if (o.Image->Pixels[y][x] != expected) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") = " << int(o.Image->Pixels[y][x]) << ", expected "
                              << expected;
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, SquareMeanExample,
    ::testing::Values(
        // Automatic size on a 640-pixel frame: b = 32, 19 x 14 squares over
        // columns 0..607 and rows 0..447. The black spots in the uncovered
        // columns and rows are darker than the grey square but not found.
        TSquareExample{"Grid19x14DarkSpotOutsideNotFound", 640, 480, 640, true, 5,
                       {{610, 100, 639, 140, 0},
                        {100, 450, 160, 479, 0},
                        {5 * 32, 7 * 32, 5 * 32 + 31, 7 * 32 + 31, 150},
                        {0, 0, 0, 0, 11}},
                       32, 19, 14, TPoint{5 * 32 + 16, 7 * 32 + 16}},
        // Width - 1 < b: no square, nothing written, the point keeps its value.
        TSquareExample{"NarrowerThanASquareWritesNothing", 32, 480, 640, false, 32, {{0, 0, 31, 479, 0}}, 32, 0, 0,
                       kUntouchedPoint},
        // Equal sums: the smaller gx wins, even with the larger gy.
        TSquareExample{"TieGoesToTheSmallerColumnOfSquares", 101, 101, 640, false, 10,
                       {{70, 20, 79, 29, 50}, {30, 90, 39, 99, 50}}, 10, 10, 10, TPoint{35, 95}},
        // Equal sums in one column of squares: the smaller gy wins.
        TSquareExample{"TieInOneColumnGoesToTheSmallerRow", 101, 101, 640, false, 10,
                       {{40, 50, 49, 59, 50}, {40, 20, 49, 29, 50}}, 10, 10, 10, TPoint{45, 25}},
        // The mean is truncated: 1023 pixels of 0 and one of 255 make 0.
        TSquareExample{"MeanIsTruncated", 65, 65, 640, false, 32, {{0, 0, 31, 31, 0}, {5, 5, 5, 5, 255}}, 32, 2, 2,
                       TPoint{16, 16}}),
    [](const ::testing::TestParamInfo<TSquareExample>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// The cross mean: worked examples

struct TCrossStep {
    const char* Name;
    int Def;
};
const TCrossStep kCrossSteps[] = {{"Okoli1", siTmaveOkoli1}, {"Okoli2", siTmaveOkoli2}, {"OkoliASM", siTmaveOkoliASM}};

void PrintTo(const TCrossStep& e, std::ostream* os) { *os << e.Name; }

class CrossMeanExample : public ::testing::TestWithParam<TCrossStep> {};

// Radius r over a w x h image: "Tmavé okolí 1" through the frame's size, the
// others through "Rozmach" (or the automatic radius).
std::function<void(TLocatorRun&)> CrossSetup(int def, int w, int h, int r, bool automatic = false) {
    return [=](TLocatorRun& run) {
        if (def == siTmaveOkoli1)
            Frame(w, h)(run);
        else
            Radius(r, automatic)(run);
    };
}

// Every pixel of the scanned rectangle satisfies inside; every other pixel of
// the buffer keeps what it held.
void ExpectScan(const TScanImage& out, int r, int w, int h, const std::function<bool(int, int, int)>& inside) {
    auto before = Scrambled();
    for (int y = 0; y < TScanImage::MaxHeight; ++y)
        for (int x = 0; x < TScanImage::MaxWidth; ++x) {
            const int v = out.Pixels[y][x];
            const bool scanned = x >= r && x <= w - r - 1 && y >= r && y <= h - r - 1;
            if (scanned ? !inside(x, y, v) : v != before->Pixels[y][x]) {
                ADD_FAILURE() << (scanned ? "scanned" : "border") << " pixel (" << x << ", " << y << ") = " << v;
                return;
            }
        }
}

TEST_P(CrossMeanExample, UniformImageGivesItsValueAndTheFirstScannedPixel) {
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    Fill(in, 90, 70, 77);
    const TOutcome o = RunStep(GetParam().Def, in, CrossSetup(GetParam().Def, 90, 70, 9));
    ASSERT_TRUE(o.Errors.empty());
    EXPECT_EQ(o.Point, (TPoint{9, 9}));
    ExpectScan(*o.Image, 9, 90, 70, [](int, int, int v) { return v == 77; });
}

TEST_P(CrossMeanExample, AutomaticRadiusOn640WideIs64WithDivisor258) {
    // At (320, 240) the cross holds the centre 255 (counted twice), eight more
    // 255s and a 20 on its row: 2570, which is 9 by 258 (10 by 257).
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    Fill(in, 640, 480, 0);
    in.Pixels[240][320] = 255;
    for (int x = 321; x <= 328; ++x) in.Pixels[240][x] = 255;
    in.Pixels[240][330] = 20;
    const TOutcome o = RunStep(GetParam().Def, in, CrossSetup(GetParam().Def, 640, 480, 5, true));
    ASSERT_TRUE(o.Errors.empty());
    EXPECT_EQ(o.Image->Pixels[240][320], 9);
    EXPECT_EQ(o.Point, (TPoint{64, 64}));
    // x < 64, x > 575, y < 64 and y > 415 are neither scanned nor written.
    ExpectScan(*o.Image, 64, 640, 480, [](int, int, int) { return true; });
}

INSTANTIATE_TEST_SUITE_P(Worked, CrossMeanExample, ::testing::ValuesIn(kCrossSteps),
                         [](const ::testing::TestParamInfo<TCrossStep>& info) { return std::string(info.param.Name); });

TEST(TmaveOkoli1, IgnoresRozmachAndScansTheFrameSize) {
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 120, 90, 5);
    in.SetSize(120, 90);
    const TOutcome a = RunStep(siTmaveOkoli1, in, [](TLocatorRun& r) {
        Frame(200, 150)(r);
        r.SetInt(0, 3);
    });
    const TOutcome b = RunStep(siTmaveOkoli1, in, [](TLocatorRun& r) {
        Frame(200, 150)(r);
        r.SetInt(0, 50);
    });
    ExpectSame(a, b, "Rozmach 3 vs 50");
    // Radius 20 from the 200-pixel frame, scan over the frame's 200 x 150 though
    // the image is 120 x 90: the same as "Tmavé okolí 2" with radius 20 on the
    // buffer seen as 200 x 150.
    EXPECT_EQ(a.Image->Width, 120);
    auto wideImage = std::make_unique<TScanImage>();
    TScanImage& wide = *wideImage;
    std::memcpy(wide.Pixels, in.Pixels, sizeof in.Pixels);
    wide.SetSize(200, 150);
    const TOutcome c = RunStep(siTmaveOkoli2, wide, Radius(20));
    c.Image->SetSize(120, 90);
    ExpectSame(a, c, "radius 20 over 200 x 150");
}

TEST(CrossMean, RadiusZeroFindsTheFirstDarkestPixel) {
    // C(x, y) = P[y][x]; "Tmavé okolí 1" has no radius of its own to set.
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 50, 40, 3);
    in.SetSize(50, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) in.Pixels[y][x] = static_cast<std::uint8_t>(std::max(10, int(in.Pixels[y][x])));
    in.Pixels[30][7] = 3;
    in.Pixels[12][44] = 3;  // first in scanning order (rows first)
    in.Pixels[12][45] = 3;
    for (int def : {siTmaveOkoli2, siTmaveOkoliASM}) {
        const TOutcome o = RunStep(def, in, Radius(0));
        EXPECT_EQ(o.Point, (TPoint{44, 12}));
        ExpectScan(*o.Image, 0, 50, 40, [&](int x, int y, int v) { return v == in.Pixels[y][x]; });
    }
}

// ---------------------------------------------------------------------------
// The three cross-mean steps give the same image and point.

TEST(CrossMean, ThreeStepsAgreeOnRandomImages) {
    TRandom rnd(11);
    for (int i = 0; i < 40; ++i) {
        const int w = i < 4 ? i + 1 : rnd.Uniform(1, 300), h = i < 4 ? 4 - i : rnd.Uniform(1, 220);
        auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
        FillRandom(in, TScanImage::MaxWidth, TScanImage::MaxHeight, rnd.Next());
        in.SetSize(w, h);
        const std::string what = std::to_string(w) + " x " + std::to_string(h);
        const TOutcome one = RunStep(siTmaveOkoli1, in, Frame(w, h));
        for (int def : {siTmaveOkoli2, siTmaveOkoliASM}) {
            ExpectSame(one, RunStep(def, in, Radius(w / 10)), what);
            ExpectSame(one, RunStep(def, in, Radius(-5, true)), what + " automatic");
        }
        const int r = rnd.Uniform(0, std::max(w, h) / 2 + 2);
        ExpectSame(RunStep(siTmaveOkoli2, in, Radius(r)), RunStep(siTmaveOkoliASM, in, Radius(r)),
                   what + " r " + std::to_string(r));
    }
}

TEST(CrossMean, SlidingStepsAgreeAcrossTheSixteenBitLimit) {
    // Column sums of up to 2r + 1 = 255 pixels are kept in 16 bits, wider ones in 32.
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 1024, 768, 21);
    for (int r : {126, 127, 128, 129, 200, 383}) {
        in.SetSize(1024, std::min(768, 2 * r + 9));
        const TOutcome a = RunStep(siTmaveOkoli2, in, Radius(r));
        ExpectSame(a, RunStep(siTmaveOkoliASM, in, Radius(r)), "r " + std::to_string(r));
        ExpectSame(a, RunStep(siTmaveOkoli2, in, Radius(r), true), "reference, r " + std::to_string(r));
    }
    // A dark image, so that the means are small and many pixels tie.
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) in.Pixels[y][x] = in.Pixels[y][x] & 3;
    in.SetSize(700, 500);
    const TOutcome dark = RunStep(siTmaveOkoliASM, in, Radius(130));
    ExpectSame(dark, RunStep(siTmaveOkoliASM, in, Radius(130), true), "dark, r 130");
}

// ---------------------------------------------------------------------------
// Fast paths against the reference paths, bit for bit.

struct TSize {
    int W, H;
};
const TSize kSizes[] = {{1, 1},   {1, 2},   {2, 1},    {2, 2},    {3, 3},     {5, 4},    {7, 7},     {17, 9},
                        {31, 64}, {64, 31}, {100, 100}, {333, 211}, {640, 480}, {1023, 767}, {1024, 768}};

TEST(FastPath, SquareMeanMatchesTheReference) {
    TRandom rnd(3);
    for (const TSize s : kSizes) {
        auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
        FillRandom(in, TScanImage::MaxWidth, TScanImage::MaxHeight, rnd.Next());
        in.SetSize(s.W, s.H);
        // Sizes 2 to 6 and 8 have kernels of their own, 7 the general one; 257 is the last with 16-bit column sums.
        for (int b : {1, 2, 3, 4, 5, 6, 7, 8, 32, 257, 258, 500}) {
            const std::string what = std::to_string(s.W) + " x " + std::to_string(s.H) + " b " + std::to_string(b);
            const TOutcome reference = RunStep(siPrumerCtvercu, in, Squares(b), true);
            ExpectSame(RunStep(siPrumerCtvercu, in, Squares(b)), reference, what);
            steps::AllowWideVectors = false;
            ExpectSame(RunStep(siPrumerCtvercu, in, Squares(b)), reference, what + ", 128-bit vectors");
            steps::AllowWideVectors = true;
        }
        ExpectSame(RunStep(siPrumerCtvercu, in, Squares(0, true)), RunStep(siPrumerCtvercu, in, Squares(0, true), true),
                   "automatic");
    }
}

TEST(FastPath, SquareMeanInPlaceMatchesSeparateImages) {
    // Squares do not overlap and each is summed before it is written, so
    // writing over the input changes nothing.
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 1024, 768, 8);
    in.SetSize(333, 211);
    const TOutcome separate = RunStep(siPrumerCtvercu, in, Squares(7));
    TLocatorRun run;
    std::memcpy(run.input->Pixels, in.Pixels, sizeof in.Pixels);
    run.input->SetSize(333, 211);
    run.Use(siPrumerCtvercu, true);
    run.SetInt(0, 7);
    ASSERT_TRUE(run.Run().empty());
    auto expected = std::make_unique<TScanImage>();
    std::memcpy(expected->Pixels, in.Pixels, sizeof in.Pixels);
    for (int y = 0; y < 30 * 7; ++y)
        for (int x = 0; x < 47 * 7; ++x) expected->Pixels[y][x] = separate.Image->Pixels[y][x];
    expected->SetSize(333, 211);
    EXPECT_TRUE(SameBuffer(*run.input, *expected)) << FirstDifference(*run.input, *expected);
    EXPECT_EQ((TPoint{run.point->X, run.point->Y}), separate.Point);
}

TEST(FastPath, CrossMeanMatchesTheReference) {
    // Each fast run in both vector widths, where the processor has the wider one.
    auto expectFastSame = [](int def, const TScanImage& in, const std::function<void(TLocatorRun&)>& setup,
                             const std::string& what) {
        const TOutcome reference = RunStep(def, in, setup, true);
        for (const bool wide : {true, false}) {
            steps::AllowWideVectors = wide;
            ExpectSame(RunStep(def, in, setup), reference, what + (wide ? "" : " (128-bit)"));
        }
        steps::AllowWideVectors = true;
    };
    TRandom rnd(4);
    for (const TSize s : kSizes) {
        auto image = std::make_unique<TScanImage>();
        TScanImage& in = *image;
        FillRandom(in, TScanImage::MaxWidth, TScanImage::MaxHeight, rnd.Next());
        in.SetSize(s.W, s.H);
        const std::string what = std::to_string(s.W) + " x " + std::to_string(s.H);
        // The direct step's reference costs O(r) checked reads per pixel: the
        // larger sizes are left to the sliding steps.
        if (s.W * s.H <= 333 * 211) expectFastSame(siTmaveOkoli1, in, Frame(s.W, s.H), what);
        for (int def : {siTmaveOkoli2, siTmaveOkoliASM}) {
            for (int r : {0, 1, 2, s.W / 10, rnd.Uniform(0, std::min(s.W, s.H) / 2 + 1)})
                expectFastSame(def, in, Radius(r), what + " r " + std::to_string(r));
        }
        // Radii 3 to 7 have kernels of their own, which the steps share.
        for (int r = 3; r <= 7; ++r) expectFastSame(siTmaveOkoliASM, in, Radius(r), what + " r " + std::to_string(r));
    }
}

// ---------------------------------------------------------------------------
// Images beyond the buffer: the steps write exactly as far as their loops get
// inside it, then end with the range error.

TEST(BeyondTheBuffer, SquareMeanWritesTheColumnsOfSquaresThatFit) {
    // b = 32 and 1100 columns: squares gx 0..31 fit, gx = 32 starts at 1024.
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 1024, 768, 9);
    in.SetSize(1100, 480);
    const TOutcome wide = RunStep(siPrumerCtvercu, in, Squares(32));
    EXPECT_EQ(wide.Errors, std::vector<std::string>{StepFailure(kSquares, kRangeError)});
    in.SetSize(1025, 480);  // exactly the 32 columns of squares that fit
    TOutcome fits = RunStep(siPrumerCtvercu, in, Squares(32));
    EXPECT_TRUE(fits.Errors.empty());
    fits.Image->SetSize(1100, 480);
    fits.Errors = wide.Errors;
    ExpectSame(wide, fits, "1100 vs 1025 columns");
}

TEST(BeyondTheBuffer, SlidingCrossMeanWritesTheRowsThatFit) {
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 1024, 768, 10);
    for (int def : {siTmaveOkoli2, siTmaveOkoliASM}) {
        in.SetSize(300, 800);  // row y needs row y + 10: rows 10..757 fit
        const TOutcome tall = RunStep(def, in, Radius(10));
        const std::string name = def == siTmaveOkoli2 ? kOkoli2 : kOkoliASM;
        EXPECT_EQ(tall.Errors, std::vector<std::string>{StepFailure(name, kRangeError)});
        in.SetSize(300, 768);
        TOutcome fits = RunStep(def, in, Radius(10));
        fits.Image->SetSize(300, 800);
        fits.Errors = tall.Errors;
        ExpectSame(tall, fits, "800 vs 768 rows");

        // Too wide: the initial column sums reach column 1024 before any write.
        in.SetSize(1100, 100);
        const TOutcome wide = RunStep(def, in, Radius(5));
        EXPECT_EQ(wide.Errors.size(), 1u);
        wide.Image->SetSize(0, 0);
        auto untouched = Scrambled();
        EXPECT_TRUE(SameBuffer(*wide.Image, *untouched)) << FirstDifference(*wide.Image, *untouched);
        EXPECT_EQ(wide.Point, kUntouchedPoint);
    }
}

TEST(BeyondTheBuffer, DirectCrossMeanStopsInsideItsFirstRow) {
    // A 1100-pixel frame: r = 110; in row 110 the crosses fit up to column 913.
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 1024, 768, 12);
    in.SetSize(1100, 300);
    const TOutcome o = RunStep(siTmaveOkoli1, in, Frame(1100, 300));
    EXPECT_EQ(o.Errors, std::vector<std::string>{StepFailure(kOkoli1, kRangeError)});
    in.SetSize(1024, 300);
    const TOutcome full = RunStep(siTmaveOkoli2, in, Radius(110));
    auto before = Scrambled();
    for (int y = 0; y < TScanImage::MaxHeight; ++y)
        for (int x = 0; x < TScanImage::MaxWidth; ++x) {
            const bool written = y == 110 && x >= 110 && x <= 913;
            const int expected = written ? full.Image->Pixels[y][x] : before->Pixels[y][x];
            ASSERT_EQ(o.Image->Pixels[y][x], expected) << "pixel (" << x << ", " << y << ")";
        }
    // The first minimum of that partial row.
    int best = 256, bx = 0;
    for (int x = 110; x <= 913; ++x) {
        if (full.Image->Pixels[110][x] < best) {
            best = full.Image->Pixels[110][x];
            bx = x;
        }
    }
    EXPECT_EQ(o.Point, (TPoint{bx, 110}));
}

// ---------------------------------------------------------------------------
// Hostile properties and sizes: a clear error or a defined outcome, never a
// read outside the buffer (the asan preset runs these too).

struct THostile {
    const char* Name;
    int Def;
    int W, H;            // input image
    int FrameW, FrameH;  // video frame
    std::int32_t Int0;   // "Velikost čtevrců" / "Rozmach"
    bool Bool1;          // "Automatická velikost" / "Automatický rozmach"
    std::string Error;   // what the run reports; empty for none
    bool Writes;         // whether output pixels may change
};

void PrintTo(const THostile& e, std::ostream* os) { *os << e.Name; }

class HostileFirstPhase : public ::testing::TestWithParam<THostile> {};

TEST_P(HostileFirstPhase, EndsCleanly) {
    const THostile& c = GetParam();
    auto image = std::make_unique<TScanImage>();
    TScanImage& in = *image;
    FillRandom(in, 1024, 768, 13);
    in.SetSize(c.W, c.H);
    const TOutcome o = RunStep(c.Def, in, [&](TLocatorRun& r) {
        Frame(c.FrameW, c.FrameH)(r);
        r.SetInt(0, c.Int0);
        if (c.Def != siTmaveOkoli1) r.SetBool(1, c.Bool1);
    });
    const std::string name = c.Def == siPrumerCtvercu ? kSquares
                             : c.Def == siTmaveOkoli1 ? kOkoli1
                             : c.Def == siTmaveOkoli2 ? kOkoli2
                                                     : kOkoliASM;
    if (c.Error.empty()) {
        EXPECT_TRUE(o.Errors.empty()) << o.Errors.front();
    } else {
        EXPECT_EQ(o.Errors, std::vector<std::string>{StepFailure(name, c.Error)});
    }
    if (!c.Writes) {
        o.Image->SetSize(0, 0);
        auto untouched = Scrambled();
        EXPECT_TRUE(SameBuffer(*o.Image, *untouched)) << FirstDifference(*o.Image, *untouched);
        EXPECT_EQ(o.Point, kUntouchedPoint);
    }
}

const std::string kSizeZero =
    "Vlastnost \"Velikost čtevrců\" = 0 je mimo pracovní rozsah: čtverce musí mít velikost alespoň 1.";

INSTANTIATE_TEST_SUITE_P(
    Table, HostileFirstPhase,
    ::testing::Values(
        THostile{"SquareSizeZero", siPrumerCtvercu, 640, 480, 640, 480, 0, false, kSizeZero, false},
        THostile{"SquareSizeNegative", siPrumerCtvercu, 640, 480, 640, 480, -5, false,
                 "Vlastnost \"Velikost čtevrců\" = -5 je mimo pracovní rozsah: čtverce musí mít velikost alespoň 1.",
                 false},
        THostile{"SquareSizeMinimum", siPrumerCtvercu, 640, 480, 640, 480, INT_MIN, false,
                 "Vlastnost \"Velikost čtevrců\" = -2147483648 je mimo pracovní rozsah: čtverce musí mít velikost "
                 "alespoň 1.",
                 false},
        THostile{"AutomaticSizeOnANarrowFrame", siPrumerCtvercu, 19, 19, 19, 19, 5, true,
                 "Vlastnost \"Automatická velikost\": ze šířky snímků 19 vychází velikost čtverců 0, čtverce musí "
                 "mít velikost alespoň 1 (snímky široké alespoň 20 bodů).",
                 false},
        THostile{"AutomaticSizeBeforeTheVideoStarts", siPrumerCtvercu, 640, 480, 0, 0, 5, true,
                 "Vlastnost \"Automatická velikost\": ze šířky snímků 0 vychází velikost čtverců 0, čtverce musí "
                 "mít velikost alespoň 1 (snímky široké alespoň 20 bodů).",
                 false},
        THostile{"SquareSizeMaximum", siPrumerCtvercu, 640, 480, 640, 480, INT_MAX, false, "", false},
        THostile{"SquaresOnAnEmptyImage", siPrumerCtvercu, 0, 0, 640, 480, 1, false, "", false},
        THostile{"SquaresOnANegativeSize", siPrumerCtvercu, -7, -3, 640, 480, 1, false, "", false},
        THostile{"SquaresOnTheLargestSize", siPrumerCtvercu, INT_MAX, INT_MAX, 640, 480, 32, false, kRangeError, true},
        THostile{"SquaresOnATallNarrowImage", siPrumerCtvercu, 2, INT_MAX, 640, 480, 1, false, kRangeError, true},
        THostile{"RozmachNegative", siTmaveOkoli2, 640, 480, 640, 480, -1, false,
                 "Vlastnost \"Rozmach\" = -1 je mimo pracovní rozsah: rozmach kříže nesmí být záporný.", false},
        THostile{"RozmachMinimumASM", siTmaveOkoliASM, 640, 480, 640, 480, INT_MIN, false,
                 "Vlastnost \"Rozmach\" = -2147483648 je mimo pracovní rozsah: rozmach kříže nesmí být záporný.",
                 false},
        THostile{"RozmachNegativeIgnoredWhenAutomatic", siTmaveOkoliASM, 640, 480, 640, 480, -1, true, "", true},
        THostile{"RozmachMaximum", siTmaveOkoli2, 640, 480, 640, 480, INT_MAX, false, "", false},
        THostile{"RozmachMaximumASM", siTmaveOkoliASM, 640, 480, 640, 480, INT_MAX, false, "", false},
        THostile{"RozmachHalfTheWidth", siTmaveOkoli2, 640, 480, 640, 480, 240, false, "", false},
        THostile{"AutomaticRadiusOfANegativeWidth", siTmaveOkoli2, -100, 50, 640, 480, 0, true, "", false},
        THostile{"CrossOnAnEmptyImage", siTmaveOkoliASM, 0, 0, 640, 480, 0, false, "", false},
        THostile{"CrossOnTheLargestSize", siTmaveOkoli2, INT_MAX, INT_MAX, 640, 480, 0, true, kRangeError, false},
        THostile{"CrossOnATallImage", siTmaveOkoliASM, 5, INT_MAX, 640, 480, 1, false, kRangeError, true},
        // Radius 0 and no rows: the sized table is only zeroed, the fixed one
        // has no entry for column 1024.
        THostile{"WideFlatImageSizedTable", siTmaveOkoli2, 5000, 0, 640, 480, 0, false, "", false},
        THostile{"WideFlatImageFixedTable", siTmaveOkoliASM, 5000, 0, 640, 480, 0, false, kRangeError, false},
        THostile{"Okoli1BeforeTheVideoStarts", siTmaveOkoli1, 640, 480, 0, 0, 7, false, "", false},
        THostile{"Okoli1NegativeFrame", siTmaveOkoli1, 640, 480, -640, -480, 7, false, "", false},
        THostile{"Okoli1LargestFrame", siTmaveOkoli1, 640, 480, INT_MAX, INT_MAX, 7, false, kRangeError, false},
        THostile{"Okoli1FrameTallerThanTheBuffer", siTmaveOkoli1, 640, 480, 100, 5000, 7, false, kRangeError, true}),
    [](const ::testing::TestParamInfo<THostile>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace poloha
