// The synthetic eye video: deterministic frames whose truth matches what is
// drawn, in the engine's image coordinates, stored as a plain 24-bit AVI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/AviWriter.h"
#include "tools/SynthEye.h"

namespace poloha::synth {
namespace {

std::vector<std::uint8_t> Frame(const TSynthEye& eye, int f) {
    std::vector<std::uint8_t> g(static_cast<std::size_t>(eye.Options().Width) * eye.Options().Height);
    eye.Render(f, g.data());
    return g;
}

std::uint8_t At(const std::vector<std::uint8_t>& g, const TSynthOptions& o, double x, double y) {
    return g[static_cast<std::size_t>(std::lround(y)) * o.Width + static_cast<std::size_t>(std::lround(x))];
}

TEST(SynthEye, SameSeedSameFramesAndTruth) {
    TSynthOptions o;
    o.Seed = 7;
    const TSynthEye a(o), b(o);
    o.Seed = 8;
    const TSynthEye c(o);
    for (int f : {0, 17, 299}) {
        EXPECT_TRUE(Frame(a, f) == Frame(b, f)) << f;
        EXPECT_EQ(TruthLine(a.Truth(f)), TruthLine(b.Truth(f)));
        EXPECT_FALSE(Frame(a, f) == Frame(c, f)) << f;
    }
    EXPECT_EQ(TruthLine(a.Truth(0)), TruthLine(a.Render(0, Frame(a, 0).data())));
}

TEST(SynthEye, TruthIsTheDarkPupilInImageCoordinates) {
    for (const auto& size : {std::pair{640, 480}, std::pair{192, 192}, std::pair{1024, 768}}) {
        TSynthOptions o;
        o.Width = size.first;
        o.Height = size.second;
        o.Frames = 300;
        const TSynthEye eye(o);
        int blinks = 0, closed = 0, moved = 0;
        TTruth previous = eye.Truth(0);
        for (int f = 0; f < o.Frames; f += 3) {
            const TTruth t = eye.Truth(f);
            const auto g = Frame(eye, f);
            SCOPED_TRACE(std::to_string(o.Width) + " frame " + std::to_string(f));
            const std::uint8_t centre = At(g, o, t.X, t.Y);
            if (t.Blink) {
                ++blinks;
                if (centre > 100) ++closed;  // the lid hides the pupil
                continue;
            }
            EXPECT_LE(centre, 75);  // the pupil is dark (20..70 and noise)
            EXPECT_NEAR(t.Radius / std::min(o.Width, o.Height), 0.05, 0.015);  // 24 pixels at 480, +-22 %
            // Just outside the pupil, left and right, it is brighter (the iris).
            EXPECT_GT(At(g, o, t.X - t.Radius - 4, t.Y), centre + 30);
            EXPECT_GT(At(g, o, t.X + t.Radius + 4, t.Y), centre + 30);
            // The border vignette is darker than the pupil.
            EXPECT_LT(At(g, o, 1, o.Height / 2.0), centre);
            EXPECT_LT(At(g, o, o.Width - 2, 1), centre);
            if (std::hypot(t.X - previous.X, t.Y - previous.Y) > 0.5) ++moved;
            previous = t;
        }
        EXPECT_GT(blinks, 0);
        EXPECT_GT(closed, 0);
        EXPECT_GT(moved, 50);
    }
}

TEST(SynthEye, UpperLidAndLashesLieAboveThePupil) {
    // Image row 0 is the bottom of the picture: the lashes hang from the upper
    // lid, at rows above the pupil, so a column through the pupil meets thin
    // dark strokes only above it.
    TSynthOptions o;
    const TSynthEye eye(o);
    const TTruth t = eye.Truth(0);
    const auto g = Frame(eye, 0);
    const int x = static_cast<int>(std::lround(t.X));
    int darkAbove = 0, darkBelow = 0;
    for (int y = static_cast<int>(t.Y + 70 * 480.0 / 480); y < o.Height - 40; ++y)
        if (g[static_cast<std::size_t>(y) * o.Width + x] < 90) ++darkAbove;
    for (int y = 40; y < static_cast<int>(t.Y - 70); ++y)
        if (g[static_cast<std::size_t>(y) * o.Width + x] < 90) ++darkBelow;
    EXPECT_GT(darkAbove, 0);  // the lid margin
    EXPECT_EQ(darkBelow, 0);
}

std::uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

TEST(AviWriter, WritesABottomUpRgb24FileWithIndex) {
    const auto path = std::filesystem::temp_directory_path() / "poloha-avi-test.avi";
    const int w = 5, h = 3;  // rows of 15 bytes, padded to 16
    std::vector<std::uint8_t> grey(w * h);
    for (int i = 0; i < w * h; ++i) grey[i] = static_cast<std::uint8_t>(10 * i);
    {
        TAviWriter avi(path, w, h, 25);
        avi.WriteGreyFrame(grey.data());
        avi.WriteGreyFrame(grey.data());
        avi.Close();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    ASSERT_GE(b.size(), 232u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(b.substr(8, 4), "AVI ");
    EXPECT_EQ(U32(b, 32), 40000u);  // microseconds per frame at 25 frames/s
    EXPECT_EQ(U32(b, 48), 2u);      // total frames
    EXPECT_EQ(U32(b, 64), 5u);
    EXPECT_EQ(U32(b, 68), 3u);
    EXPECT_EQ(b.substr(108, 4), "vids");
    EXPECT_EQ(U32(b, 128), 1000u);  // scale
    EXPECT_EQ(U32(b, 132), 25000u); // rate
    EXPECT_EQ(U32(b, 140), 2u);     // length
    EXPECT_EQ(b.substr(164, 4), "strf");
    EXPECT_EQ(U32(b, 176), 5u);     // biWidth
    EXPECT_EQ(U32(b, 180), 3u);     // biHeight > 0: bottom-up
    EXPECT_EQ(U32(b, 184), 1u | 24u << 16);
    EXPECT_EQ(U32(b, 188), 0u);     // BI_RGB
    EXPECT_EQ(b.substr(220, 4), "movi");
    EXPECT_EQ(b.substr(224, 4), "00db");
    EXPECT_EQ(U32(b, 228), 48u);
    // First stored row = image row 0, three equal channels, two bytes of padding.
    EXPECT_EQ(static_cast<std::uint8_t>(b[232]), 0);
    EXPECT_EQ(static_cast<std::uint8_t>(b[232 + 3]), 10);
    EXPECT_EQ(static_cast<std::uint8_t>(b[232 + 5]), 10);
    EXPECT_EQ(static_cast<std::uint8_t>(b[232 + 16]), 50);  // second row starts after the padding
    const std::size_t idx = 224 + 2 * (8 + 48);
    EXPECT_EQ(b.substr(idx, 4), "idx1");
    EXPECT_EQ(U32(b, idx + 4), 32u);
    EXPECT_EQ(U32(b, idx + 8 + 8), 4u);            // offset of frame 0 from "movi"
    EXPECT_EQ(U32(b, idx + 8 + 16 + 8), 4u + 56);  // frame 1
}

}  // namespace
}  // namespace poloha::synth
