// The pupil steps: worked examples (a dark disc and its centre, a pupil half
// under a lid and its true centre, a closed eye that says "no pupil"), the
// bodies through the frame run, fast paths against reference paths, and
// properties outside their range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "LocatorFixture.h"
#include "StepsFixture.h"
#include "steps/Pupil.h"
#include "steps/StepKernels.h"

namespace poloha {
namespace {

using namespace test;

// A close-up eye as a picture of plain areas: skin, an iris disc and a
// pupil disc (pupil and iris may be ellipses), then what a test adds.
struct TEye {
    int W = 160, H = 120;
    double Cx = 70, Cy = 55;  // pupil centre
    double Rx = 12, Ry = 12;  // pupil half-axes
    std::uint8_t Skin = 215, Iris = 140, Pupil = 40;

    void Draw(TScanImage& image) const {
        image.SetSize(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double u = (x - Cx) / Rx, v = (y - Cy) / Ry;
                const double d = std::sqrt(u * u + v * v);
                image.Pixels[y][x] = d <= 1 ? Pupil : d <= 2.3 ? Iris : Skin;
            }
    }
};

const TPupilSizes kSizes;  // 20 to 220 per mille

TEST(Pupil, DarkDiscGivesItsCentre) {
    auto image = std::make_unique<TScanImage>();
    for (const auto& [cx, cy, r] : {std::tuple{70.0, 55.0, 12.0}, std::tuple{41.5, 70.5, 8.0}, std::tuple{100.0, 60.0, 20.0}}) {
        SCOPED_TRACE(std::to_string(cx) + ", " + std::to_string(cy) + ", r " + std::to_string(r));
        TEye eye;
        eye.Cx = cx;
        eye.Cy = cy;
        eye.Rx = eye.Ry = r;
        eye.Draw(*image);
        const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
        ASSERT_TRUE(g.Found);
        // The coarse point lies inside the pupil.
        EXPECT_LT(std::hypot(g.Centre.X - cx, g.Centre.Y - cy), r / 2);
        const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
        ASSERT_TRUE(f.Found);
        EXPECT_NEAR(f.Ellipse.Cx, cx, 0.3);
        EXPECT_NEAR(f.Ellipse.Cy, cy, 0.3);
        // The edge is where the grey crosses halfway, half a pixel inside
        // the last dark pixel.
        EXPECT_NEAR(f.Ellipse.A, r, 1.0);
        EXPECT_NEAR(f.Ellipse.B, r, 1.0);
        EXPECT_NEAR(f.Pupil, eye.Pupil, 1);
        EXPECT_NEAR(f.Contrast, eye.Iris - eye.Pupil, 2);
        EXPECT_EQ(f.Inliers, f.Rays);
    }
}

TEST(Pupil, TiltedEllipseGivesItsCentre) {
    auto image = std::make_unique<TScanImage>();
    TEye eye;
    eye.Rx = 14;
    eye.Ry = 9;
    eye.Draw(*image);
    const TPupilFit f = FitPupil(*image, 72, 53, 250, 15, 35);
    ASSERT_TRUE(f.Found);
    EXPECT_NEAR(f.Ellipse.Cx, 70, 0.3);
    EXPECT_NEAR(f.Ellipse.Cy, 55, 0.3);
    EXPECT_NEAR(std::max(f.Ellipse.A, f.Ellipse.B), 14, 1.0);
    EXPECT_NEAR(std::min(f.Ellipse.A, f.Ellipse.B), 9, 1.0);
}

// The upper lid (higher rows) covers the pupil down to its centre row: the
// visible half's own centre lies 0.42 r below the true one, the fit's centre
// on the true one; the rays that end on the lid's edge are left out.
TEST(Pupil, PupilHalfUnderALidGivesItsTrueCentre) {
    auto image = std::make_unique<TScanImage>();
    TEye eye;
    eye.Rx = eye.Ry = 14;
    eye.Draw(*image);
    for (int y = 55; y < eye.H; ++y)
        for (int x = 0; x < eye.W; ++x) image->Pixels[y][x] = 190;
    const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
    ASSERT_TRUE(g.Found) << g.Centre.X << ", " << g.Centre.Y << " contrast " << g.Contrast;
    EXPECT_LT(g.Centre.Y, 55);  // inside the visible half
    const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
    ASSERT_TRUE(f.Found);
    EXPECT_NEAR(f.Ellipse.Cx, 70, 1.0);
    EXPECT_NEAR(f.Ellipse.Cy, 55, 1.0);
    EXPECT_LT(f.Inliers, f.Rays);
}

// A lid with a dark margin along its straight edge covers the pupil's top:
// its edge is no part of the outline, so the centre stays the true one and
// the ellipse keeps the pupil's size. The lid's skin as grey as the iris,
// or brighter (then most rays onto it fail the iris test, but those at the
// ends of its edge pass). Half covered, only half the outline is left to
// fit: the centre within 2 pixels.
TEST(Pupil, LidOverThePupilLeavesTheTrueCentre) {
    auto image = std::make_unique<TScanImage>();
    for (const auto& [covered, near] : {std::pair{0.3, 1.0}, std::pair{0.4, 1.0}, std::pair{0.5, 2.0}})
        for (const std::uint8_t skin : {std::uint8_t{140}, std::uint8_t{205}}) {
            SCOPED_TRACE("covered " + std::to_string(covered) + " of the height, skin " + std::to_string(skin));
            TEye eye;
            eye.Rx = eye.Ry = 16;
            eye.Draw(*image);
            const int edge = static_cast<int>(std::lround(eye.Cy + eye.Ry * (1 - 2 * covered)));
            for (int y = edge; y < eye.H; ++y)
                for (int x = 0; x < eye.W; ++x) image->Pixels[y][x] = y < edge + 2 ? 70 : skin;
            const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
            ASSERT_TRUE(g.Found);
            const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
            ASSERT_TRUE(f.Found);
            EXPECT_NEAR(f.Ellipse.Cx, eye.Cx, near);
            EXPECT_NEAR(f.Ellipse.Cy, eye.Cy, near);
            EXPECT_NEAR(std::min(f.Ellipse.A, f.Ellipse.B), eye.Rx, 2 * near);
        }
}

// A lid over 45 to 60 % of the pupil's area, and three glints on the
// outline it leaves (at 200, 270 and 340 degrees): little of the outline is
// left between them, and an ellipse through it leaned on the lid's edge and
// came out up to 3.6 pixels off. A circle through what is left, judged
// against the picture round it, finds the whole pupil behind the lid.
TEST(Pupil, HeavyLidWithGlintsOnWhatItLeaves) {
    auto image = std::make_unique<TScanImage>();
    for (const double hidden : {0.45, 0.5, 0.55, 0.6})
        for (const double cx : {70.0, 71.3}) {
            SCOPED_TRACE(std::to_string(hidden) + " of the area hidden, centre x " + std::to_string(cx));
            TEye eye;
            eye.Cx = cx;
            eye.Rx = eye.Ry = 18;
            eye.Iris = 110;
            eye.Draw(*image);
            // The lid's edge at the height that hides that share of the disc
            // (by bisection: the share above height e is (a - sin 2a / 2) / pi
            // for a = acos(e / r)).
            double lo = -eye.Ry, hi = eye.Ry;
            for (int step = 0; step < 60; ++step) {
                const double e = (lo + hi) / 2, a = std::acos(e / eye.Ry);
                ((a - std::sin(2 * a) / 2) / std::numbers::pi > hidden ? lo : hi) = e;
            }
            const int edge = static_cast<int>(std::lround(eye.Cy + lo));
            for (int y = edge; y < eye.H; ++y)
                for (int x = 0; x < eye.W; ++x) image->Pixels[y][x] = y < edge + 2 ? 70 : 150;
            for (const double degrees : {200.0, 270.0, 340.0}) {
                const double gx = eye.Cx + eye.Rx * std::cos(degrees * std::numbers::pi / 180);
                const double gy = eye.Cy + eye.Ry * std::sin(degrees * std::numbers::pi / 180);
                for (int y = 0; y < eye.H; ++y)
                    for (int x = 0; x < eye.W; ++x)
                        if (std::hypot(x - gx, y - gy) <= 3.5) image->Pixels[y][x] = 255;
            }
            const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
            ASSERT_TRUE(g.Found);
            const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
            ASSERT_TRUE(f.Found);
            EXPECT_LT(std::hypot(f.Ellipse.Cx - eye.Cx, f.Ellipse.Cy - eye.Cy), 1.5);
            EXPECT_NEAR(std::max(f.Ellipse.A, f.Ellipse.B), eye.Rx, 1.5);
        }
}

// Adds noise to every pixel, evenly spread over -amplitude..amplitude
// (deterministic for the seed).
void AddNoise(TScanImage& image, int amplitude, std::uint32_t seed) {
    std::uint32_t state = 0x2545F491u * seed;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int grey = image.Pixels[y][x] + static_cast<int>(state % (2 * amplitude + 1)) - amplitude;
            image.Pixels[y][x] = static_cast<std::uint8_t>(std::clamp(grey, 0, 255));
        }
}

// The rays are sampled eight at a time in 256-bit vectors where the
// processor has them, one at a time otherwise and on the reference path;
// the fits must be the same to the last bit: a noisy pupil, one whose rays
// run out of the picture (a pupil by its corner), and one under a lid with
// glints, where the circle through what the lid leaves is judged.
TEST(Pupil, FitIsTheSameOnEveryPath) {
    auto image = std::make_unique<TScanImage>();
    struct TCase {
        const char* Name;
        double Cx, Cy;
        bool Lid;
    };
    for (const TCase& c : {TCase{"noisy", 70.3, 55.6, false}, TCase{"by the corner", 22.4, 20.7, false},
                           TCase{"under a lid", 71.3, 55, true}}) {
        SCOPED_TRACE(c.Name);
        TEye eye;
        eye.Cx = c.Cx;
        eye.Cy = c.Cy;
        eye.Rx = eye.Ry = 16;
        eye.Draw(*image);
        if (c.Lid) {
            for (int y = 57; y < eye.H; ++y)
                for (int x = 0; x < eye.W; ++x) image->Pixels[y][x] = y < 59 ? 70 : 150;
            for (const double degrees : {200.0, 270.0, 340.0})
                for (int y = 0; y < eye.H; ++y)
                    for (int x = 0; x < eye.W; ++x)
                        if (std::hypot(x - eye.Cx - eye.Rx * std::cos(degrees * std::numbers::pi / 180),
                                       y - eye.Cy - eye.Ry * std::sin(degrees * std::numbers::pi / 180)) <= 3.5)
                            image->Pixels[y][x] = 255;
        }
        AddNoise(*image, 9, 7);
        const int x = static_cast<int>(c.Cx) + 2, y = static_cast<int>(c.Cy) - 3;
        const TPupilFit wide = FitPupil(*image, x, y, 250, 15, 35);
        steps::AllowWideVectors = false;
        const TPupilFit narrow = FitPupil(*image, x, y, 250, 15, 35);
        steps::AllowWideVectors = true;
        ForceReferencePaths = true;
        const TPupilFit reference = FitPupil(*image, x, y, 250, 15, 35);
        ForceReferencePaths = false;
        ASSERT_TRUE(wide.Found);
        EXPECT_EQ(wide.Circle, c.Lid);
        for (const TPupilFit* other : {&narrow, &reference}) {
            EXPECT_EQ(other->Found, wide.Found);
            EXPECT_EQ(other->Ellipse.Cx, wide.Ellipse.Cx);
            EXPECT_EQ(other->Ellipse.Cy, wide.Ellipse.Cy);
            EXPECT_EQ(other->Ellipse.A, wide.Ellipse.A);
            EXPECT_EQ(other->Ellipse.B, wide.Ellipse.B);
            EXPECT_EQ(other->Contrast, wide.Contrast);
            EXPECT_EQ(other->Support, wide.Support);
        }
        EXPECT_LT(std::hypot(wide.Ellipse.Cx - c.Cx, wide.Ellipse.Cy - c.Cy), 1.5);
    }
}

// Noise of a dim camera, about 7 grey levels: the pupil's level and spread
// are read from a few pixels round the origin, which may all lie low or
// high; the noise must not pass for the pupil's edge.
TEST(Pupil, NoisyPictureGivesTheCentre) {
    auto image = std::make_unique<TScanImage>();
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TEye eye;
        eye.Rx = eye.Ry = 16;
        eye.Cx = 70 + 0.37 * seed;
        eye.Draw(*image);
        AddNoise(*image, 12, seed);
        const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
        ASSERT_TRUE(g.Found);
        const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
        ASSERT_TRUE(f.Found) << "contrast " << f.Contrast << ", edge points " << f.Edges;
        EXPECT_NEAR(f.Ellipse.Cx, eye.Cx, 0.5);
        EXPECT_NEAR(f.Ellipse.Cy, eye.Cy, 0.5);
        EXPECT_NEAR(f.Ellipse.A, eye.Rx, 1.0);
    }
}

// A dark, narrow iris with bright skin close beyond it: the rays read on
// past the first rise (to catch a compressed pupil's blocks) meet the skin
// and rise far more, yet the pupil's own edge must stay the outline, from
// the centre and from a point off it. The last two pupils stand out by under
// a third of the iris's grey; there the doubled threshold used to run on to
// the skin.
TEST(Pupil, DarkNarrowIrisBeforeBrightSkinKeepsThePupilsEdge) {
    auto image = std::make_unique<TScanImage>();
    for (const double ring : {1.4, 1.8, 2.3}) {
        for (const auto& [pupilGrey, iris] : {std::pair<std::uint8_t, std::uint8_t>{30, 55}, {30, 70}, {50, 73}, {45, 65}}) {
            SCOPED_TRACE("iris to " + std::to_string(ring) + " radii, greys " + std::to_string(pupilGrey) + " and " +
                         std::to_string(iris));
            image->SetSize(320, 240);
            const double cx = 160.3, cy = 118.6, r = 25;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x) {
                    const double d = std::hypot(x - cx, y - cy) / r;
                    image->Pixels[y][x] = d <= 1 ? pupilGrey : d <= ring ? iris : 215;
                }
            for (const double off : {0.0, 0.5}) {
                const TPupilFit f = FitPupil(*image, static_cast<std::int32_t>(std::lround(cx + off * r)),
                                             static_cast<std::int32_t>(std::lround(cy)), 250, 15, 35);
                ASSERT_TRUE(f.Found) << "from " << off << " radii off";
                EXPECT_NEAR(f.Ellipse.Cx, cx, 1.0);
                EXPECT_NEAR(f.Ellipse.Cy, cy, 1.0);
                EXPECT_NEAR(std::max(f.Ellipse.A, f.Ellipse.B), r, 1.5);
            }
        }
    }
}

// Heavy compression leaves a pupil of flat blocks a few grey levels apart:
// here a darker patch over half the pupil across, off its centre, in a
// pupil 7 levels brighter. The rays from inside the patch first rise at its
// edge; the step must go on to the pupil's own edge, not take the patch for
// the pupil.
TEST(Pupil, DarkerPatchInsideAPupilIsNotThePupil) {
    auto image = std::make_unique<TScanImage>();
    for (const double off : {-3.0, 2.0}) {
        SCOPED_TRACE("patch " + std::to_string(off) + " pixels off the centre");
        TEye eye;
        eye.Rx = eye.Ry = 16;
        eye.Pupil = 33;
        eye.Iris = 90;
        eye.Draw(*image);
        for (int y = 0; y < eye.H; ++y)
            for (int x = 0; x < eye.W; ++x)
                if (std::hypot(x - (eye.Cx + off), y - eye.Cy) <= 9) image->Pixels[y][x] = 26;
        const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
        ASSERT_TRUE(g.Found);
        const TPupilFit f = FitPupil(*image, static_cast<int>(eye.Cx + off), static_cast<int>(eye.Cy), 250, 15, 35);
        ASSERT_TRUE(f.Found);
        EXPECT_NEAR(f.Ellipse.Cx, eye.Cx, 0.5);
        EXPECT_NEAR(f.Ellipse.Cy, eye.Cy, 0.5);
        EXPECT_NEAR(f.Ellipse.A, eye.Rx, 1.0);
    }
}

// A bright lid over the top third of a pupil whose outline is a little
// uneven (its radius 1 pixel more or less, in five lobes), as a real one is
// after noise and compression: every ray onto the lid fails the iris test,
// and the points left lie on two thirds of the outline. An ellipse through
// those alone is free to bulge up under the lid by a third of the pupil;
// the fit must stay round and keep the true centre.
TEST(Pupil, UnevenOutlineUnderABrightLidStaysRound) {
    auto image = std::make_unique<TScanImage>();
    for (int phase = 1; phase <= 12; ++phase) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        TEye eye;
        eye.Rx = eye.Ry = 16;
        eye.Cx = 70 + 0.37 * phase;
        eye.Draw(*image);
        const int edge = static_cast<int>(std::lround(eye.Cy + eye.Ry / 3));
        for (int y = 0; y < eye.H; ++y)
            for (int x = 0; x < eye.W; ++x) {
                const double d = std::hypot(x - eye.Cx, y - eye.Cy);
                const double r = eye.Rx + std::sin(5 * std::atan2(y - eye.Cy, x - eye.Cx) + phase);
                if (y >= edge)
                    image->Pixels[y][x] = 205;
                else if (d <= 2.3 * eye.Rx)
                    image->Pixels[y][x] = d <= r ? eye.Pupil : eye.Iris;
            }
        const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
        ASSERT_TRUE(g.Found);
        const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
        ASSERT_TRUE(f.Found);
        EXPECT_NEAR(f.Ellipse.Cx, eye.Cx, 1.5);
        EXPECT_NEAR(f.Ellipse.Cy, eye.Cy, 1.5);
        EXPECT_LT(std::max(f.Ellipse.A, f.Ellipse.B), eye.Rx + 1.5);
    }
}

// A closed eye: skin with a line of dark lashes. Neither step takes the
// lashes for a pupil.
TEST(Pupil, ClosedEyeSaysNoPupil) {
    auto image = std::make_unique<TScanImage>();
    TEye eye;
    image->SetSize(eye.W, eye.H);
    for (int y = 0; y < eye.H; ++y)
        for (int x = 0; x < eye.W; ++x) {
            const bool lash = y >= 50 && y <= 62 && (x % 7 < 2) && x > 20 && x < 140;
            const bool lidLine = y >= 54 && y <= 56 && x > 20 && x < 140;
            image->Pixels[y][x] = lash || lidLine ? 90 : 210;
        }
    const TPupilGuess g = LocatePupil(*image, kSizes, 15, nullptr);
    if (g.Found) {
        const TPupilFit f = FitPupil(*image, g.Centre.X, g.Centre.Y, 250, 15, 35);
        EXPECT_FALSE(f.Found) << f.Ellipse.Cx << ", " << f.Ellipse.Cy;
    }
    // Skin alone: nothing darker than its surround at all.
    TEye none;
    none.Pupil = none.Iris = none.Skin;
    none.Draw(*image);
    EXPECT_FALSE(LocatePupil(*image, kSizes, 15, nullptr).Found);
}

// A shadow reaching in from a corner of the picture along its top or bottom
// edge, darker than the pupil (of the nose, the brow or the camera's
// holder): its core an ellipse around a point just outside the corner
// (corner bit 1: the right side, bit 2: the top), its rim fading out.
void DrawCornerShadow(TScanImage& image, int corner) {
    constexpr double Rx = 90, Ry = 65;
    constexpr std::uint8_t Grey = 5;
    const double sx = (corner & 1) ? image.Width + 4.0 : -5.0, sy = (corner & 2) ? image.Height + 4.0 : -5.0;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const double d = std::hypot((x - sx) / Rx, (y - sy) / Ry);
            const double cover = std::clamp((1.0 - d) / 0.45, 0.0, 1.0);
            std::uint8_t& px = image.Pixels[y][x];
            if (Grey < px) px = static_cast<std::uint8_t>(std::lround(px + (Grey - px) * cover));
        }
}

// A pupil of grey 55 (or a patch of another grey) on plain grey 130, away
// from the shadow's corner.
TEye EyeAwayFrom(int corner, std::uint8_t pupil = 55) {
    TEye eye;
    eye.Cx = (corner & 1) ? 55 : 105;
    eye.Cy = (corner & 2) ? 45 : 75;
    eye.Rx = eye.Ry = 10;
    eye.Skin = eye.Iris = 130;
    eye.Pupil = pupil;
    return eye;
}

// The shadow wins the search's first place; the pupil is among the next, and
// the same patch is not offered twice.
TEST(Pupil, PlacesAfterTheFirstLieOutsideIt) {
    auto image = std::make_unique<TScanImage>();
    for (const int corner : {1, 2, 3}) {
        SCOPED_TRACE("corner " + std::to_string(corner));
        const TEye eye = EyeAwayFrom(corner);
        eye.Draw(*image);
        DrawCornerShadow(*image, corner);
        TPupilGuess g[MaxGuesses];
        const int n = LocatePupils(*image, kSizes, 15, nullptr, g, MaxGuesses);
        ASSERT_GE(n, 2);
        EXPECT_GT(std::hypot(g[0].Centre.X - eye.Cx, g[0].Centre.Y - eye.Cy), 30) << "the shadow comes first";
        const TPupilGuess first = LocatePupil(*image, kSizes, 15, nullptr);
        EXPECT_EQ(first.Centre.X, g[0].Centre.X);
        EXPECT_EQ(first.Centre.Y, g[0].Centre.Y);
        EXPECT_LT(std::hypot(g[1].Centre.X - eye.Cx, g[1].Centre.Y - eye.Cy), eye.Rx / 2);
        for (int k = 1; k < n; ++k)
            EXPECT_GT(std::hypot(g[k].Centre.X - g[0].Centre.X, g[k].Centre.Y - g[0].Centre.Y), g[0].Radius);
    }
}

// ---------------------------------------------------------------------------
// The bodies through the frame run.

class PupilStepTest : public StepTest {
protected:
    void Coarse(std::int32_t least = 20, std::int32_t most = 220, std::int32_t contrast = 15) {
        Use(siHledaniZornice, {1}, {2, 3});
        Prop<TIntegerType>(0).Value = least;
        Prop<TIntegerType>(1).Value = most;
        Prop<TIntegerType>(2).Value = contrast;
    }
    void Outline(bool inPlace = false) {
        Use(siObrysZornice, {1, 3}, {inPlace ? 1 : 2, 4});
        Prop<TIntegerType>(0).Value = 250;
        Prop<TIntegerType>(1).Value = 15;
        Prop<TIntegerType>(2).Value = 35;
    }
};

TEST_F(PupilStepTest, CoarseStepWritesThePointAndTheAveragedPicture) {
    TEye eye;
    Coarse();
    eye.Draw(Pin<TScanImage>(1));
    ASSERT_EQ(CallAndCatch(), "");
    const TPointType& p = Pin<TPointType>(3);
    EXPECT_TRUE(p.Found);
    EXPECT_LT(std::hypot(p.X - eye.Cx, p.Y - eye.Cy), 6);
    // Cells of 1 pixel at 120 rows (a smallest radius of 2.4 pixels), so
    // the averaged picture is the image.
    const TScanImage& low = Pin<TScanImage>(2);
    EXPECT_EQ(low.Width, eye.W);
    EXPECT_EQ(low.Height, eye.H);
    EXPECT_EQ(low.Pixels[55][70], eye.Pupil);
    // A smallest radius of 24 pixels: cells of 12, each the mean of two of
    // its rows (0 and 6); the rest of the image is left out.
    Prop<TIntegerType>(0).Value = 200;
    TScanImage& in = Pin<TScanImage>(1);
    for (int x = 0; x < 12; ++x) in.Pixels[0][x] = in.Pixels[6][x] = static_cast<std::uint8_t>(x < 6 ? 100 : 200);
    in.Pixels[1][0] = 0;  // not read
    ASSERT_EQ(CallAndCatch(), "");
    EXPECT_EQ(low.Width, 13);
    EXPECT_EQ(low.Height, 10);
    EXPECT_EQ(low.Pixels[0][0], 150);
}

TEST_F(PupilStepTest, OutlineStepFitsDrawsAndPassesNoPupilOn) {
    TEye eye;
    Outline();
    eye.Draw(Pin<TScanImage>(1));
    TPointType& estimate = Pin<TPointType>(3);
    estimate.X = 73;
    estimate.Y = 52;
    ASSERT_EQ(CallAndCatch(), "");
    const TPointType& p = Pin<TPointType>(4);
    EXPECT_TRUE(p.Found);
    EXPECT_EQ(p.X, 70);
    EXPECT_EQ(p.Y, 55);
    // The output is the picture with the outline drawn in white.
    const TScanImage& out = Pin<TScanImage>(2);
    EXPECT_EQ(out.Width, eye.W);
    EXPECT_EQ(out.Pixels[55][70], eye.Pupil);
    EXPECT_EQ(out.Pixels[55][70 + 12], 255);
    EXPECT_EQ(Pin<TScanImage>(1).Pixels[55][70 + 12], eye.Pupil);

    // An estimate that says "no pupil": the picture is handed on, the point says it too.
    estimate.Found = false;
    FillPattern(Pin<TScanImage>(2), 3);
    ASSERT_EQ(CallAndCatch(), "");
    EXPECT_FALSE(p.Found);
    EXPECT_EQ(out.Pixels[55][70 + 12], eye.Pupil);

    // In place the picture is left as it was, so that a re-run fits it again.
    Outline(true);
    eye.Draw(Pin<TScanImage>(1));
    Pin<TPointType>(3).X = 73;
    Pin<TPointType>(3).Y = 52;
    ASSERT_EQ(CallAndCatch(), "");
    EXPECT_TRUE(Pin<TPointType>(4).Found);
    EXPECT_EQ(Pin<TScanImage>(1).Pixels[55][70 + 12], eye.Pupil);
}

// A corner shadow darker than the pupil takes the coarse step's point; the
// outline step finds the pupil all the same. Without a pupil, a shadow and a
// faint grey patch (the iris in the slit of a closing eye) or a dark round
// too small to be a pupil stay "no pupil".
TEST_F(PupilStepTest, OutlineStepFindsThePupilPastACornerShadow) {
    struct TCase {
        const char* Name;
        int Corner;
        std::uint8_t Pupil;  // grey 130: none
        bool Found;
        double Radius = 10;
    };
    const TCase cases[] = {{"pupil, shadow upper right", 3, 55, true},
                           {"pupil, shadow upper left", 2, 55, true},
                           {"shadow alone", 1, 130, false},
                           {"shadow and a faint patch", 3, 100, false},
                           // Smaller than the search's smallest pupil (2.4 pixels
                           // here): where lashes meet in the eye's corner.
                           {"shadow and a small dark round", 3, 55, false, 2.2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEye eye = EyeAwayFrom(c.Corner, c.Pupil);
        eye.Rx = eye.Ry = c.Radius;
        Coarse();
        eye.Draw(Pin<TScanImage>(1));
        DrawCornerShadow(Pin<TScanImage>(1), c.Corner);
        ASSERT_EQ(CallAndCatch(), "");
        const TPointType& coarse = Pin<TPointType>(3);
        ASSERT_TRUE(coarse.Found);
        const TPoint estimate{coarse.X, coarse.Y};
        EXPECT_GT(std::hypot(estimate.X - eye.Cx, estimate.Y - eye.Cy), 30) << "the estimate lies in the shadow";
        // The outline step on the same picture from the coarse step's point.
        Outline();
        eye.Draw(Pin<TScanImage>(1));
        DrawCornerShadow(Pin<TScanImage>(1), c.Corner);
        Pin<TPointType>(3).X = estimate.X;
        Pin<TPointType>(3).Y = estimate.Y;
        Pin<TPointType>(3).Found = true;
        ASSERT_EQ(CallAndCatch(), "");
        const TPointType& p = Pin<TPointType>(4);
        EXPECT_EQ(p.Found, c.Found) << p.X << ", " << p.Y;
        if (c.Found) {
            EXPECT_EQ(p.X, eye.Cx);
            EXPECT_EQ(p.Y, eye.Cy);
        }
    }
}

// A picture with a black band down its left side (the dark rim of a
// camera's lens), no pupil in it, and a faint dimple in the band: 6 grey
// levels below black's 8 are a large share of the surround, but next to
// nothing against the picture.
TEST_F(PupilStepTest, OutlineStepTakesNoFaintDimpleInABlackBorderForThePupil) {
    Outline();
    TScanImage& image = Pin<TScanImage>(1);
    image.SetSize(160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) image.Pixels[y][x] = std::hypot(x - 14, y - 60) <= 5 ? 2 : x < 30 ? 8 : 130;
    Pin<TPointType>(3).X = 80;
    Pin<TPointType>(3).Y = 60;
    Pin<TPointType>(3).Found = true;
    ASSERT_EQ(CallAndCatch(), "");
    const TPointType& p = Pin<TPointType>(4);
    EXPECT_FALSE(p.Found) << p.X << ", " << p.Y;
}

TEST_F(PupilStepTest, PropertiesOutsideTheirRangeAreRefused) {
    TEye eye;
    Coarse(0);
    eye.Draw(Pin<TScanImage>(1));
    EXPECT_NE(CallAndCatch().find("Vlastnost \"Nejmenší poloměr (‰)\" má hodnotu 0, musí být 1 až 1000."),
              std::string::npos);
    Coarse(30, 20);
    EXPECT_NE(CallAndCatch().find("\"Největší poloměr (‰)\" má hodnotu 20, musí být 30 až 1000."), std::string::npos);
    Coarse(20, 220, 100);
    EXPECT_NE(CallAndCatch().find("\"Nejmenší kontrast (%)\" má hodnotu 100, musí být 0 až 99."), std::string::npos);
    Outline();
    eye.Draw(Pin<TScanImage>(1));
    Prop<TIntegerType>(2).Value = 0;
    EXPECT_NE(CallAndCatch().find("\"Shoda obrysu (%)\" má hodnotu 0, musí být 1 až 100."), std::string::npos);
    // An estimate outside the image is the refining steps' range error.
    Prop<TIntegerType>(2).Value = 35;
    Pin<TPointType>(3).X = eye.W;
    EXPECT_NE(CallAndCatch().find("leží mimo snímek 160 x 120"), std::string::npos);
}

TEST_F(PupilStepTest, FastPathsEqualReferencePaths) {
    // Cells of 1, 2, 4 (psadbw), 5 and 8 (psadbw) pixels; images beyond the
    // buffer end in the range error on both paths.
    const std::pair<int, int> sizes[] = {{1, 1}, {33, 31}, {192, 192}, {400, 400}, {640, 480}, {1024, 768},
                                         {1025, 40}, {60, 769}};
    for (const auto& [w, h] : sizes) {
        test::TEyeSpec shape;
        shape.Width = std::min(w, TScanImage::MaxWidth);
        shape.Height = std::min(h, TScanImage::MaxHeight);
        shape.CenterX = shape.Width * 0.45;
        shape.CenterY = shape.Height * 0.55;
        shape.Radius = std::max(2.0, std::min(shape.Width, shape.Height) / 14.0);
        Coarse();
        test::DrawEye(Pin<TScanImage>(1), shape);
        Pin<TScanImage>(1).SetSize(w, h);
        ExpectFastEqualsReference("coarse " + std::to_string(w) + " x " + std::to_string(h));
        Outline();
        test::DrawEye(Pin<TScanImage>(1), shape);
        Pin<TScanImage>(1).SetSize(w, h);
        Pin<TPointType>(3).Found = true;
        Pin<TPointType>(3).X = static_cast<std::int32_t>(shape.CenterX) + 2;
        Pin<TPointType>(3).Y = static_cast<std::int32_t>(shape.CenterY) - 1;
        ExpectFastEqualsReference("outline " + std::to_string(w) + " x " + std::to_string(h));
    }
}

}  // namespace
}  // namespace poloha
