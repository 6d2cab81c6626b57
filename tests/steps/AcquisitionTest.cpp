// "Načti snímek", "Prohodit snímky" and "Rozdíl snímků".
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "steps/StepsFixture.h"

namespace poloha::test {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    TRandom rnd(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rnd.Next());
    return bytes;
}

class NactiSnimekTest : public StepTest {
protected:
    void SetUp() override {
        Use(siNactiSnimek, {}, {1});
        image = &Pin<TScanImage>(1);
        FillPattern(*image, 3);
        image->Reserved1 = 11;
        image->Reserved2 = 12;
    }
    void FastMode(bool on) { Prop<TBooleanType>(0).Value = on ? 1 : 0; }
    // Puts a frame into the context as the frame run would, for direct calls.
    void Hand(const std::uint8_t* bytes, std::int32_t length) {
        engine.Detekce.FrameBuffer = bytes;
        engine.Detekce.FrameBufferLength = length;
    }

    // The step's effect in bytes of the frame, for a width that is a multiple
    // of 4: column 4k+j (j < 3) of row y takes byte 3Wy + 12k + 4j; column 4k+3
    // is the floor mean of columns 4k+2 and 4k+4 (normal mode; the last column
    // of a row keeps its old value) or a copy of column 4k+2 (fast mode).
    void ExpectEffect(const std::vector<std::uint8_t>& frame, int w, int h, bool fast, const TScanImage& before) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = frame.data() + 3 * w * y;
            for (int k = 0; k < w / 4; ++k) {
                const std::uint8_t* g = row + 12 * k;
                ASSERT_EQ(image->Pixels[y][4 * k], g[0]) << "x " << 4 * k << " y " << y;
                ASSERT_EQ(image->Pixels[y][4 * k + 1], g[4]) << "x " << 4 * k + 1 << " y " << y;
                ASSERT_EQ(image->Pixels[y][4 * k + 2], g[8]) << "x " << 4 * k + 2 << " y " << y;
                const int last = 4 * k + 3;
                if (fast)
                    ASSERT_EQ(image->Pixels[y][last], g[8]) << "x " << last << " y " << y;
                else if (k + 1 < w / 4)
                    ASSERT_EQ(image->Pixels[y][last], (g[8] + g[12]) / 2) << "x " << last << " y " << y;
                else
                    ASSERT_EQ(image->Pixels[y][last], before.Pixels[y][last]) << "x " << last << " y " << y;
            }
        }
    }

    TScanImage* image = nullptr;
};

// An 8-pixel frame row by row: bytes b0..b23 of row 0 and b24..b47 of row 1.
TEST_F(NactiSnimekTest, EightPixelRowsInBothModes) {
    std::vector<std::uint8_t> b(48);
    for (int i = 0; i < 48; ++i) b[i] = static_cast<std::uint8_t>(10 + 5 * i);
    SetFrameSize(8, 2);
    const std::uint8_t old7 = image->Pixels[0][7], old15 = image->Pixels[1][7];

    struct Row {
        const char* name;
        bool fast;
        std::vector<int> row0, row1;  // -1: the column keeps its old value
    };
    const Row rows[] = {
        {"normal", false, {b[0], b[4], b[8], (b[12] + b[8]) / 2, b[12], b[16], b[20], -1},
         {b[24], b[28], b[32], (b[36] + b[32]) / 2, b[36], b[40], b[44], -1}},
        {"fast", true, {b[0], b[4], b[8], b[8], b[12], b[16], b[20], b[20]},
         {b[24], b[28], b[32], b[32], b[36], b[40], b[44], b[44]}},
    };
    for (const Row& r : rows) {
        image->Pixels[0][7] = old7;
        image->Pixels[1][7] = old15;
        FastMode(r.fast);
        Frame(b);
        ASSERT_TRUE(Messages().empty()) << Messages().front();
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(image->Pixels[0][x], r.row0[x] < 0 ? old7 : r.row0[x]) << r.name << " row 0 x " << x;
            EXPECT_EQ(image->Pixels[1][x], r.row1[x] < 0 ? old15 : r.row1[x]) << r.name << " row 1 x " << x;
        }
        // The second row starts at word n = 6, byte 3W = 24: the blue byte of its first pixel.
        EXPECT_EQ(image->Pixels[1][0], b[24]);
        EXPECT_EQ(image->Width, 8);
        EXPECT_EQ(image->Height, 2);
        EXPECT_EQ(image->Reserved1, 0u);
        EXPECT_EQ(image->Reserved2, 0u);
    }
}

// 640 x 480: 480 words a row; columns 3, 7, ..., 635 interpolated in normal
// mode, column 639 never written there and a copy of column 638 in fast mode.
TEST_F(NactiSnimekTest, Frame640x480InBothModes) {
    const auto frame = RandomBytes(640 * 480 * 3, 7);
    SetFrameSize(640, 480);
    const auto before = std::make_unique<TScanImage>();
    std::memcpy(before->Pixels, image->Pixels, sizeof before->Pixels);
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "normal");
        FastMode(fast);
        Frame(frame);
        ASSERT_TRUE(Messages().empty()) << Messages().front();
        ExpectEffect(frame, 640, 480, fast, *before);
        const std::uint8_t* row479 = frame.data() + 3 * 640 * 479;
        const int b634 = row479[12 * 158 + 8], b636 = row479[12 * 159];  // columns 4k+2 and 4(k+1), k = 158
        EXPECT_EQ(image->Pixels[479][635], fast ? b634 : (b634 + b636) / 2);
        EXPECT_EQ(image->Pixels[479][639], fast ? image->Pixels[479][638] : before->Pixels[479][639]);
        EXPECT_EQ(image->Pixels[480][0], before->Pixels[480][0]);  // below the frame
        EXPECT_EQ(image->Pixels[0][640], before->Pixels[0][640]);  // right of it
    }
}

// A grey eye turned into BGR comes back as itself in the sampled columns.
TEST_F(NactiSnimekTest, GreyEyeFrameKeepsItsGreyLevels) {
    auto eye = std::make_unique<TScanImage>();
    DrawEye(*eye, TEyeSpec{});
    const auto frame = GreyToBgr(*eye);
    SetFrameSize(eye->Width, eye->Height);
    Frame(frame);
    for (int y = 0; y < eye->Height; y += 7)
        for (int x = 0; x < eye->Width; ++x) {
            if (x % 4 != 3) {
                ASSERT_EQ(image->Pixels[y][x], eye->Pixels[y][x]) << x << ", " << y;
            }
        }
}

// A run without a new frame sets the size and the reserved fields only.
TEST_F(NactiSnimekTest, RerunWithoutAFrameKeepsThePixels) {
    const auto frame = RandomBytes(64 * 4 * 3, 1);
    SetFrameSize(64, 4);
    Frame(frame);
    const auto kept = std::make_unique<TScanImage>();
    std::memcpy(kept->Pixels, image->Pixels, sizeof kept->Pixels);
    image->Reserved1 = 5;
    SetFrameSize(32, 2);
    Rerun();
    ASSERT_TRUE(Messages().empty());
    EXPECT_EQ(image->Width, 32);
    EXPECT_EQ(image->Height, 2);
    EXPECT_EQ(image->Reserved1, 0u);
    EXPECT_EQ(std::memcmp(kept->Pixels, image->Pixels, sizeof kept->Pixels), 0);
}

// The vector fast path against the literal word loop, on frames of exactly
// the length they need (so that AddressSanitizer sees any read past them).
TEST_F(NactiSnimekTest, FastPathEqualsReferencePath) {
    std::vector<std::pair<int, int>> sizes = {{4, 1},   {8, 1},   {12, 3},  {16, 5},   {20, 7},    {44, 9},
                                              {64, 2},  {100, 33}, {128, 1}, {640, 480}, {1020, 767}, {1024, 768}};
    TRandom rnd(99);
    for (int i = 0; i < 8; ++i) sizes.emplace_back(4 * rnd.Uniform(1, 256), rnd.Uniform(1, 768));
    for (const auto& [w, h] : sizes) {
        const auto frame = RandomBytes(static_cast<std::size_t>(3 * w * h), static_cast<std::uint32_t>(w * 1000 + h));
        SetFrameSize(w, h);
        Hand(frame.data(), static_cast<std::int32_t>(frame.size()));
        for (const bool fast : {false, true}) {
            FastMode(fast);
            ExpectFastEqualsReference(std::to_string(w) + " x " + std::to_string(h) + (fast ? " fast" : " normal"));
        }
        // Without the wide kernels (AVX-512 where the processor has it).
        steps::AllowWideVectors = false;
        FastMode(true);
        ExpectFastEqualsReference(std::to_string(w) + " x " + std::to_string(h) + " fast, 128-bit vectors");
        steps::AllowWideVectors = true;
    }
}

// Frames the step cannot hold or read are refused with a clear error and
// leave the image alone; frames without pixels read nothing.
TEST_F(NactiSnimekTest, HostileFramesGiveAnErrorOrNothing) {
    struct Row {
        const char* name;
        int w, h;
        std::int64_t length;   // bytes of the buffer handed over (FrameBufferLength)
        const char* error;     // fragment of the error, or nullptr for success
        bool sizeStored;       // the image takes the frame size
    };
    const Row rows[] = {
        {"wider than the buffer", 1028, 480, 1028 * 480 * 3, "Snímek 1028 x 480 je větší", false},
        {"taller than the buffer", 640, 769, 640 * 769 * 3, "Snímek 640 x 769 je větší", false},
        {"huge", INT_MAX, INT_MAX, 16, "je větší", false},
        {"width not a multiple of 4", 642, 480, 642 * 480 * 3, "Šířka snímku 642 není násobkem 4", false},
        {"three pixels", 3, 1, 9, "Šířka snímku 3", false},
        {"buffer one byte short", 640, 480, 640 * 480 * 3 - 1, "potřebuje 921600 bajtů, vyrovnávací paměť jich má jen 921599",
         true},
        {"empty buffer", 8, 2, 0, "jich má jen 0", true},
        {"negative length", 8, 2, -1, "jich má jen -1", true},
        {"no pixels", 0, 0, 0, nullptr, true},
        {"no columns", 0, 480, 0, nullptr, true},
        {"negative width", -8, 10, 0, nullptr, true},
        {"lowest height", 640, INT_MIN, 0, nullptr, true},
        {"longer buffer than needed", 8, 2, 48 + 7, nullptr, true},
    };
    for (const bool fast : {false, true}) {
        FastMode(fast);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (fast ? " fast" : " normal"));
            const std::size_t bytes = r.length > 0 ? static_cast<std::size_t>(r.length) : 0;
            std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes]);  // never null, exactly this long
            for (std::size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<std::uint8_t>(i * 31);
            FillPattern(*image, 9);
            image->SetSize(16, 16);
            const auto before = std::make_unique<TScanImage>();
            std::memcpy(before->Pixels, image->Pixels, sizeof before->Pixels);
            SetFrameSize(r.w, r.h);
            Hand(buffer.get(), static_cast<std::int32_t>(r.length));
            if (r.error != nullptr) {
                try {
                    Call();
                    ADD_FAILURE() << "no error";
                } catch (const ERangeError& e) {
                    EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
                }
            } else {
                EXPECT_NO_THROW(Call());
            }
            EXPECT_EQ(image->Width, r.sizeStored ? r.w : 16);
            EXPECT_EQ(image->Height, r.sizeStored ? r.h : 16);
            if (r.error != nullptr || r.w <= 0 || r.h <= 0)
                EXPECT_EQ(std::memcmp(before->Pixels, image->Pixels, sizeof before->Pixels), 0);
            else
                EXPECT_EQ(image->Pixels[1][0], buffer[24]);
        }
    }
}

// The frame run reports a refused frame once and ends that frame's run.
TEST_F(NactiSnimekTest, FrameRunReportsARefusedFrame) {
    SetFrameSize(642, 2);
    const auto frame = RandomBytes(642 * 2 * 3, 4);
    Frame(frame);
    Frame(frame);
    const auto texts = Messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Krok 0 \"Načti snímek\": Šířka snímku 642 není násobkem 4.");
    EXPECT_EQ(engine.Messages.CountOf(texts[0]), 2u);
    EXPECT_FALSE(engine.Busy());
}

TEST_F(StepTest, ProhoditSnimkyTouchesNothing) {
    Use(siProhoditSnimky, {1}, {2});
    auto& in = Pin<TScanImage>(1);
    auto& out = Pin<TScanImage>(2);
    FillPattern(in, 1);
    in.SetSize(640, 480);
    FillPattern(out, 2);
    const TSnapshot before = TSnapshot::Take(engine);
    Rerun();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(TSnapshot::Take(engine).Difference(before), "");
}

class RozdilSnimkuTest : public StepTest {
protected:
    void SetUp() override {
        Use(siRozdilSnimku, {1, 2}, {3});
        a = &Pin<TScanImage>(1);
        b = &Pin<TScanImage>(2);
        r = &Pin<TScanImage>(3);
        FillPattern(*r, 5);
    }
    TScanImage *a = nullptr, *b = nullptr, *r = nullptr;
};

TEST_F(RozdilSnimkuTest, IdenticalImagesGiveZeroAndSwappingGivesTheSame) {
    a->SetSize(64, 48);
    b->SetSize(64, 48);
    FillRandom(*a, 64, 48, 1);
    FillRandom(*b, 64, 48, 1);
    Rerun();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(r->Pixels[y][x], 0) << x << ", " << y;

    FillRandom(*b, 64, 48, 2);
    Rerun();
    const auto first = std::make_unique<TScanImage>();
    std::memcpy(first->Pixels, r->Pixels, sizeof first->Pixels);
    EXPECT_EQ(r->Pixels[5][7], std::abs(b->Pixels[5][7] - a->Pixels[5][7]));
    Step().Inputs.Pins = {2, 1};  // the inputs swapped
    Rerun();
    ASSERT_TRUE(Messages().empty());
    EXPECT_EQ(std::memcmp(first->Pixels, r->Pixels, sizeof first->Pixels), 0);
}

// The loops and the result take the size of "Snímek 1" only.
TEST_F(RozdilSnimkuTest, SizeOfTheFirstImageRules) {
    FillRandom(*a, 1024, 768, 3);
    FillRandom(*b, 1024, 768, 4);
    a->SetSize(30, 20);
    b->SetSize(600, 400);
    const auto before = std::make_unique<TScanImage>();
    std::memcpy(before->Pixels, r->Pixels, sizeof before->Pixels);
    Rerun();
    ASSERT_TRUE(Messages().empty());
    EXPECT_EQ(r->Width, 30);
    EXPECT_EQ(r->Height, 20);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const int expected = x < 30 && y < 20 ? std::abs(b->Pixels[y][x] - a->Pixels[y][x]) : before->Pixels[y][x];
            ASSERT_EQ(r->Pixels[y][x], expected) << x << ", " << y;
        }
}

TEST_F(RozdilSnimkuTest, FastPathEqualsReferencePath) {
    const std::pair<int, int> sizes[] = {{1, 1},    {1, 2},    {2, 1},     {3, 5},     {17, 13},  {33, 31},
                                         {640, 480}, {1023, 767}, {1024, 768}, {0, 10},  {-5, 10},  {1025, 3},
                                         {5, 769},  {2000, 2000}};
    for (const auto& [w, h] : sizes) {
        FillRandom(*a, 1024, 768, static_cast<std::uint32_t>(w + 1));
        FillRandom(*b, 1024, 768, static_cast<std::uint32_t>(h + 2));
        a->SetSize(w, h);
        b->SetSize(7, 7);
        ExpectFastEqualsReference(std::to_string(w) + " x " + std::to_string(h));
    }
}

// Wider than the buffer: row 0 is written up to column 1023, then the range
// error ends the step.
TEST_F(RozdilSnimkuTest, TooWideWritesRowZeroThenFails) {
    FillRandom(*a, 1024, 768, 3);
    a->SetSize(1025, 3);
    const auto before = std::make_unique<TScanImage>();
    std::memcpy(before->Pixels, r->Pixels, sizeof before->Pixels);
    EXPECT_THROW(Call(), ERangeError);
    EXPECT_EQ(r->Pixels[0][1023], std::abs(b->Pixels[0][1023] - a->Pixels[0][1023]));
    EXPECT_EQ(r->Pixels[1][0], before->Pixels[1][0]);
}

// The result may be one of the inputs: each pixel depends on itself only.
TEST_F(StepTest, RozdilSnimkuInPlace) {
    Use(siRozdilSnimku, {1, 2}, {1});
    auto& a = Pin<TScanImage>(1);
    auto& b = Pin<TScanImage>(2);
    FillRandom(a, 100, 10, 8);
    FillRandom(b, 100, 10, 9);
    a.SetSize(100, 10);
    const auto original = std::make_unique<TScanImage>();
    std::memcpy(original->Pixels, a.Pixels, sizeof a.Pixels);
    Rerun();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(a.Pixels[y][x], std::abs(b.Pixels[y][x] - original->Pixels[y][x])) << x << ", " << y;
}

}  // namespace
}  // namespace poloha::test
