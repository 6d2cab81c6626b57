// "Hledání objektu rozdílem", "Hledání bílého čtverce", "Nalezení polohy
// barvy", "Rodíl souřadnic".
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "steps/StepsFixture.h"

namespace poloha::test {
namespace {

// Only the pixel buffer is copied. Width and Height of the copy stay as a new image has them, so
// the tests compare Pixels against it and take no size from it. The copy lives on the heap because
// the buffer is 1024 x 768 bytes.
std::unique_ptr<TScanImage> CopyOf(const TScanImage& image) {
    auto copy = std::make_unique<TScanImage>();
    std::memcpy(copy->Pixels, image.Pixels, sizeof copy->Pixels);
    return copy;
}

// Matches sizes to trace text, so that a difference between the two paths names the image size
// that caused it.
std::string SizeText(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

// ---- "Hledání objektu rozdílem" ----

class HledaniObjektuTest : public StepTest {
protected:
    // The output starts with a known pattern, because the step leaves the pixels it does not scan
    // as they were and the tests look for exactly that.
    void SetUp() override {
        Use(siHledaniObjektuRozdilem, {1}, {2});
        in = &Pin<TScanImage>(1);
        out = &Pin<TScanImage>(2);
        FillPattern(*out, 8);
    }
    // Order of the properties: inner level, outer level, inner radius, outer radius. A run writes
    // the larger of the two radii back into property 3, so the outer radius has to be set again
    // before each run that needs a particular value.
    void Set(std::int32_t li, std::int32_t lo, std::int32_t ri, std::int32_t ro) {
        Prop<TIntegerType>(0).Value = li;
        Prop<TIntegerType>(1).Value = lo;
        Prop<TIntegerType>(2).Value = ri;
        Prop<TIntegerType>(3).Value = ro;
    }
    // Fills w x h bytes without clamping, so w must not exceed 1024 nor h 768. Tests of larger
    // images fill a size that fits first and call SetSize afterwards. Pixels outside w x h keep
    // what they held.
    void Uniform(int w, int h, std::uint8_t v) {
        in->SetSize(w, h);
        for (int y = 0; y < h; ++y) std::memset(in->Pixels[y], v, static_cast<std::size_t>(w));
    }
    TScanImage* in = nullptr;
    TScanImage* out = nullptr;
};

// Uniform images: the scanned pixels get one value, a border Ro wide keeps
// its old one.
TEST_F(HledaniObjektuTest, UniformImages) {
    struct Row {
        const char* name;
        std::int32_t li, lo, ri, ro;
        std::uint8_t fill;
        std::int32_t roAfter;  // "Vnější poloměr" after the run
        int value;             // every scanned pixel
    };
    // The score is 255 minus the mean distance of 4 x Ro + 1 samples from their level. Steps k
    // below Ri compare with Li, the others with Lo, and one extra left neighbour compares with Li.
    // Third row: 17 samples, of which k = 2 and 3 give 4 each at distance 255, so 8 x 255 = 2040,
    // 2040 div 17 = 120 and 255 - 120 = 135. Fourth row: four samples at distance 100 and the
    // extra one at 0 give 400 div 5 = 80, so 175.
    const Row rows[] = {
        {"Ri 3, Ro 2: the outer radius becomes 3, only Li counts", 90, 10, 3, 2, 90, 3, 255},
        {"uniform Li with Ri = Ro", 70, 200, 2, 2, 70, 2, 255},
        {"Li 0, Lo 255, Ri 2, Ro 4 on 0: 2040 div 17 = 120", 0, 255, 2, 4, 0, 4, 135},
        {"Ri 0: only Lo counts besides the first neighbour", 0, 100, 0, 1, 0, 1, 255 - (4 * 100) / 5},
    };
    const int w = 21, h = 17;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The previous row's scores are still in the output. The pattern is laid down again so
        // that the border of this run can be compared with a fresh copy.
        FillPattern(*out, 8);
        const auto before = CopyOf(*out);
        Uniform(w, h, r.fill);
        Set(r.li, r.lo, r.ri, r.ro);
        Rerun();
        ASSERT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_EQ(Prop<TIntegerType>(3).Value, r.roAfter);
        EXPECT_EQ(out->Width, w);
        // The border is as wide as the raised outer radius. In the first row Ri 3 lifts Ro from 2
        // to 3, so columns 3 to 17 and rows 3 to 13 of the 21 x 17 image are scored.
        const int b = r.roAfter;
        // Both loops go one past the image, so the column and the row just outside it are checked
        // for stray writes too.
        for (int y = 0; y < h + 1; ++y)
            for (int x = 0; x < w + 1; ++x) {
                const bool scanned = y >= b && y < h - b && x >= b && x < w - b;
                ASSERT_EQ(out->Pixels[y][x], scanned ? r.value : before->Pixels[y][x]) << x << ", " << y;
            }
    }
}

// One bright pixel on black shows the sample set: the centre twice, the
// column out to Ro - 1 rows, and only the immediate left (1 + Ro times) and
// right (Ro times) neighbours.
TEST_F(HledaniObjektuTest, SampleSetAroundOneBrightPixel) {
    // With both levels 0 a sample adds its own grey, so the black pixels add nothing and each sum
    // is 255 times the number of samples that hit the bright pixel. The division drops the
    // remainder: 510 / 9 is 56, which gives 199.
    Uniform(15, 15, 0);
    in->Pixels[7][7] = 255;
    Set(0, 0, 1, 2);  // 4 x 2 + 1 = 9 terms
    Rerun();
    struct Expect {
        int dx, dy, value;
    };
    const Expect cases[] = {
        {0, 0, 255 - 510 / 9},   // the centre enters twice
        {1, 0, 255 - 765 / 9},   // bright pixel is the left neighbour: 1 + Ro terms
        {-1, 0, 255 - 510 / 9},  // ... the right neighbour: Ro terms
        {0, 1, 255 - 255 / 9},   {0, -1, 255 - 255 / 9},
        {2, 0, 255},             {-2, 0, 255},  // not x +- k
        {0, 2, 255},             {0, -2, 255},  // k stops at Ro - 1
        {1, 1, 255},
    };
    for (const Expect& c : cases)
        EXPECT_EQ(out->Pixels[7 + c.dy][7 + c.dx], c.value) << "dx " << c.dx << " dy " << c.dy;
}

TEST_F(HledaniObjektuTest, PropertiesOutsideTheWorkingRangeAreRefused) {
    struct Row {
        std::int32_t li, lo, ri, ro;
        const char* message;
    };
    // Each row has exactly one value outside its range, so the test does not depend on the order
    // in which the step checks its properties.
    const Row rows[] = {
        {10, 20, -1, 3, "Vlastnost \"Vnitřní poloměr\" má hodnotu -1, musí být alespoň 0."},
        {10, 20, 0, 0, "Vlastnost \"Vnější poloměr\" má hodnotu 0, musí být alespoň 1."},
        {10, 20, 0, -5, "Vlastnost \"Vnější poloměr\" má hodnotu -5, musí být alespoň 1."},
        {256, 20, 1, 3, "Vlastnost \"Vnitřní úroveň jasu\" má hodnotu 256, musí být 0 až 255."},
        {-1, 20, 1, 3, "Vlastnost \"Vnitřní úroveň jasu\" má hodnotu -1, musí být 0 až 255."},
        {10, INT_MIN, 1, 3, "Vlastnost \"Vnější úroveň jasu\" má hodnotu -2147483648, musí být 0 až 255."},
    };
    Uniform(40, 40, 9);
    // One copy serves all rows, since a refused run must not write a single pixel.
    const auto before = CopyOf(*out);
    for (const Row& r : rows) {
        Set(r.li, r.lo, r.ri, r.ro);
        try {
            // Call lets the step's exception through, so its type and exact text can be checked
            // here.
            Call();
            ADD_FAILURE() << "no error: " << r.message;
        } catch (const EPropertyError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_EQ(Prop<TIntegerType>(3).Value, r.ro) << r.message;  // not raised when refused
        EXPECT_EQ(std::memcmp(before->Pixels, out->Pixels, sizeof out->Pixels), 0) << r.message;
    }
}

// Radii too large for the image scan nothing, whatever their size.
TEST_F(HledaniObjektuTest, LargeRadiiScanNothing) {
    // The image is 40 wide and 41 high. A radius of 20 still leaves row 20, but columns would have
    // to run from 20 to 19, so it is the smallest radius that scans nothing. With INT_MAX, 4 x Ro
    // + 1 no longer fits into 32 bits, and the step must still return without an error.
    const std::pair<std::int32_t, std::int32_t> radii[] = {{0, 20}, {20, 1}, {0, INT_MAX}, {INT_MAX, 1}};
    Uniform(40, 41, 9);
    const auto before = CopyOf(*out);
    for (const auto& [ri, ro] : radii) {
        Set(9, 9, ri, ro);
        EXPECT_NO_THROW(Call());
        EXPECT_EQ(Prop<TIntegerType>(3).Value, std::max(ri, ro));
        EXPECT_EQ(std::memcmp(before->Pixels, out->Pixels, sizeof out->Pixels), 0);
    }
}

TEST_F(HledaniObjektuTest, FastPathEqualsReferencePath) {
    struct Model {
        std::int32_t li, lo, ri, ro;
    };
    // Inner radius 0 and above, radii raised, and both divisions: 16-bit
    // sums up to Ro = 63, 32-bit from Ro = 64.
    const Model models[] = {{0, 255, 2, 4}, {40, 200, 0, 1},   {128, 128, 3, 2}, {10, 250, 1, 5},  {255, 0, 5, 5},
                            {0, 255, 0, 7}, {17, 230, 12, 40}, {90, 20, 63, 63}, {3, 251, 10, 64}, {200, 5, 1, 150}};
    // Small sizes leave nothing to scan for the larger radii. The sizes past 1024 columns or 768
    // rows reach over the buffer, where both paths have to end in the same way.
    const std::pair<int, int> sizes[] = {{1, 1},     {3, 3},    {5, 4},   {17, 13},   {33, 31},    {100, 80},
                                         {400, 330}, {1025, 5}, {5, 769}, {1026, 40}, {2000, 2000}};
    for (const Model& m : models)
        for (const auto& [w, h] : sizes) {
            // The whole buffer gets random bytes and the real size is set afterwards, so a path
            // that reads beyond w x h can show up as a difference. The seed varies with the size
            // and the radius.
            FillRandom(*in, TScanImage::MaxWidth, TScanImage::MaxHeight, static_cast<std::uint32_t>(w + h + m.ro));
            in->SetSize(w, h);
            Set(m.li, m.lo, m.ri, m.ro);
            ExpectFastEqualsReference(std::to_string(m.ri) + "/" + std::to_string(m.ro) + " " + SizeText(w, h));
        }
    // Every term at 255: the largest sums each division must still divide.
    for (const auto& [ri, ro] : {std::pair{0, 63}, std::pair{30, 63}, std::pair{0, 64}, std::pair{1, 120}}) {
        // Black pixels against levels of 255 put each sample at the full distance. For Ro = 63
        // that is 253 x 255 = 64515, close to the 16-bit limit of 65535.
        Uniform(400, 330, 0);
        Set(255, 255, ri, ro);
        ExpectFastEqualsReference("all 255, " + std::to_string(ri) + "/" + std::to_string(ro));
        // The mean distance is 255, so the score is 0. Pixel (200, 200) is inside the scanned area
        // even for Ro = 120, which leaves columns 120 to 279 and rows 120 to 209.
        EXPECT_EQ(out->Pixels[200][200], 0);
    }
    // The full buffer, and one row more: with Ro = 1 reading stops at row 767.
    for (const auto& [w, h] : {std::pair{1024, 768}, std::pair{1024, 769}}) {
        FillRandom(*in, TScanImage::MaxWidth, TScanImage::MaxHeight, 5);
        in->SetSize(w, h);
        Set(30, 220, 1, 1);
        ExpectFastEqualsReference(SizeText(w, h));
        // At height 769 the last scored row is 767. With Ro = 1 the column part has k = 0 alone
        // and reads the pixel's own row, so no read leaves the buffer and no range error may come.
        EXPECT_TRUE(CallAndCatch().empty());
    }
}

// In place, the pixel-by-pixel loop reads pixels it has already scored.
TEST_F(StepTest, HledaniObjektuInPlaceFollowsThePixelOrder) {
    // Input and output are the same pin. When a pixel is scored, its left neighbour and the rows
    // above already hold scores, and with Ro = 3 that left neighbour counts four times. A fast
    // path working from the old values of a whole row would give other results.
    Use(siHledaniObjektuRozdilem, {1}, {1});
    auto& image = Pin<TScanImage>(1);
    FillRandom(image, 64, 48, 3);
    image.SetSize(64, 48);
    test::Prop<TIntegerType>(Step(), 0).Value = 30;
    test::Prop<TIntegerType>(Step(), 1).Value = 200;
    test::Prop<TIntegerType>(Step(), 2).Value = 1;
    test::Prop<TIntegerType>(Step(), 3).Value = 3;
    ExpectFastEqualsReference("in place");
}

// A frame wider than the buffer, Ro = 1: row 1 is scored up to column 1022,
// whose right neighbour is the buffer's last column.
TEST_F(HledaniObjektuTest, TooWideScoresRowOneThenFails) {
    Uniform(1024, 768, 50);
    // The size is raised after the fill, because Uniform would write past the end of a row at
    // 1025. Columns 1 to 1023 are then due for scoring, and column 1023 needs column 1024, which
    // the buffer lacks.
    in->SetSize(1025, 6);
    Set(50, 50, 1, 1);
    const auto before = CopyOf(*out);
    EXPECT_THROW(Call(), ERangeError);
    // Grey 50 against levels of 50 scores 255. The scores written before the error stay, while
    // pixel 1023 and the whole of row 2 are untouched.
    EXPECT_EQ(out->Pixels[1][1022], 255);
    EXPECT_EQ(out->Pixels[1][1023], before->Pixels[1][1023]);
    EXPECT_EQ(out->Pixels[2][1], before->Pixels[2][1]);
}

// ---- "Hledání bílého čtverce" ----

class HledaniBilehoCtverceTest : public StepTest {
protected:
    void SetUp() override {
        Use(siHledaniBilehoCtverce, {1}, {2});
        in = &Pin<TScanImage>(1);
        point = &Pin<TPointType>(2);
    }
    // Clears the whole buffer whatever the size, so that a test can set a size beyond it. The
    // point is put at (7, 9), a mark that shows whether the step wrote a find.
    void Black(int w, int h) {
        std::memset(in->Pixels, 0, sizeof in->Pixels);
        in->SetSize(w, h);
        point->X = 7;
        point->Y = 9;
    }
    TScanImage* in = nullptr;
    TPointType* point = nullptr;
};

// 640 x 480: columns 480..544, rows 288 down to 1.
TEST_F(HledaniBilehoCtverceTest, WindowOf640x480) {
    struct Row {
        int x, y;
        bool found;
    };
    // Three corners of the window and a point inside it are found, and one pixel beyond each of
    // the four sides is not. 480 and 544 are 75 and 85 percent of 640, and 288 is 60 percent of
    // 480.
    const Row rows[] = {
        {480, 288, true}, {544, 1, true},   {512, 150, true},  {479, 100, false},
        {545, 100, false}, {500, 0, false}, {500, 289, false}, {544, 288, true},
    };
    for (const Row& r : rows) {
        Black(640, 480);
        in->Pixels[r.y][r.x] = 200;
        Rerun();
        const TPoint expected = r.found ? TPoint{r.x, r.y} : TPoint{7, 9};
        EXPECT_EQ((TPoint{point->X, point->Y}), expected) << r.x << ", " << r.y;
    }
}

// On equal values the first visited wins: the larger row, then the smaller column.
TEST_F(HledaniBilehoCtverceTest, TieBreaks) {
    struct Bright {
        int x, y, v;
    };
    struct Row {
        const char* name;
        std::vector<Bright> pixels;
        TPoint expected;
    };
    // Rows are visited from 288 down to 1 and a pixel must be strictly brighter to replace the
    // best so far. In the first case (500, 200) comes first and the equal 250 in row 100 does not
    // displace it. The best starts at 0, so a black window leaves the point alone.
    const Row rows[] = {
        {"rows 200 and 100", {{500, 200, 250}, {520, 100, 250}}, {500, 200}},
        {"one row", {{530, 150, 250}, {490, 150, 250}}, {490, 150}},
        {"brighter in the lower row", {{500, 200, 240}, {530, 100, 250}}, {530, 100}},
        {"nothing above 0", {}, {7, 9}},
    };
    for (const Row& r : rows) {
        Black(640, 480);
        for (const Bright& b : r.pixels) in->Pixels[b.y][b.x] = static_cast<std::uint8_t>(b.v);
        Rerun();
        EXPECT_EQ((TPoint{point->X, point->Y}), r.expected) << r.name;
    }
}

// The right edge is W / 100.0 x 85.0 in double precision: for a width of 140
// it comes out as 118.99999999999999, so column 119 is outside; 260 is exact.
TEST_F(HledaniBilehoCtverceTest, RightEdgeInDoublePrecision) {
    struct Row {
        int w, x;
        bool found;
    };
    // Whole-number arithmetic would give 140 x 85 / 100 = 119 and 1020 x 85 / 100 = 867, and so
    // take in the two columns that must stay outside.
    const Row rows[] = {{140, 118, true}, {140, 119, false}, {260, 221, true}, {1020, 866, true}, {1020, 867, false}};
    for (const Row& r : rows) {
        Black(r.w, 100);
        in->Pixels[50][r.x] = 99;
        Rerun();
        EXPECT_EQ(point->X, r.found ? r.x : 7) << r.w << ": " << r.x;
    }
}

TEST_F(HledaniBilehoCtverceTest, FastPathEqualsReferencePath) {
    // Heights 1279 and 1280 lie on either side of the buffer's limit: 60 percent of them is 767.4
    // and 768, so the first row read is the last one of the buffer or the one after it. Zero and
    // negative sizes must give the same outcome on both paths as well.
    const std::pair<int, int> sizes[] = {{1, 1},     {2, 1},     {1, 2},     {4, 3},      {17, 13},  {140, 100},
                                         {640, 480}, {1024, 768}, {1023, 767}, {1024, 1279}, {1024, 1280}, {1300, 480},
                                         {-7, -1},   {-1, 5},    {0, 0},     {2000, 2000}};
    for (const auto& [w, h] : sizes) {
        // Few distinct values, so that ties are common.
        FillRandom(*in, TScanImage::MaxWidth, TScanImage::MaxHeight, static_cast<std::uint32_t>(w * 3 + h));
        for (auto& row : in->Pixels)
            for (auto& p : row) p = static_cast<std::uint8_t>(p % 5 * 60);
        in->SetSize(w, h);
        // A search without a find leaves the point as it was, so the mark is set again to keep the
        // previous size's result out of this comparison.
        point->X = 7;
        point->Y = 9;
        ExpectFastEqualsReference(SizeText(w, h));
    }
}

// Taller than the buffer: the first row read is 1200, beyond it.
TEST_F(HledaniBilehoCtverceTest, OversizedImages) {
    Black(640, 2000);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ((TPoint{point->X, point->Y}), (TPoint{7, 9}));
    // Wider: row 288 is searched up to column 1023 before the error.
    Black(1300, 480);
    // 75 percent of 1300 is 975, so column 1000 is in the window and is reached before column 1024
    // fails. The find is already in the point when the error is thrown.
    in->Pixels[288][1000] = 30;
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ((TPoint{point->X, point->Y}), (TPoint{1000, 288}));
}

// ---- "Nalezení polohy barvy" ----

class NalezeniPolohyBarvyTest : public StepTest {
protected:
    void SetUp() override {
        Use(siNalezeniPolohyBarvy, {1}, {2});
        in = &Pin<TScanImage>(1);
        point = &Pin<TPointType>(2);
        point->X = 7;
        point->Y = 9;
    }
    // Sets the frame size along with the image size, because the search follows the frame size. A
    // test that wants the two to differ has to call SetFrameSize after this.
    void Fill(int w, int h, std::uint8_t v) {
        for (auto& row : in->Pixels) std::memset(row, v, sizeof row);
        in->SetSize(w, h);
        SetFrameSize(w, h);
    }
    TScanImage* in = nullptr;
    TPointType* point = nullptr;
};

TEST_F(NalezeniPolohyBarvyTest, WorkedExamples) {
    struct Dark {
        int x, y, v;
    };
    struct Row {
        const char* name;
        int target;
        std::uint8_t fill;
        std::vector<Dark> pixels;
        int frameW, frameH;
        TPoint expected;
    };
    // The best distance starts at 255 and must be undercut, so a distance of exactly 255 changes
    // nothing. Rows are searched from 0 upwards, and of equal distances the first found stays: 12
    // in row 3 wins over 12 in row 7. In the last case the 0 at (9, 1) is darker and earlier, but
    // column 9 is outside the 8 x 8 frame.
    const Row rows[] = {
        {"darkest 12 at (5, 3) and (2, 7)", 0, 100, {{5, 3, 12}, {2, 7, 12}}, 10, 10, {5, 3}},
        {"exact value found first", 100, 50, {{8, 8, 100}, {1, 9, 100}}, 10, 10, {8, 8}},
        {"distance 255 never wins", 0, 255, {}, 10, 10, {7, 9}},
        {"target 255 on black keeps the point", 255, 0, {}, 10, 10, {7, 9}},
        {"pixels outside the frame size are not searched", 0, 100, {{5, 3, 12}, {9, 1, 0}}, 8, 8, {5, 3}},
    };
    for (const Row& r : rows) {
        Fill(10, 10, r.fill);
        SetFrameSize(r.frameW, r.frameH);
        point->X = 7;
        point->Y = 9;
        for (const Dark& d : r.pixels) in->Pixels[d.y][d.x] = static_cast<std::uint8_t>(d.v);
        Prop<TIntegerType>(0).Value = r.target;
        // Remembered before the run to compare identity afterwards. The fixture's own point
        // pointer would no longer show the result if the step put a new object into the pool.
        TValue* const object = PoolValue(engine, 2);
        Rerun();
        ASSERT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_EQ((TPoint{point->X, point->Y}), r.expected) << r.name;
        EXPECT_EQ(PoolValue(engine, 2), object) << "the point is handed back as the same object";
    }
}

TEST_F(NalezeniPolohyBarvyTest, TargetOutsideGreyValuesIsRefused) {
    Fill(10, 10, 3);
    for (const int target : {-1, 256, INT_MIN, INT_MAX}) {
        Prop<TIntegerType>(0).Value = target;
        try {
            Call();
            ADD_FAILURE() << "no error for " << target;
        } catch (const EPropertyError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Vlastnost \"Hledaná barva\" má hodnotu " + std::to_string(target) + ", musí být 0 až 255.");
        }
        // The refusal comes before any write, so the mark from SetUp survives all four targets.
        EXPECT_EQ((TPoint{point->X, point->Y}), (TPoint{7, 9}));
    }
}

TEST_F(NalezeniPolohyBarvyTest, FastPathEqualsReferencePath) {
    const std::pair<int, int> sizes[] = {{1, 1},      {2, 3},      {17, 13},  {640, 480}, {1024, 768}, {0, 4},
                                         {-1, 3},     {1025, 3},   {3, 769},  {2000, 2000}};
    for (const int target : {0, 17, 128, 255})
        for (const auto& [w, h] : sizes) {
            FillRandom(*in, TScanImage::MaxWidth, TScanImage::MaxHeight, static_cast<std::uint32_t>(w + target));
            // The greys end up between 64 and 191. Targets 0, 17 and 255 lie outside that range
            // and can only be approached, while 128 can be met exactly.
            for (auto& row : in->Pixels)
                for (auto& p : row) p = static_cast<std::uint8_t>(64 + p % 128);  // no exact hit for most targets
            in->SetSize(w, h);
            SetFrameSize(w, h);
            Prop<TIntegerType>(0).Value = target;
            point->X = 7;
            point->Y = 9;
            ExpectFastEqualsReference(std::to_string(target) + " " + SizeText(w, h));
        }
}

// A frame wider than the buffer: row 0 is searched up to column 1023.
TEST_F(NalezeniPolohyBarvyTest, TooWideSearchesRowZeroThenFails) {
    Fill(10, 10, 200);
    // The nearest value sits in the last column the buffer has, so it is found just before column
    // 1024 ends the search. The image itself stays 10 x 10; the frame size alone makes it too
    // wide.
    in->Pixels[0][1023] = 0;
    SetFrameSize(1025, 3);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ((TPoint{point->X, point->Y}), (TPoint{1023, 0}));
}

// ---- "Rodíl souřadnic" ----

TEST_F(StepTest, RozdilSouradnic) {
    struct Row {
        const char* name;
        TPoint p1, p2;
        TPoint expected;  // the output, as far as it was written before an overflow
        bool overflow;
    };
    // Each coordinate is p2 - p1 + 500: 300 - 320 + 500 = 480 and 250 - 240 + 500 = 510. In the
    // last row X is -1000 + 2147483648 + 500 = 2147483148, which still fits, while Y would be
    // INT_MAX + 1. X is computed and stored before Y, so an overflow in X leaves both outputs at
    // -1.
    const Row rows[] = {
        {"(320, 240) and (300, 250)", {320, 240}, {300, 250}, {480, 510}, false},
        {"negative result", {2000, 0}, {0, -600}, {-1500, -100}, false},
        {"X overflows", {0, 0}, {INT_MAX, 0}, {-1, -1}, true},
        {"Y overflows after X is written", {INT_MIN, 0}, {-1000, INT_MAX - 499}, {2147483148, -1}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Use(siRozdilSouradnic, {1, 2}, {3});
        auto& p1 = Pin<TPointType>(1);
        auto& p2 = Pin<TPointType>(2);
        auto& result = Pin<TPointType>(3);
        p1.X = r.p1.X;
        p1.Y = r.p1.Y;
        p2.X = r.p2.X;
        p2.Y = r.p2.Y;
        // A value none of the expected finished coordinates has, so that one left unwritten by an
        // overflow can be recognised.
        result.X = result.Y = -1;
        if (r.overflow) {
            EXPECT_THROW(Call(), EIntOverflow);
        } else {
            Rerun();
            EXPECT_TRUE(Messages().empty());
        }
        EXPECT_EQ((TPoint{result.X, result.Y}), r.expected);
        EXPECT_EQ((TPoint{p1.X, p1.Y}), r.p1);
        EXPECT_EQ((TPoint{p2.X, p2.Y}), r.p2);
    }
}

// The result may be written into one of its inputs.
TEST_F(StepTest, RozdilSouradnicIntoItsFirstInput) {
    // Pin 1 is both the first input and the output. Overwriting its X with 480 does no harm,
    // because Y is worked out from the two Y values alone.
    Use(siRozdilSouradnic, {1, 2}, {1});
    auto& p1 = Pin<TPointType>(1);
    auto& p2 = Pin<TPointType>(2);
    p1.X = 320;
    p1.Y = 240;
    p2.X = 300;
    p2.Y = 250;
    Rerun();
    EXPECT_EQ((TPoint{p1.X, p1.Y}), (TPoint{480, 510}));
}

}  // namespace
}  // namespace poloha::test
