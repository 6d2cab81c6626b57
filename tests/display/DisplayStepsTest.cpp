// "Zobraz snímek", "Zobrazení kříže" and "Histogram" run by the frame run
// over values in the pin pool, checked pixel by pixel on the surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "display/DisplayFixture.h"
#include "engine/Catalogue.h"
#include "engine/StepBodies.h"

namespace poloha {
namespace {

using test::Grey;
using test::TDisplayFixture;

constexpr TRgb Face = 0xF0F0F0;  // the windows' background
constexpr char RangeError[] = "Range check error";

bool Reported(const TDisplayFixture& f, const std::string& what) {
    for (const std::string& m : f.Messages())
        if (m.find(what) != std::string::npos) return true;
    return false;
}

// Counts the client pixels of a surface that differ from expect(x, y).
int Mismatches(TCanvas& canvas, const std::function<std::uint32_t(int, int)>& expect, int* firstX = nullptr,
               int* firstY = nullptr) {
    auto l = canvas.Lock();
    int n = 0;
    for (int y = 0; y < l.Height(); ++y)
        for (int x = 0; x < l.Width(); ++x)
            if (l.GetPixel(x, y) != expect(x, y)) {
                if (n++ == 0 && firstX) *firstX = x, *firstY = y;
            }
    return n;
}

TEST(DisplaySteps, TheCatalogueNamesTheBodies) {
    TCore engine;
    EXPECT_EQ(engine.StepDefs[1]->Body, &ZobrazSnimek);
    EXPECT_EQ(engine.StepDefs[8]->Body, &ZobrazeniKrize);
    EXPECT_EQ(engine.StepDefs[12]->Body, &Histogram);
}

// ------------------------------------------------------------ "Zobraz snímek"

struct ShowFrame : ::testing::Test {
    TDisplayFixture f;
    TScanImage* image = nullptr;

    void Start(bool fast, int w, int h) {
        f.Use({f.ShowFrame(0, fast)});
        f.engine.Ui.ShowPreview = true;
        image = &f.Pool<TScanImage>(0);
        image->SetSize(w, h);
        f.ClearSurfaces();
    }
};

TEST_F(ShowFrame, FastDrawingStretchesTheFrameIntoTheClientAreaWithRowZeroAtTheBottom) {
    Start(true, 320, 240);
    f.SizePreviewForFrame(320, 240);  // outer 320 x 260, client 310 x 240
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) image->Pixels[y][x] = static_cast<std::uint8_t>(y);
        image->Pixels[y][0] = 250;
        image->Pixels[y][319] = 251;
    }
    f.Run();
    EXPECT_TRUE(f.Messages().empty());
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "240");
    EXPECT_TRUE(f.BothUnlocked());
    // The first and last columns of the frame at the client's edges, row y of
    // the client showing image row 239 - y.
    EXPECT_EQ(Mismatches(f.engine.Display.PreviewCanvas,
                         [](int x, int y) {
                             return Grey(x == 0 ? 250 : x == 309 ? 251 : 239 - y);
                         }),
              0);

    // The display buffer: a bottom-up 32-bit bitmap of the frame.
    const TDisplay& d = f.engine.Display;
    ASSERT_TRUE(d.PreviewBuffer);
    EXPECT_EQ(d.PreviewHeaderSize, 40u);
    EXPECT_EQ(d.PreviewImageSize, 4u * 320 * 240);
    const std::uint8_t* bytes = d.PreviewBuffer;
    EXPECT_EQ(d.PreviewBits, bytes + 40);
    const TBitmapInfoHeader h = TBitmapInfoHeader::ReadFrom(bytes);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, 240);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 4u * 320 * 240);
    EXPECT_EQ(h.biXPelsPerMeter | h.biYPelsPerMeter | static_cast<std::int32_t>(h.biClrUsed | h.biClrImportant), 0);
    const std::uint8_t* px = d.PreviewBits + 4 * (5 * 320 + 7);  // P[5][7] = 5
    EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{5, 5, 5, 0}));
}

TEST_F(ShowFrame, TheDisplayBufferIsRebuiltOnlyWhenTheFrameSizeChanges) {
    Start(true, 64, 48);
    f.SizePreviewForFrame(64, 48);
    f.Run();
    const std::uint8_t* first = f.engine.Display.PreviewBuffer;
    image->Pixels[0][0] = 99;
    f.Run();
    EXPECT_EQ(f.engine.Display.PreviewBuffer, first);
    EXPECT_EQ(f.PreviewPixel(0, 47), Grey(99));

    image->SetSize(32, 48);
    f.Run();
    EXPECT_EQ(f.engine.Display.PreviewBitmap.Width, 32);
    EXPECT_EQ(f.engine.Display.PreviewImageSize, 4u * 32 * 48);
    EXPECT_EQ(TBitmapInfoHeader::ReadFrom(f.engine.Display.PreviewBits - 40).biWidth, 32);
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "48");
}

TEST_F(ShowFrame, NothingIsDrawnWhileThePreviewIsOff) {
    Start(true, 64, 48);
    f.engine.Ui.ShowPreview = false;
    f.engine.Ui.DrawResult.Set("0");
    const std::uint64_t version = f.engine.Display.PreviewCanvas.Version();
    f.Run();
    EXPECT_EQ(f.engine.Display.PreviewCanvas.Version(), version);
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "0");
    EXPECT_FALSE(f.engine.Display.PreviewBuffer);
}

// A pin no step has written since the method switch holds a 0 x 0 image;
// sizes below zero count as empty too. The buffer is then the header alone,
// nothing reaches the surface, and the label says why.
TEST_F(ShowFrame, AnEmptyFrameDrawsNothingAndTheLabelSaysWhy) {
    const int sizes[][2] = {{0, 0}, {0, 48}, {64, 0}, {-5, 10}, {10, INT32_MIN}};
    for (const auto& s : sizes) {
        Start(true, s[0], s[1]);
        const std::uint64_t version = f.engine.Display.PreviewCanvas.Version();
        f.Run();
        EXPECT_TRUE(f.Messages().empty());
        EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "Obrázek nemá žádné body.") << s[0] << " x " << s[1];
        EXPECT_EQ(f.engine.Display.PreviewCanvas.Version(), version);
        EXPECT_EQ(f.engine.Display.PreviewImageSize, 0u);
        EXPECT_EQ(f.engine.Display.PreviewBitmap.Width, 0);
        EXPECT_TRUE(f.BothUnlocked());
    }
}

TEST_F(ShowFrame, AFrameLargerThanTheImageBufferIsARangeError) {
    const int sizes[][2] = {{1025, 10}, {10, 769}, {INT32_MAX, INT32_MAX}};
    for (const auto& s : sizes) {
        Start(true, s[0], s[1]);
        const std::uint64_t version = f.engine.Display.PreviewCanvas.Version();
        f.Run();
        EXPECT_TRUE(Reported(f, RangeError)) << s[0] << " x " << s[1];
        EXPECT_EQ(f.engine.Display.PreviewCanvas.Version(), version);
        EXPECT_TRUE(f.BothUnlocked());
    }
}

TEST_F(ShowFrame, APreviewWithoutClientAreaLeavesTheReasonInTheLabel) {
    Start(true, 64, 48);
    f.engine.Display.PreviewCanvas.SetOuterSize(9, 100);
    f.Run();
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "Cílová plocha kreslení nemá žádné body.");
    EXPECT_TRUE(f.Messages().empty());
}

// Halves round to even: with sx = sy = 0.5, window column (row) k shows image
// column (row) k/2 rounded half to even: 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, ...
TEST_F(ShowFrame, PixelByPixelDrawingRoundsHalvesToEven) {
    Start(false, 20, 10);
    f.engine.Display.PreviewCanvas.SetOuterSize(50, 40);  // client 40 x 20
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) image->Pixels[y][x] = static_cast<std::uint8_t>(10 * (x % 20) + y % 10);
    f.engine.Ui.DrawResult.Set("kept");
    f.Run();
    EXPECT_TRUE(f.Messages().empty());
    auto half = [](int k) {
        const int lo = k / 2;
        return k % 2 == 0 || lo % 2 == 0 ? lo : lo + 1;
    };
    // Window row y is the picture row 20 - y.
    EXPECT_EQ(Mismatches(f.engine.Display.PreviewCanvas,
                         [&](int x, int y) { return Grey(10 * (half(x) % 20) + half(20 - y) % 10); }),
              0);
    EXPECT_EQ(half(5), 2);
    EXPECT_EQ(half(7), 4);
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "kept");
    EXPECT_TRUE(f.BothUnlocked());
}

// With the preview sized by the video source, the last window row reads
// image row Round((H + 19) * H / H) and the last column image column
// Round((W - 1) * W / (W - 10)).
TEST_F(ShowFrame, PixelByPixelDrawingFailsOnceItReadsOutsideTheBuffer) {
    struct Case {
        int w, h;
        bool fails;
    } cases[] = {{320, 749, true}, {320, 748, false}, {1015, 240, true}, {1014, 240, false}};
    for (const Case& k : cases) {
        Start(false, k.w, k.h);
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) image->Pixels[y][x] = static_cast<std::uint8_t>(x + 3 * y);
        f.SizePreviewForFrame(k.w, k.h);
        f.engine.Display.PreviewCanvas.Lock().FillRect(0, 0, 2000, 2000, Face);
        f.Run();
        EXPECT_EQ(Reported(f, RangeError), k.fails) << k.w << " x " << k.h;
        EXPECT_TRUE(f.BothUnlocked());
        // The top window row shows image row H (a stale row of the buffer)
        // unless the drawing ended before it: a bad column ends it in row 0.
        const bool badColumn = k.w == 1015;
        EXPECT_EQ(f.PreviewPixel(0, 0), badColumn ? Face : Grey((0 + 3 * k.h) & 0xFF)) << k.w << " x " << k.h;
        EXPECT_EQ(f.PreviewPixel(5, k.h - 1), badColumn ? Face : Grey(5 + 3 * 1)) << k.w << " x " << k.h;
    }
}

// ------------------------------------------------------------ "Zobrazení kříže"

struct Crosshair : ::testing::Test {
    TDisplayFixture f;

    void Start(std::uint32_t color, int frameW, int frameH, int outerW, int outerH, int x, int y) {
        f.Use({f.Crosshair(0, color)});
        f.engine.Ui.ShowPreview = false;  // the crosshair is drawn all the same
        f.engine.Detekce.FrameWidth = frameW;
        f.engine.Detekce.FrameHeight = frameH;
        f.engine.Display.PreviewCanvas.SetOuterSize(outerW, outerH);
        TPointType& p = f.Pool<TPointType>(0);
        p.X = x;
        p.Y = y;
        f.ClearSurfaces();
    }
};

TEST_F(Crosshair, TwoFullLinesThroughThePoint) {
    struct Case {
        int frameW, frameH, outerW, outerH, x, y;
        int lineX, lineY;  // client coordinates of the vertical and horizontal line
    } cases[] = {
        {320, 240, 320, 260, 160, 120, 150, 120}, {320, 240, 320, 260, 319, 239, 309, 1},
        {320, 240, 320, 260, 0, 0, -10, 240},    // both lines just outside the picture
        {640, 480, 321, 261, 100, 50, 40, 216},  // a preview the user resized
        {256, 256, 128, 148, 25, 27, 2, 114},    // 12.5 rounds to 12, 13.5 to 14
        {256, 256, 128, 148, 27, 25, 4, 116},     {320, 240, 320, 260, -1000, 5000, -1010, -4760},
    };
    for (const Case& k : cases) {
        Start(0x0000FF, k.frameW, k.frameH, k.outerW, k.outerH, k.x, k.y);  // clRed
        f.Run();
        EXPECT_TRUE(f.Messages().empty());
        int fx = -1, fy = -1;
        EXPECT_EQ(Mismatches(
                      f.engine.Display.PreviewCanvas,
                      [&](int x, int y) { return x == k.lineX || y == k.lineY ? 0xFF0000u : Face; }, &fx, &fy),
                  0)
            << "point " << k.x << "," << k.y << " first wrong pixel " << fx << "," << fy;
        EXPECT_TRUE(f.BothUnlocked());
    }
}

TEST_F(Crosshair, SystemColoursAndNoColour) {
    Start(0xFF00000D, 320, 240, 320, 260, 160, 120);  // clHighlight
    f.Run();
    EXPECT_EQ(f.PreviewPixel(150, 10), 0x0078D7u);
    EXPECT_EQ(f.PreviewPixel(10, 120), 0x0078D7u);

    Start(0x1FFFFFFF, 320, 240, 320, 260, 100, 100);  // clNone
    const std::uint64_t version = f.engine.Display.PreviewCanvas.Version();
    f.Run();
    EXPECT_TRUE(f.Messages().empty());
    EXPECT_EQ(f.engine.Display.PreviewCanvas.Version(), version);
}

// x / 0 is a division by zero, 0 / 0 an invalid operation; the vertical line
// is drawn before the height is used.
TEST_F(Crosshair, AFrameSizeOfZeroIsAFloatingPointError) {
    struct Case {
        int frameW, frameH, x, y;
        const char* error;
        bool verticalDrawn;
    } cases[] = {
        {0, 240, 10, 10, "Floating point division by zero", false},
        {0, 240, 0, 10, "Invalid floating point operation", false},
        {320, 0, 160, 10, "Floating point division by zero", true},
        {320, 0, 160, 0, "Invalid floating point operation", true},
    };
    for (const Case& k : cases) {
        Start(0x0000FF, k.frameW, k.frameH, 320, 260, k.x, k.y);
        f.Run();
        EXPECT_TRUE(Reported(f, k.error)) << k.frameW << " x " << k.frameH;
        EXPECT_TRUE(f.BothUnlocked());
        EXPECT_EQ(Mismatches(f.engine.Display.PreviewCanvas,
                             [&](int x, int) { return k.verticalDrawn && x == 150 ? 0xFF0000u : Face; }),
                  0);
    }
}

// ------------------------------------------------- the pupil and the steps

// A dark disc of radius 20 at (50, 40) on a bright 100 x 80 frame, in pin 0,
// and the estimate (50, 40) in pin 1: "Hledání obrysu" traces the disc.
struct StepsInThePreview : ::testing::Test {
    TDisplayFixture f;
    void SetUp() override {
        f.engine.Ui.ShowPreview = true;
        f.SizePreviewForFrame(100, 80);
        f.ClearSurfaces();
    }
    // withIris: a grey ring out to radius 30 around the disc, as an eye has.
    void PutDisc(bool withIris = false) {
        TScanImage& image = f.Pool<TScanImage>(0);
        image.SetSize(100, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const int d2 = (x - 50) * (x - 50) + (y - 40) * (y - 40);
                image.Px(y, x) = d2 <= 400 ? 30 : withIris && d2 <= 900 ? 120 : 200;
            }
        TPointType& estimate = f.Pool<TPointType>(1);
        estimate.X = 50;
        estimate.Y = 40;
    }
    TStep TraceOutline() {
        TStep s = test::MakeStep(f.engine.StepDefs, siHledaniObrysu, {0, 1}, {2, 3});
        test::Prop<TIntegerType>(s, 0).Value = 20;
        return s;
    }
    // Red pixels of the preview off the two lines of the cross through (cx, cy).
    int RedOffTheCross(int cx, int cy) {
        auto l = f.engine.Display.PreviewCanvas.Lock();
        int n = 0;
        for (int y = 0; y < l.Height(); ++y)
            for (int x = 0; x < l.Width(); ++x) n += l.GetPixel(x, y) == 0xFF0000u && x != cx && y != cy ? 1 : 0;
        return n;
    }

    // "Obrys zornice" fits an ellipse to the same disc (reaching half the
    // frame's height from the estimate).
    TStep FitOutline() {
        TStep s = test::MakeStep(f.engine.StepDefs, siObrysZornice, {0, 1}, {2, 3});
        test::Prop<TIntegerType>(s, 0).Value = 500;
        test::Prop<TIntegerType>(s, 1).Value = 15;
        test::Prop<TIntegerType>(s, 2).Value = 35;
        return s;
    }
};

// The cross of the found point comes with the pupil's outline around it, as
// traced or as fitted.
TEST_F(StepsInThePreview, TheFoundPupilIsDrawnAsItsOutline) {
    for (const bool fitted : {false, true}) {
        SCOPED_TRACE(fitted ? "Obrys zornice" : "Hledání obrysu");
        f.Use({fitted ? FitOutline() : TraceOutline(), f.Crosshair(3, 0x0000FF)});
        PutDisc(fitted);
        f.ClearSurfaces();
        f.Run();
        ASSERT_TRUE(f.Messages().empty()) << f.Messages()[0];
        const TPointType& found = f.Pool<TPointType>(3);
        EXPECT_TRUE(found.Found);
        EXPECT_NEAR(found.X, 50, 2);
        EXPECT_NEAR(found.Y, 40, 2);
        // The disc's circumference (about 125 pixels) in red, on the disc's edge.
        EXPECT_GT(RedOffTheCross(found.X - 10, 80 - found.Y), 60);
        const int edgeX = 50 - 20 - 10, edgeY = 80 - 40;  // the disc's left edge in the client area
        bool nearEdge = false;
        for (int dx = -1; dx <= 1; ++dx) nearEdge = nearEdge || f.PreviewPixel(edgeX + dx, edgeY) == 0xFF0000u;
        EXPECT_TRUE(nearEdge);
    }

    // A cross on another point has no outline, and with the preview hidden no
    // outline is kept at all.
    f.Use({TraceOutline(), f.Crosshair(1, 0x0000FF)});
    PutDisc();
    f.ClearSurfaces();
    f.Run();
    EXPECT_EQ(RedOffTheCross(50 - 10, 80 - 40), 0);
    f.Use({TraceOutline(), f.Crosshair(3, 0x0000FF)});
    PutDisc();
    f.engine.Ui.ShowPreview = false;
    f.ClearSurfaces();
    f.Run();
    EXPECT_EQ(RedOffTheCross(f.Pool<TPointType>(3).X - 10, 80 - f.Pool<TPointType>(3).Y), 0);
}

// A step selected in the step list shows in the preview what it made: its
// first image output; a step without one keeps the picture and shows its point.
TEST_F(StepsInThePreview, TheSelectedStepShowsItsImageAndItsPoint) {
    TStep bright = test::MakeStep(f.engine.StepDefs, siNalezeniPolohyBarvy, {0}, {4});
    test::Prop<TIntegerType>(bright, 0).Value = 30;  // the disc: its first pixel
    f.Use({TraceOutline(), bright});
    PutDisc();
    f.Run();  // nothing selected: the preview is the method's (nothing drawn)
    EXPECT_EQ(Mismatches(f.engine.Display.PreviewCanvas, [](int, int) { return Face; }), 0);

    f.engine.StepList.SetSelected(0);  // "Hledání obrysu": its copy with the outline in white
    f.Run();
    EXPECT_EQ(f.PreviewPixel(5, 5), 0xC8C8C8u);      // the frame's bright background, stretched 1:1
    EXPECT_EQ(f.PreviewPixel(40, 40), 0xFFD000u);    // its point's cross
    EXPECT_EQ(f.PreviewPixel(45, 50), 0x1E1E1Eu);    // inside the dark disc

    f.engine.StepList.SetSelected(1);  // "Nalezení polohy barvy": a point, no image
    f.ClearSurfaces();
    f.Run();
    const TPointType& p = f.Pool<TPointType>(4);
    int yellow = 0;
    {
        auto l = f.engine.Display.PreviewCanvas.Lock();
        for (int y = 0; y < l.Height(); ++y)
            for (int x = 0; x < l.Width(); ++x) yellow += l.GetPixel(x, y) == 0xFFD000u ? 1 : 0;
    }
    EXPECT_EQ(yellow, 90 + 80 - 1);  // the two lines of its cross, over the picture kept
    EXPECT_EQ(f.PreviewPixel(p.X - 10, 5), 0xFFD000u);
    EXPECT_EQ(f.PreviewPixel(5, 5), Face);

    f.engine.Ui.ShowPreview = false;  // a hidden preview is left alone
    f.ClearSurfaces();
    f.Run();
    EXPECT_EQ(Mismatches(f.engine.Display.PreviewCanvas, [](int, int) { return Face; }), 0);
    EXPECT_TRUE(f.BothUnlocked());
}

// ------------------------------------------------------------ "Histogram"

struct HistogramBars : ::testing::Test {
    TDisplayFixture f;
    TScanImage* image = nullptr;

    // An image holding count pixels of each given level.
    void Start(const std::map<int, int>& levels) {
        f.Use({f.Step(12, {0})});
        image = &f.Pool<TScanImage>(0);
        int n = 0;
        for (const auto& [level, count] : levels) n += count;
        image->SetSize(n, 1);
        int x = 0;
        for (const auto& [level, count] : levels)
            for (int i = 0; i < count; ++i) image->Pixels[0][x++] = static_cast<std::uint8_t>(level);
        f.ClearSurfaces();
    }

    // Column i is black below window row h - bars[i] and white from there up
    // to row 1, for levels 0..255. Row 0 is the end point of the white line,
    // never drawn; it and the columns right of 255 keep the background.
    int Wrong(const std::map<int, int>& bars, int h) {
        return Mismatches(f.engine.Display.HistogramCanvas, [&](int x, int y) {
            if (x > 255 || y == 0) return Face;
            const auto it = bars.find(x);
            const int b = it == bars.end() ? 0 : it->second;
            return y > h - b ? RgbBlack : RgbWhite;
        });
    }
};

TEST_F(HistogramBars, BarsScaleWithTheTrackBar) {
    Start({{10, 100}, {20, 40}, {30, 15}, {254, 3}, {255, 2}});
    const int h = 149;  // the window's outer height; its client area is 129 high
    const std::map<int, std::map<int, int>> expected = {
        {0, {}},
        {50, {{10, 74}, {20, 29}, {30, 11}, {254, 2}, {255, 1}}},
        {100, {{10, 149}, {20, 59}, {30, 22}, {254, 4}, {255, 2}}},
    };
    for (const auto& [position, bars] : expected) {
        f.engine.Ui.HistogramScale = position;
        f.Run();
        EXPECT_TRUE(f.Messages().empty());
        EXPECT_EQ(f.engine.Ui.HistogramMax.Get(), "100");
        EXPECT_EQ(Wrong(bars, h), 0) << "track bar at " << position;
        EXPECT_TRUE(f.BothUnlocked());
    }
}

// count / M * h * position / 100 is evaluated from left to right in extended
// precision: 5/6*200*30/100 gives 49.99.. (not 50), 4/6*200*30/100 gives
// 40.00.. (double precision would give 39.99..).
TEST_F(HistogramBars, TheBarHeightIsEvaluatedFromLeftToRight) {
    Start({{10, 6}, {11, 5}, {12, 4}, {13, 1}});
    f.engine.Display.HistogramCanvas.SetOuterSize(352, 200);
    f.engine.Ui.HistogramScale = 30;
    f.Run();
    EXPECT_EQ(Wrong({{10, 60}, {11, 49}, {12, 40}, {13, 10}}, 200), 0);
}

// Only levels 254 and 255 occur, so M = 0: a level that occurs has a bar
// cut to the window, the others none, and at position 0 no level has one.
TEST_F(HistogramBars, AnImageOfLevels254And255HasNoScale) {
    Start({{254, 7}, {255, 3}});
    for (int position : {0, 50}) {
        f.engine.Ui.HistogramScale = position;
        f.Run();
        EXPECT_TRUE(f.Messages().empty());
        EXPECT_EQ(f.engine.Ui.HistogramMax.Get(), "0");
        const std::map<int, int> bars =
            position == 0 ? std::map<int, int>{} : std::map<int, int>{{254, 149}, {255, 149}};
        EXPECT_EQ(Wrong(bars, 149), 0) << position;
        EXPECT_TRUE(f.BothUnlocked());
    }
}

// The counts, seen through the maximum and the bars, against counts taken
// one pixel at a time, for sizes with odd widths, in noise and in flat
// stretches of 13 pixels (runs of eight equal pixels, and runs that go on
// into the next row); twice, since the counting table must be left empty for
// the next run.
TEST_F(HistogramBars, CountsMatchAPlainCount) {
    const int sizes[][2] = {{1, 1}, {3, 2}, {641, 3}, {17, 31}, {1024, 768}, {0, 5}, {-3, 4}, {16, 4}};
    for (int k = 0; k < 2 * static_cast<int>(std::size(sizes)); ++k) {
        const int w = sizes[k / 2][0], h = sizes[k / 2][1];
        const bool flat = k % 2 == 1;
        Start({});
        test::FillRandom(*image, 1024, 768, static_cast<std::uint32_t>(k));
        for (int y = 0; flat && y < 768; ++y)
            for (int x = 0; x < 1024; ++x) image->Pixels[y][x] = static_cast<std::uint8_t>((x / 13 + y / 5) % 3 * 50);
        for (int x = 0; !flat && x < 40 && x < w; ++x) image->Pixels[0][x] = 77;  // a clear maximum
        image->SetSize(w, h);
        std::uint32_t counts[256] = {};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ++counts[image->Pixels[y][x]];
        std::uint32_t m = 0;
        for (int i = 0; i < 254; ++i) m = std::max(m, counts[i]);
        std::map<int, int> bars;
        for (int i = 0; i < 256; ++i) {
            const long double v =
                m == 0 ? (counts[i] ? 149 : 0) : static_cast<long double>(counts[i]) / m * 149 * 100 / 100;
            bars[i] = static_cast<int>(std::min<long double>(v, 149));
        }
        f.engine.Ui.HistogramScale = 100;
        for (int run = 0; run < 2; ++run) {
            f.Run();
            EXPECT_EQ(f.engine.Ui.HistogramMax.Get(), std::to_string(m)) << w << " x " << h << (flat ? " flat" : "");
            EXPECT_EQ(Wrong(bars, 149), 0) << w << " x " << h << (flat ? " flat" : "");
        }
    }
}

// Bars drawn over the bars of the previous run (only the changed rows are
// redrawn) must come out as bars drawn afresh over the same surface, also
// when the window was resized or drawn over in between.
TEST_F(HistogramBars, RedrawingOverOldBarsEqualsDrawingAfresh) {
    Start({});
    test::TRandom rnd(5);
    auto& surface = f.engine.Display.HistogramCanvas;
    for (int round = 0; round < 60; ++round) {
        const int w = rnd.Uniform(1, 64), h = rnd.Uniform(1, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image->Pixels[y][x] =
                    static_cast<std::uint8_t>(rnd.Uniform(0, 3) == 0 ? rnd.Uniform(0, 255) : rnd.Uniform(10, 14));
        image->SetSize(w, h);
        f.engine.Ui.HistogramScale = rnd.Uniform(0, 10) * 10;
        const int change = rnd.Uniform(0, 5);
        if (change == 0) surface.SetOuterSize(rnd.Uniform(250, 400), rnd.Uniform(100, 220));
        if (change == 1) surface.Lock().FillRect(rnd.Uniform(0, 200), 0, 300, rnd.Uniform(1, 150), 0x123456);

        // The same surface and frame in an engine that has drawn no bars yet.
        TDisplayFixture fresh;
        fresh.Use({fresh.Step(12, {0})});
        TScanImage& copy = fresh.Pool<TScanImage>(0);
        copy.SetSize(w, h);
        for (int y = 0; y < h; ++y) std::copy_n(image->Pixels[y], w, copy.Pixels[y]);
        fresh.engine.Ui.HistogramScale = f.engine.Ui.HistogramScale.load();
        {
            auto from = surface.Lock();
            auto to = fresh.engine.Display.HistogramCanvas.Lock();
            to.SetOuterSize(from.OuterWidth(), from.OuterHeight());
            for (int y = 0; y < from.Height(); ++y)
                for (int x = 0; x < from.Width(); ++x) to.SetPixel(x, y, from.GetPixel(x, y));
        }
        f.Run();
        fresh.Run();
        ASSERT_TRUE(f.Messages().empty());
        int wrongX = -1, wrongY = -1;
        auto expected = fresh.engine.Display.HistogramCanvas.Lock();
        ASSERT_EQ(Mismatches(
                      surface, [&](int x, int y) { return expected.GetPixel(x, y); }, &wrongX, &wrongY),
                  0)
            << "round " << round << ", first at " << wrongX << "," << wrongY;
    }
}

TEST_F(HistogramBars, AnImageLargerThanTheBufferIsARangeError) {
    Start({{10, 4}});
    image->SetSize(1025, 1);
    f.engine.Ui.HistogramMax.Set("kept");
    const std::uint64_t version = f.engine.Display.HistogramCanvas.Version();
    f.Run();
    EXPECT_TRUE(Reported(f, RangeError));
    EXPECT_EQ(f.engine.Ui.HistogramMax.Get(), "kept");
    EXPECT_EQ(f.engine.Display.HistogramCanvas.Version(), version);
    EXPECT_TRUE(f.BothUnlocked());
}

// ------------------------------------------------------------ fast and reference paths

// Everything a run of the display steps leaves behind.
struct TDisplayOutcome {
    std::vector<std::uint32_t> preview, histogram;
    std::vector<std::uint8_t> displayBuffer;
    std::string drawResult, histogramMax;
    std::vector<std::string> messages;
    bool operator==(const TDisplayOutcome&) const = default;
};

TDisplayOutcome RunDisplaySteps(int def, bool fast, int w, int h, int outerW, int outerH, bool reference) {
    ForceReferencePaths = reference;
    TDisplayFixture f;
    f.Use({def == 1 ? f.ShowFrame(0, fast) : f.Step(def, {0})});
    f.engine.Ui.ShowPreview = true;
    f.engine.Ui.HistogramScale = 70;
    TScanImage& image = f.Pool<TScanImage>(0);
    for (int y = 0; y < TScanImage::MaxHeight; ++y)
        for (int x = 0; x < TScanImage::MaxWidth; ++x)
            image.Pixels[y][x] = static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) % 11) & 0xFF);
    image.SetSize(w, h);
    f.engine.Display.PreviewCanvas.SetOuterSize(outerW, outerH);
    f.Run();
    f.Run();  // a re-run over what the first run drew
    ForceReferencePaths = false;

    TDisplayOutcome o;
    for (auto [canvas, out] : {std::pair{&f.engine.Display.PreviewCanvas, &o.preview},
                               std::pair{&f.engine.Display.HistogramCanvas, &o.histogram}}) {
        auto l = canvas->Lock();
        out->assign(l.Bits(), l.Bits() + static_cast<std::size_t>(l.Width()) * static_cast<std::size_t>(l.Height()));
    }
    const TDisplay& d = f.engine.Display;
    if (d.PreviewBuffer) {
        o.displayBuffer.assign(d.PreviewBuffer, d.PreviewBuffer + d.PreviewHeaderSize + d.PreviewImageSize);
    }
    o.drawResult = f.engine.Ui.DrawResult.Get();
    o.histogramMax = f.engine.Ui.HistogramMax.Get();
    o.messages = f.Messages();
    return o;
}

// The fast paths (pixel rounding once per row and column, the byte-unpacking
// fill, pair counting, bars redrawn where they change) leave exactly what
// the plain loops leave, also where the plain loop ends with a range error.
TEST(DisplayPaths, FastPathsMatchTheReferencePaths) {
    const int images[][2] = {{1, 1}, {7, 3},      {20, 10},   {320, 240}, {333, 251}, {1024, 768},
                             {0, 0}, {1015, 240}, {320, 749}, {1025, 10}, {-4, 9}};
    const int previews[][2] = {{0, 20}, {50, 40}, {9, 100}, {700, 30}, {221, 165}};
    const struct {
        int def;
        bool fast;
    } steps[] = {{1, true}, {1, false}, {12, false}};
    int failures = 0;
    for (const auto& img : images)
        for (int p = -1; p < static_cast<int>(std::size(previews)); ++p) {
            // p = -1: the preview as the video source sizes it for the frame.
            const int ow = p < 0 ? img[0] : previews[p][0], oh = p < 0 ? img[1] + 20 : previews[p][1];
            for (const auto& step : steps) {
                const TDisplayOutcome fast = RunDisplaySteps(step.def, step.fast, img[0], img[1], ow, oh, false);
                const TDisplayOutcome reference = RunDisplaySteps(step.def, step.fast, img[0], img[1], ow, oh, true);
                EXPECT_TRUE(fast == reference) << "step " << step.def << (step.fast ? " fast" : "") << ", image "
                                               << img[0] << " x " << img[1] << ", preview " << ow << " x " << oh;
                failures += !fast.messages.empty();
            }
        }
    EXPECT_GT(failures, 0);  // the table reaches the range errors
}

}  // namespace
}  // namespace poloha
