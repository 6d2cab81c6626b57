// "Změna jasu a kontrastu", "Kontrastní přechody", "Vyhlazení", "Prahování".
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "steps/StepsFixture.h"

namespace poloha::test {
namespace {

// Sizes for comparing fast and reference paths: from 1 x 1 upward, odd ones,
// the buffer's full size, and sizes that overflow it.
const std::pair<int, int> kSizes[] = {{1, 1},     {1, 2},     {2, 1},      {2, 2},      {3, 5},    {7, 3},
                                      {16, 16},   {17, 13},   {33, 31},    {100, 1},    {1, 100},  {640, 480},
                                      {1023, 767}, {1024, 768}, {0, 5},     {5, 0},      {-3, 4},   {1025, 5},
                                      {5, 769},   {1025, 769}, {2000, 2000}};

std::unique_ptr<TScanImage> CopyOf(const TScanImage& image) {
    auto copy = std::make_unique<TScanImage>();
    copy->Width = image.Width;
    copy->Height = image.Height;
    std::memcpy(copy->Pixels, image.Pixels, sizeof copy->Pixels);
    return copy;
}

// A filter step reading pin 1 and writing pin 2.
class FilterTest : public StepTest {
protected:
    void Setup(int def) {
        Use(def, {1}, {2});
        in = &Pin<TScanImage>(1);
        out = &Pin<TScanImage>(2);
        FillPattern(*out, 4);
    }
    // Fills the input with random pixels and gives it and the frame a size.
    void RandomInput(int w, int h, std::uint32_t seed) {
        FillRandom(*in, TScanImage::MaxWidth, TScanImage::MaxHeight, seed);
        in->SetSize(w, h);
        SetFrameSize(w, h);
    }
    TScanImage* in = nullptr;
    TScanImage* out = nullptr;
};

// ---- "Změna jasu a kontrastu" ----

class ZmenaJasuTest : public FilterTest {
protected:
    void SetUp() override { Setup(siZmenaJasuAKontrastu); }
    void Set(bool automatic, double kontrast, std::int32_t jas) {
        Prop<TBooleanType>(2).Value = automatic ? 1 : 0;
        Prop<TRealType>(0).Value = kontrast;
        Prop<TIntegerType>(1).Value = jas;
    }
};

TEST_F(ZmenaJasuTest, WorkedExamples) {
    struct Probe {
        int in, out;
    };
    struct Row {
        const char* name;
        bool automatic;
        double kontrast;  // manual value, or the value expected back
        std::int32_t jas;
        std::vector<int> fill;  // the image's pixels besides the probes
        std::vector<Probe> probes;
    };
    const Row rows[] = {
        {"auto 50..150", true, 2.54975, -127, {50, 150, 99}, {{150, 255}, {50, 0}, {100, 127}}},
        {"auto flat 80", true, 25500.0, -2040000, {80}, {{80, 0}}},
        {"auto 0..255", true, 0.99996, 0, {0, 255}, {{255, 254}, {0, 0}, {128, 127}}},
        {"manual 1.0 and -20", false, 1.0, -20, {0, 255}, {{20, 0}, {0, 0}, {21, 1}, {255, 235}, {100, 80}}},
        {"manual inverts", false, -1.0, 255, {7}, {{0, 255}, {255, 0}, {7, 248}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Set(r.automatic, r.automatic ? 0.5 : r.kontrast, r.automatic ? 3 : r.jas);
        std::vector<int> pixels = r.fill;
        for (const Probe& p : r.probes) pixels.push_back(p.in);
        const int w = static_cast<int>(pixels.size());
        in->SetSize(w, 1);
        SetFrameSize(w, 1);
        for (int x = 0; x < w; ++x) in->Pixels[0][x] = static_cast<std::uint8_t>(pixels[x]);
        Rerun();
        ASSERT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_NEAR(Prop<TRealType>(0).Value, r.kontrast, std::fabs(r.kontrast) * 1e-5);
        EXPECT_EQ(Prop<TIntegerType>(1).Value, r.jas);
        for (std::size_t i = 0; i < r.probes.size(); ++i)
            EXPECT_EQ(out->Pixels[0][r.fill.size() + i], r.probes[i].out) << "input " << r.probes[i].in;
        EXPECT_EQ(out->Width, w);
    }
}

// Automatic mode with the values it wrote stays in force once switched off.
TEST_F(ZmenaJasuTest, ManualModeKeepsTheLastAutomaticValues) {
    Set(true, 0, 0);
    in->SetSize(3, 1);
    SetFrameSize(3, 1);
    in->Pixels[0][0] = 50;
    in->Pixels[0][1] = 150;
    in->Pixels[0][2] = 100;
    Rerun();
    const double kontrast = Prop<TRealType>(0).Value;
    Prop<TBooleanType>(2).Value = 0;
    in->Pixels[0][1] = 10;  // would change the automatic values
    Rerun();
    EXPECT_EQ(Prop<TRealType>(0).Value, kontrast);
    EXPECT_EQ(Prop<TIntegerType>(1).Value, -127);
    EXPECT_EQ(out->Pixels[0][0], 0);
    EXPECT_EQ(out->Pixels[0][1], 0);  // 10 x 2.55 - 127 < 0
}

// Without a frame size there is nothing to measure: the step keeps its values.
TEST_F(ZmenaJasuTest, AutomaticWithoutPixelsKeepsItsValues) {
    Set(true, 1.5, -7);
    RandomInput(8, 8, 1);
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 480}, std::pair{640, -1}}) {
        SetFrameSize(w, h);
        const auto before = CopyOf(*out);
        Rerun();
        ASSERT_TRUE(Messages().empty());
        EXPECT_EQ(Prop<TRealType>(0).Value, 1.5);
        EXPECT_EQ(Prop<TIntegerType>(1).Value, -7);
        EXPECT_EQ(std::memcmp(before->Pixels, out->Pixels, sizeof out->Pixels), 0);
        EXPECT_EQ(out->Width, 8);  // the output still takes the input's size
    }
}

// Scan and write cover the frame size; the output takes the input's size.
TEST_F(ZmenaJasuTest, FrameSizeBoundsTheLoops) {
    Set(true, 0, 0);
    FillRandom(*in, 64, 48, 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) in->Pixels[y][x] = 120;
    in->Pixels[0][0] = 100;
    in->Pixels[15][31] = 150;
    in->Pixels[20][40] = 0;  // outside the frame: not part of the scan
    in->SetSize(64, 48);
    SetFrameSize(32, 16);
    const auto before = CopyOf(*out);
    Rerun();
    EXPECT_EQ(Prop<TIntegerType>(1).Value, -510);  // -Round(100 x 255 / 50.01)
    EXPECT_EQ(out->Width, 64);
    EXPECT_EQ(out->Height, 48);
    EXPECT_EQ(out->Pixels[0][0], 0);
    EXPECT_EQ(out->Pixels[15][31], 254);  // 150 x 5.09898 - 510 = 254.85
    EXPECT_EQ(out->Pixels[5][5], 101);    // 120 x 5.09898 - 510 = 101.88
    EXPECT_EQ(out->Pixels[16][0], before->Pixels[16][0]);
    EXPECT_EQ(out->Pixels[0][32], before->Pixels[0][32]);
}

TEST_F(ZmenaJasuTest, FastPathEqualsReferencePath) {
    struct Mode {
        const char* name;
        bool automatic;
        double kontrast;
        std::int32_t jas;
    };
    const Mode modes[] = {
        {"auto", true, 0, 0},
        {"manual 1.3 -17", false, 1.3, -17},
        {"manual 0.145 0", false, 0.145, 0},  // single precision differs for some grey values here
        {"manual 9.80392 -245", false, 255.0 / 26.01, -245},  // ... and here
        {"manual -2.5 300", false, -2.5, 300},
        {"manual huge", false, 1e300, -5},
        {"manual tiny", false, -1e-300, 0},
        {"manual extreme jas", false, 1.0, INT_MIN},
    };
    for (const Mode& m : modes)
        for (const auto& [w, h] : kSizes) {
            RandomInput(w, h, static_cast<std::uint32_t>(w * 31 + h));
            if (m.automatic && w > 2 && h > 0 && w <= 1024 && h <= 768) {
                // A narrow span with the darkest pixel far from 0, as a dim frame has.
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) in->Pixels[y][x] = static_cast<std::uint8_t>(25 + in->Pixels[y][x] % 27);
            }
            Set(m.automatic, m.kontrast, m.jas);
            ExpectFastEqualsReference(std::string(m.name) + " " + std::to_string(w) + " x " + std::to_string(h));
        }
}

TEST_F(ZmenaJasuTest, KontrastThatIsNotANumberIsRefused) {
    for (const double k : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        Set(false, k, 0);
        RandomInput(8, 8, 1);
        const auto before = CopyOf(*out);
        try {
            Call();
            ADD_FAILURE() << "no error for " << k;
        } catch (const EPropertyError& e) {
            EXPECT_NE(std::string(e.what()).find("Vlastnost \"Kontrast\" má hodnotu "), std::string::npos) << e.what();
        }
        EXPECT_EQ(std::memcmp(before->Pixels, out->Pixels, sizeof out->Pixels), 0);
    }
}

// A frame wider than the buffer: automatic mode fails in its scan, before
// writing pixels or properties; manual mode writes row 0 up to column 1023.
TEST_F(ZmenaJasuTest, FrameWiderThanTheBuffer) {
    RandomInput(1025, 2, 5);
    const auto before = CopyOf(*out);
    Set(true, 0.5, 3);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ(Prop<TRealType>(0).Value, 0.5);
    EXPECT_EQ(Prop<TIntegerType>(1).Value, 3);
    EXPECT_EQ(std::memcmp(before->Pixels, out->Pixels, sizeof out->Pixels), 0);

    Set(false, 1.0, 0);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ(out->Pixels[0][1023], in->Pixels[0][1023]);
    EXPECT_EQ(out->Pixels[1][0], before->Pixels[1][0]);
}

// ---- "Kontrastní přechody" ----

class KontrastniPrechodyTest : public FilterTest {
protected:
    void SetUp() override { Setup(siKontrastniPrechody); }
    void Set(std::int32_t rozmach, bool automatic) {
        Prop<TIntegerType>(0).Value = rozmach;
        Prop<TBooleanType>(1).Value = automatic ? 1 : 0;
    }
};

// Columns 0..9 hold a, the rest b: only the d columns left of the edge see it.
TEST_F(KontrastniPrechodyTest, EdgeBetweenTwoLevels) {
    struct Row {
        const char* name;
        std::int32_t rozmach;
        bool automatic;
        int frameWidth;
        int d;  // the distance that results
    };
    const Row rows[] = {
        {"Rozmach 2", 2, false, 640, 2},
        {"automatic from a frame width of 250", 9, true, 250, 2},
        {"automatic from a frame width of 199", 9, true, 199, 1},
        {"Rozmach 0", 0, false, 640, 0},
    };
    const int a = 40, b = 200, w = 20, h = 6;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FillPattern(*out, 4);
        const auto before = CopyOf(*out);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in->Pixels[y][x] = x < 10 ? a : b;
        in->SetSize(w, h);
        SetFrameSize(r.frameWidth, 480);
        Set(r.rozmach, r.automatic);
        Rerun();
        ASSERT_TRUE(Messages().empty()) << Messages().front();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int expected = before->Pixels[y][x];
                if (y < h - r.d && x < w - r.d) expected = x >= 10 - r.d && x < 10 ? (b - a) / 2 : 0;
                ASSERT_EQ(out->Pixels[y][x], expected) << x << ", " << y;
            }
    }
}

TEST_F(KontrastniPrechodyTest, NegativeDistanceIsRefused) {
    RandomInput(16, 16, 2);
    out->SetSize(3, 3);
    const auto before = CopyOf(*out);
    Set(-1, false);
    try {
        Call();
        ADD_FAILURE() << "no error";
    } catch (const EPropertyError& e) {
        EXPECT_STREQ(e.what(), "Vlastnost \"Rozmach\" má hodnotu -1, musí být alespoň 0.");
    }
    Set(5, true);
    SetFrameSize(-200, 10);
    EXPECT_THROW(Call(), EPropertyError);
    EXPECT_EQ(out->Width, 3);
    EXPECT_EQ(std::memcmp(before->Pixels, out->Pixels, sizeof out->Pixels), 0);

    // Through the frame run: reported once, with the step in front.
    Set(-7, false);
    Rerun();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Krok 0 \"Kontrastní přechody\": Vlastnost \"Rozmach\" má hodnotu -7, musí být alespoň 0.");
}

TEST_F(KontrastniPrechodyTest, FastPathEqualsReferencePath) {
    for (const std::int32_t d : {0, 1, 2, 6, 13, 1000, INT_MAX})
        for (const auto& [w, h] : kSizes) {
            RandomInput(w, h, static_cast<std::uint32_t>(w * 7 + h) + static_cast<std::uint32_t>(d));
            Set(d, false);
            ExpectFastEqualsReference("d " + std::to_string(d) + " " + std::to_string(w) + " x " + std::to_string(h));
        }
    Set(0, true);  // automatic: FrameWidth div 100
    for (const int fw : {0, 99, 640, 1024, 5000}) {
        RandomInput(640, 480, 3);
        SetFrameSize(fw, 480);
        ExpectFastEqualsReference("automatic, frame width " + std::to_string(fw));
    }
}

// Wider than the buffer with d = 1: row 0 is written up to column 1022, whose
// right neighbour is the last column of the buffer.
TEST_F(KontrastniPrechodyTest, TooWideWritesRowZeroThenFails) {
    RandomInput(1025, 4, 6);
    Set(1, false);
    const auto before = CopyOf(*out);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ(out->Pixels[0][1022], ((std::abs(in->Pixels[0][1022] - in->Pixels[0][1023]) +
                                      std::abs(in->Pixels[0][1022] - in->Pixels[1][1022])) / 2));
    EXPECT_EQ(out->Pixels[0][1023], before->Pixels[0][1023]);
    EXPECT_EQ(out->Pixels[1][0], before->Pixels[1][0]);
}

// ---- "Vyhlazení" ----

class VyhlazeniTest : public FilterTest {
protected:
    void SetUp() override { Setup(siVyhlazeni); }
};

// A bright pixel spreads one third of itself right and down.
TEST_F(VyhlazeniTest, SingleBrightPixel) {
    in->SetSize(16, 16);
    SetFrameSize(16, 16);
    std::memset(in->Pixels, 0, sizeof in->Pixels);
    in->Pixels[7][5] = 200;
    const auto before = CopyOf(*out);
    Rerun();
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) {
            int expected = 0;
            if (y == 0 || x == 0 || y == 16 || x == 16) expected = before->Pixels[y][x];
            if ((y == 7 && (x == 5 || x == 6)) || (y == 8 && x == 5)) expected = 66;
            ASSERT_EQ(out->Pixels[y][x], expected) << x << ", " << y;
        }
}

// The loops take the frame size; the output keeps the input's size.
TEST_F(VyhlazeniTest, FrameSizeBoundsTheLoops) {
    RandomInput(16, 16, 1);
    SetFrameSize(8, 4);
    const auto before = CopyOf(*out);
    Rerun();
    EXPECT_EQ(out->Width, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int expected = y >= 1 && y < 4 && x >= 1 && x < 8
                                     ? (in->Pixels[y][x - 1] + in->Pixels[y - 1][x] + in->Pixels[y][x]) / 3
                                     : before->Pixels[y][x];
            ASSERT_EQ(out->Pixels[y][x], expected) << x << ", " << y;
        }
}

// In place each pixel sees its left and upper neighbours already smoothed.
TEST_F(StepTest, VyhlazeniInPlace) {
    Use(siVyhlazeni, {1}, {1});
    auto& image = Pin<TScanImage>(1);
    image.SetSize(8, 8);
    SetFrameSize(8, 8);
    image.Pixels[3][3] = 200;
    Rerun();
    EXPECT_EQ(image.Pixels[3][3], 66);
    EXPECT_EQ(image.Pixels[3][4], 22);  // (66 + 0 + 0) div 3
    EXPECT_EQ(image.Pixels[4][3], 22);
    EXPECT_EQ(image.Pixels[4][4], 14);  // (22 + 22 + 0) div 3
    EXPECT_EQ(image.Pixels[3][5], 7);   // (22 + 0 + 0) div 3
    EXPECT_EQ(image.Pixels[5][5], 4);   // (7 + 7 + 0) div 3
}

TEST_F(VyhlazeniTest, FastPathEqualsReferencePath) {
    for (const auto& [w, h] : kSizes) {
        RandomInput(w, h, static_cast<std::uint32_t>(w + 3 * h));
        ExpectFastEqualsReference(std::to_string(w) + " x " + std::to_string(h));
    }
    RandomInput(640, 480, 9);
    SetFrameSize(700, 300);  // wider frame than image: still inside the buffer
    ExpectFastEqualsReference("frame 700 x 300 over a 640 x 480 image");
}

// A frame wider than the buffer: row 1 is written up to column 1023, then
// reading column 1024 of row 0 fails.
TEST_F(VyhlazeniTest, TooWideWritesRowOneThenFails) {
    RandomInput(64, 64, 2);
    SetFrameSize(1025, 5);
    const auto before = CopyOf(*out);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ(out->Pixels[1][1023], (in->Pixels[1][1022] + in->Pixels[0][1023] + in->Pixels[1][1023]) / 3);
    EXPECT_EQ(out->Pixels[2][1], before->Pixels[2][1]);
}

// ---- "Prahování" ----

class PrahovaniTest : public FilterTest {
protected:
    void SetUp() override { Setup(siPrahovani); }
    void Levels(std::int32_t dolni, std::int32_t horni) {
        Prop<TIntegerType>(0).Value = dolni;
        Prop<TIntegerType>(1).Value = horni;
    }
};

// Every grey value against a table of levels; both comparisons are strict.
TEST_F(PrahovaniTest, LevelsOverAllGreyValues) {
    struct Row {
        const char* name;
        std::int32_t dolni, horni;
        int first, last;  // grey values that become 255
    };
    const Row rows[] = {
        {"0 and 255", 0, 255, 1, 254},
        {"50 and 100", 50, 100, 51, 99},
        {"99 and 101", 99, 101, 100, 100},
        {"equal levels", 80, 80, 1, 0},
        {"lower above upper", 200, 100, 1, 0},
        {"adjacent levels", 100, 101, 1, 0},
        {"levels outside 0..255", -1, 256, 0, 255},
        {"extreme levels", INT_MIN, INT_MAX, 0, 255},
        {"both above 255", 300, 400, 1, 0},
    };
    in->SetSize(256, 2);
    SetFrameSize(256, 2);
    for (int x = 0; x < 256; ++x) in->Pixels[0][x] = in->Pixels[1][255 - x] = static_cast<std::uint8_t>(x);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Levels(r.dolni, r.horni);
        Rerun();
        ASSERT_TRUE(Messages().empty());
        for (int v = 0; v < 256; ++v) {
            const int expected = v >= r.first && v <= r.last ? 255 : 0;
            ASSERT_EQ(out->Pixels[0][v], expected) << "grey " << v;
            ASSERT_EQ(out->Pixels[1][255 - v], expected) << "grey " << v;
        }
    }
}

TEST_F(PrahovaniTest, FastPathEqualsReferencePath) {
    const std::pair<std::int32_t, std::int32_t> levels[] = {{0, 255}, {30, 90}, {90, 30}, {-5, 300}, {254, 256}};
    for (const auto& [dolni, horni] : levels)
        for (const auto& [w, h] : kSizes) {
            RandomInput(w, h, static_cast<std::uint32_t>(w * 5 + h));
            Levels(dolni, horni);
            ExpectFastEqualsReference(std::to_string(dolni) + ".." + std::to_string(horni) + " " + std::to_string(w) +
                                      " x " + std::to_string(h));
        }
}

// Column by column: a frame taller than the buffer fails within column 0.
TEST_F(PrahovaniTest, TooTallWritesColumnZeroThenFails) {
    RandomInput(3, 769, 4);
    Levels(0, 255);
    const auto before = CopyOf(*out);
    EXPECT_THROW(Call(), ERangeError);
    for (int y = 0; y < 768; ++y) {
        const int v = in->Pixels[y][0];
        ASSERT_EQ(out->Pixels[y][0], v > 0 && v < 255 ? 255 : 0) << y;
        ASSERT_EQ(out->Pixels[y][1], before->Pixels[y][1]) << y;
    }
}

}  // namespace
}  // namespace poloha::test
