// The synthetic eye video: deterministic frames whose truth matches what is
// drawn, in the engine's image coordinates, stored as a plain 24-bit AVI.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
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

TEST(SynthEye, AnEyeToldWhereToLookDrawsItsPupilThere) {
    TSynthOptions o;
    o.Width = 320;
    o.Height = 240;
    o.Seed = 4;
    const TSynthEye eye(o);
    int f = 0;
    while (eye.Truth(f).Blink) ++f;
    std::vector<std::uint8_t> g(static_cast<std::size_t>(o.Width) * o.Height);
    for (const auto& [x, y] : {std::pair{110.0, 110.0}, std::pair{205.5, 140.25}}) {
        const TTruth t = eye.RenderLookingAt(f, x, y, g.data());
        EXPECT_EQ(t.X, x);
        EXPECT_EQ(t.Y, y);
        EXPECT_EQ(t.Radius, eye.Truth(f).Radius);  // the rest of the frame is the scene's own
        EXPECT_LT(At(g, o, x, y), 90);                  // the dark pupil
        EXPECT_GT(At(g, o, x + 1.8 * t.Radius, y), 90);  // the brighter iris beside it
    }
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

// Grey statistics of one frame around its true pupil.
struct TPupilStats {
    double Inner = 0;    // mean inside half the radius, saturated glint pixels left out
    double Ring = 0;     // mean of the ring 1.3 to 1.8 radii out (the iris), bright pixels left out
    double Corner = 0;   // mean of the darkest of the four corners (a tenth of each side)
    double Mean = 0;     // of the whole frame
    double Edge = 0;     // mean grey step across the pupil's edge, over two pixels
    int Glinted = 0;     // saturated pixels within 0.6 radii of the centre
};

TPupilStats Measure(const std::vector<std::uint8_t>& g, const TSynthOptions& o, const TTruth& t) {
    TPupilStats s;
    double inner = 0, ring = 0, all = 0, edge = 0;
    int innerN = 0, ringN = 0, edgeN = 0;
    for (int y = 0; y < o.Height; ++y)
        for (int x = 0; x < o.Width; ++x) {
            const int v = g[static_cast<std::size_t>(y) * o.Width + x];
            all += v;
            const double d = std::hypot(x - t.X, y - t.Y) / t.Radius;
            if (std::abs(d - 1) * t.Radius < 0.5 && x > 0 && x + 1 < o.Width) {
                edge += std::abs(g[static_cast<std::size_t>(y) * o.Width + x + 1] -
                                 g[static_cast<std::size_t>(y) * o.Width + x - 1]);
                ++edgeN;
            }
            if (d < 0.5 && v < 250) inner += v, ++innerN;
            if (d < 0.6 && v >= 254) ++s.Glinted;
            if (d > 1.3 && d < 1.8 && v < 250) ring += v, ++ringN;
        }
    s.Inner = innerN > 0 ? inner / innerN : 255;
    s.Ring = ringN > 0 ? ring / ringN : 0;
    s.Mean = all / (static_cast<double>(o.Width) * o.Height);
    s.Edge = edgeN > 0 ? edge / edgeN : 0;
    s.Corner = 255;
    const int cw = o.Width / 10, ch = o.Height / 10;
    for (int corner = 0; corner < 4; ++corner) {
        const int x0 = corner & 1 ? o.Width - cw : 0, y0 = corner & 2 ? o.Height - ch : 0;
        double sum = 0;
        for (int y = y0; y < y0 + ch; ++y)
            for (int x = x0; x < x0 + cw; ++x) sum += g[static_cast<std::size_t>(y) * o.Width + x];
        s.Corner = std::min(s.Corner, sum / (cw * ch));
    }
    return s;
}

TEST(SynthConditions, CoverTheCamerasUsersHave) {
    const auto& all = Conditions();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().Name, "standard");
    std::set<std::string> names;
    std::set<std::pair<int, int>> sizes;
    std::set<TCodec> codecs;
    for (const TCondition& c : all) {
        EXPECT_TRUE(names.insert(c.Name).second) << c.Name;
        EXPECT_FALSE(c.Description.empty()) << c.Name;
        EXPECT_EQ(FindCondition(c.Name), &c);
        EXPECT_EQ(c.Width % 4, 0) << c.Name;  // the engine takes widths in whole 32-bit words
        sizes.insert({c.Width, c.Height});
        codecs.insert(c.Codec);
    }
    for (const auto& size : {std::pair{128, 128}, {192, 192}, {320, 240}, {640, 480}, {1024, 768}})
        EXPECT_TRUE(sizes.count(size)) << size.first << " x " << size.second;
    EXPECT_EQ(codecs, (std::set<TCodec>{TCodec::Raw, TCodec::Mjpeg, TCodec::Mpeg4}));
    EXPECT_EQ(FindCondition("no such condition"), nullptr);
}

// Each condition draws what its name promises, on every seed tried, with the
// pupil where the truth says it is.
TEST(SynthConditions, DrawWhatTheyPromise) {
    auto statsOf = [](const std::string& name, std::uint32_t seed, int frames, int step) {
        const TSynthEye eye(OptionsOf(*FindCondition(name), seed, frames));
        std::vector<std::pair<TTruth, TPupilStats>> out;
        for (int f = 0; f < frames; f += step) {
            const auto g = Frame(eye, f);
            const TTruth t = eye.Truth(f);
            if (!t.Blink) out.push_back({t, Measure(g, eye.Options(), t)});
        }
        return out;
    };
    for (std::uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto standard = statsOf("standard", seed, 40, 20);
        for (const TCondition& c : Conditions()) {
            if (c.Codec != TCodec::Raw) continue;
            SCOPED_TRACE(c.Name);
            const auto frames = statsOf(c.Name, seed, 40, 20);
            ASSERT_FALSE(frames.empty());
            double minContrast = 1e9, maxContrast = 0, maxInner = 0, minInner = 255;
            int darkCorners = 0, glinted = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const TPupilStats& s = frames[i].second;
                minContrast = std::min(minContrast, s.Ring - s.Inner);
                maxContrast = std::max(maxContrast, s.Ring - s.Inner);
                maxInner = std::max(maxInner, s.Inner);
                minInner = std::min(minInner, s.Inner);
                if (s.Corner < s.Inner) ++darkCorners;
                glinted += s.Glinted;
                if (c.Name == "blur") {
                    EXPECT_LT(s.Edge, 0.8 * standard[i].second.Edge);
                }
                if (c.Name == "low-light") {
                    EXPECT_LT(s.Mean, 0.7 * standard[i].second.Mean);
                }
            }
            // Outside the lid's condition the iris is brighter than the pupil all around.
            if (c.Name != "lid") {
                EXPECT_GT(minContrast, 8);
            }
            EXPECT_EQ(darkCorners, static_cast<int>(frames.size()));  // a border darker than the pupil
            if (c.Name == "dark-pupil") {
                EXPECT_LT(maxInner, 28);
            }
            if (c.Name == "bright-pupil") {
                EXPECT_GT(minInner, 62);
            }
            if (c.Name == "low-contrast") {
                EXPECT_LT(maxContrast, 30);
            }
            if (c.Name == "high-contrast") {
                EXPECT_GT(minContrast, 70);
            }
            if (c.Name == "glints") {
                EXPECT_GT(glinted, 0);
            }
            if (c.Name == "standard") {
                EXPECT_EQ(glinted, 0);  // glints only on the pupil's edge
            }
        }
    }
}

TEST(SynthConditions, ShadowsReachIntoTheFrame) {
    // Beyond the usual vignette, 15 % in from a corner, a shadow
    // still darker than the pupil, on every seed.
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        int darker = 0;
        const TSynthEye eye(OptionsOf(*FindCondition("shadows"), seed, 1));
        const auto g = Frame(eye, 0);
        const TTruth t = eye.Truth(0);
        const TPupilStats s = Measure(g, eye.Options(), t);
        const int w = eye.Options().Width, h = eye.Options().Height;
        for (const auto& [fx, fy] : {std::pair{0.15, 0.15}, {0.85, 0.15}, {0.15, 0.85}, {0.85, 0.85}})
            if (At(g, eye.Options(), fx * (w - 1), fy * (h - 1)) < s.Inner) ++darker;
        EXPECT_GE(darker, 1) << "seed " << seed;
    }
    const TSynthEye plain(OptionsOf(*FindCondition("standard"), 1, 1));
    const auto g = Frame(plain, 0);
    for (const auto& [fx, fy] : {std::pair{0.15, 0.15}, {0.85, 0.15}, {0.15, 0.85}, {0.85, 0.85}})
        EXPECT_GT(At(g, plain.Options(), fx * 639, fy * 479), 100);
}

TEST(SynthConditions, LidCoversUpToHalfThePupil) {
    const TSynthEye eye(OptionsOf(*FindCondition("lid"), 1, 300));
    double most = 0;
    int covered = 0;
    for (int f = 0; f < 300; f += 10) {
        const double cover = eye.LidCover(f);
        most = std::max(most, cover);
        const TTruth t = eye.Truth(f);
        if (t.Blink || cover < 0.4) continue;
        // Just above the centre lies the lid, not the dark pupil.
        const auto g = Frame(eye, f);
        if (At(g, eye.Options(), t.X, t.Y + 0.6 * t.Radius) > 90) ++covered;
    }
    EXPECT_NEAR(most, 0.5, 0.02);
    EXPECT_GT(covered, 3);
    EXPECT_EQ(TSynthEye(OptionsOf(*FindCondition("standard"), 1, 300)).LidCover(100), 0);
}

TEST(SynthConditions, OffAxisPupilsAreEllipses) {
    // The dark area of the pupil against the circle of the truth's radius.
    for (const char* name : {"standard", "off-axis"}) {
        const TSynthEye eye(OptionsOf(*FindCondition(name), 2, 40));
        double ratio = 0;
        int n = 0;
        for (int f = 0; f < 40; f += 10) {
            const TTruth t = eye.Truth(f);
            if (t.Blink) continue;
            const auto g = Frame(eye, f);
            const TPupilStats s = Measure(g, eye.Options(), t);
            int dark = 0;
            for (int y = 0; y < eye.Options().Height; ++y)
                for (int x = 0; x < eye.Options().Width; ++x)
                    if (std::hypot(x - t.X, y - t.Y) <= t.Radius + 1 &&
                        g[static_cast<std::size_t>(y) * eye.Options().Width + x] < (s.Inner + s.Ring) / 2)
                        ++dark;
            ratio += dark / (3.14159265 * t.Radius * t.Radius);
            ++n;
        }
        ratio /= n;
        if (std::string(name) == "standard")
            EXPECT_GT(ratio, 0.84);  // less the glints and the soft edge
        else
            EXPECT_LT(ratio, 0.8);
    }
}

TEST(SynthConditions, BlinksComeOftenWhereTheConditionSaysSo) {
    auto blinkFrames = [](const char* name) {
        const TSynthEye eye(OptionsOf(*FindCondition(name), 1, 300));
        int n = 0;
        for (int f = 0; f < 300; ++f) n += eye.Truth(f).Blink ? 1 : 0;
        return n;
    };
    EXPECT_GT(blinkFrames("blinks"), 2 * blinkFrames("standard"));
}

// What head-mounted and other close infrared cameras show.

// The same seed draws the same eye in every condition, a new seed another.
TEST(SynthConditions, NewConditionsRepeatForTheSameSeed) {
    for (const char* name : {"overexposed", "no-glint", "glint-row", "small-eye", "side-vignette", "motion-blur",
                             "heavy-lid"}) {
        SCOPED_TRACE(name);
        const TSynthEye a(OptionsOf(*FindCondition(name), 3, 60)), b(OptionsOf(*FindCondition(name), 3, 60)),
            c(OptionsOf(*FindCondition(name), 4, 60));
        for (int f : {0, 41}) {
            EXPECT_TRUE(Frame(a, f) == Frame(b, f)) << f;
            EXPECT_EQ(TruthLine(a.Truth(f)), TruthLine(b.Truth(f)));
            EXPECT_FALSE(Frame(a, f) == Frame(c, f)) << f;
        }
    }
}

// 4-connected blobs of the pixels at or above a grey level, within a square
// around (x, y): their pixel counts and centres.
struct TBlob {
    int Pixels = 0;
    double X = 0, Y = 0;
};
std::vector<TBlob> BlobsAbove(const std::vector<std::uint8_t>& g, const TSynthOptions& o, int level, double x,
                              double y, double reach) {
    const int x0 = std::max(0, static_cast<int>(x - reach)), x1 = std::min(o.Width - 1, static_cast<int>(x + reach));
    const int y0 = std::max(0, static_cast<int>(y - reach)), y1 = std::min(o.Height - 1, static_cast<int>(y + reach));
    std::vector<char> seen(g.size(), 0);
    std::vector<TBlob> blobs;
    for (int sy = y0; sy <= y1; ++sy)
        for (int sx = x0; sx <= x1; ++sx) {
            const std::size_t start = static_cast<std::size_t>(sy) * o.Width + sx;
            if (seen[start] || g[start] < level) continue;
            TBlob b;
            std::vector<std::pair<int, int>> todo = {{sx, sy}};
            seen[start] = 1;
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                ++b.Pixels, b.X += px, b.Y += py;
                for (const auto& [nx, ny] : {std::pair{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}}) {
                    if (nx < x0 || nx > x1 || ny < y0 || ny > y1) continue;
                    const std::size_t i = static_cast<std::size_t>(ny) * o.Width + nx;
                    if (!seen[i] && g[i] >= level) seen[i] = 1, todo.push_back({nx, ny});
                }
            }
            b.X /= b.Pixels, b.Y /= b.Pixels;
            blobs.push_back(b);
        }
    return blobs;
}

// The brightest thing in the picture is the skin below the eye, saturated
// over a wide patch, not a glint: the glints stay below full scale, and the
// saturated patch is hundreds of times larger than all of them.
TEST(SynthConditions, OverexposedSkinOutshinesEveryGlint) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const TSynthEye eye(OptionsOf(*FindCondition("overexposed"), seed, 100));
        const TSynthOptions& o = eye.Options();
        for (int f = 0; f < 100; f += 33) {
            const TTruth t = eye.Truth(f);
            if (t.Blink) continue;
            SCOPED_TRACE("seed " + std::to_string(seed) + " frame " + std::to_string(f));
            const auto g = Frame(eye, f);
            const auto glints = BlobsAbove(g, o, 180, t.X, t.Y, 1.5 * t.Radius);
            ASSERT_FALSE(glints.empty());  // the glints are there
            int glinted = 0, brightest = 0;
            for (const TBlob& b : glints) glinted += b.Pixels;
            for (int y = static_cast<int>(t.Y - 1.5 * t.Radius); y <= t.Y + 1.5 * t.Radius; ++y)
                for (int x = static_cast<int>(t.X - 1.5 * t.Radius); x <= t.X + 1.5 * t.Radius; ++x)
                    brightest = std::max<int>(brightest, g[static_cast<std::size_t>(y) * o.Width + x]);
            EXPECT_LT(brightest, 255);
            int saturated = 0, belowThePupil = 0;
            double nearest = 1e9;
            for (int y = 0; y < o.Height; ++y)
                for (int x = 0; x < o.Width; ++x)
                    if (g[static_cast<std::size_t>(y) * o.Width + x] == 255) {
                        ++saturated;
                        if (y < t.Y) ++belowThePupil;
                        nearest = std::min(nearest, std::hypot(x - t.X, y - t.Y));
                    }
            EXPECT_GT(saturated, o.Width * o.Height / 8);
            EXPECT_GT(saturated, 200 * glinted);
            // The lower lid and the cheek (and beside the eye's corners).
            EXPECT_GT(belowThePupil, 0.95 * saturated);
            EXPECT_GT(nearest, 2 * t.Radius);
        }
    }
}

TEST(SynthConditions, NoGlintMeansNothingBright) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const TSynthEye eye(OptionsOf(*FindCondition("no-glint"), seed, 60));
        for (int f = 0; f < 60; f += 20) {
            const auto g = Frame(eye, f);
            EXPECT_LT(*std::max_element(g.begin(), g.end()), 230) << "seed " << seed << " frame " << f;
        }
    }
    const TSynthEye standard(OptionsOf(*FindCondition("standard"), 1, 1));
    const auto g = Frame(standard, 0);
    EXPECT_EQ(*std::max_element(g.begin(), g.end()), 255);
}

// Three to six saturated glints whose centres lie on one straight line, at
// least one of them on the pupil.
TEST(SynthConditions, GlintRowLiesOnAStraightLine) {
    std::set<std::size_t> counts;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const TSynthEye eye(OptionsOf(*FindCondition("glint-row"), seed, 60));
        for (int f = 0; f < 60; f += 30) {
            const TTruth t = eye.Truth(f);
            if (t.Blink) continue;
            SCOPED_TRACE("seed " + std::to_string(seed) + " frame " + std::to_string(f));
            const auto blobs = BlobsAbove(Frame(eye, f), eye.Options(), 254, t.X, t.Y, 3 * t.Radius);
            ASSERT_GE(blobs.size(), 3u);
            ASSERT_LE(blobs.size(), 6u);
            counts.insert(blobs.size());
            // The line through the centres (principal axis) and the farthest centre from it.
            double mx = 0, my = 0, sxx = 0, sxy = 0, syy = 0;
            for (const TBlob& b : blobs) mx += b.X / blobs.size(), my += b.Y / blobs.size();
            for (const TBlob& b : blobs)
                sxx += (b.X - mx) * (b.X - mx), sxy += (b.X - mx) * (b.Y - my), syy += (b.Y - my) * (b.Y - my);
            const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
            double off = 0, onPupil = 0;
            for (const TBlob& b : blobs) {
                off = std::max(off, std::abs(-(b.X - mx) * std::sin(angle) + (b.Y - my) * std::cos(angle)));
                if (std::hypot(b.X - t.X, b.Y - t.Y) < t.Radius) ++onPupil;
            }
            EXPECT_LT(off, 1.0);
            EXPECT_GE(onPupil, 1);
        }
    }
    EXPECT_GE(counts.size(), 2u);  // rows of different lengths
}

// The pupil is 5 to 8 % of the frame's width across, and the eye rests well
// off the frame's middle.
TEST(SynthConditions, SmallEyeRestsOffCentre) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TSynthEye eye(OptionsOf(*FindCondition("small-eye"), seed, 300));
        const TSynthOptions& o = eye.Options();
        double least = 1, most = 0, meanX = 0, meanY = 0;
        for (int f = 0; f < o.Frames; ++f) {
            const TTruth t = eye.Truth(f);
            least = std::min(least, 2 * t.Radius / o.Width), most = std::max(most, 2 * t.Radius / o.Width);
            meanX += t.X / o.Frames, meanY += t.Y / o.Frames;
        }
        EXPECT_GE(least, 0.05);
        EXPECT_LE(most, 0.08);
        EXPECT_LT(least, 0.055);  // the whole range is used
        EXPECT_GT(most, 0.075);
        EXPECT_GT(std::abs(meanX - o.Width / 2.0), 0.12 * o.Width);
        EXPECT_GT(std::abs(meanY - o.Height / 2.0), 0.1 * o.Height);
    }
    // The standard eye's pupil is larger: 6 to 9 % of 640 pixels.
    const TSynthEye standard(OptionsOf(*FindCondition("standard"), 1, 300));
    double most = 0;
    for (int f = 0; f < 300; ++f) most = std::max(most, 2 * standard.Truth(f).Radius / 640);
    EXPECT_GT(most, 0.085);
}

// Bands 12 to 18 % in from each side of the frame (inside the border
// vignette): the one on the shaded side is far darker than the others.
TEST(SynthConditions, SideVignetteDarkensOneSide) {
    auto bands = [](const std::vector<std::uint8_t>& g, const TSynthOptions& o) {
        std::vector<double> mean(4, 0.0);
        std::vector<int> n(4, 0);
        for (int y = 0; y < o.Height; ++y)
            for (int x = 0; x < o.Width; ++x) {
                const double fx = static_cast<double>(x) / o.Width, fy = static_cast<double>(y) / o.Height;
                const int v = g[static_cast<std::size_t>(y) * o.Width + x];
                const bool inner = fx > 0.12 && fx < 0.88 && fy > 0.12 && fy < 0.88;
                if (!inner) continue;
                if (fx < 0.18) mean[0] += v, ++n[0];
                if (fx > 0.82) mean[1] += v, ++n[1];
                if (fy < 0.18) mean[2] += v, ++n[2];
                if (fy > 0.82) mean[3] += v, ++n[3];
            }
        for (int i = 0; i < 4; ++i) mean[i] /= n[i];
        std::sort(mean.begin(), mean.end());
        return mean;
    };
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const TSynthEye eye(OptionsOf(*FindCondition("side-vignette"), seed, 1));
        const auto m = bands(Frame(eye, 0), eye.Options());
        const TPupilStats s = Measure(Frame(eye, 0), eye.Options(), eye.Truth(0));
        SCOPED_TRACE("seed " + std::to_string(seed));
        EXPECT_LT(m[0], 0.45 * m[3]);
        EXPECT_LT(m[0], s.Ring);      // darker than the iris
        EXPECT_GT(m[1], 1.8 * m[0]);  // one side only
    }
    const TSynthEye standard(OptionsOf(*FindCondition("standard"), 1, 1));
    const auto m = bands(Frame(standard, 0), standard.Options());
    EXPECT_GT(m[0], 0.8 * m[3]);
}

TEST(SynthConditions, LossyHeadMountedIsHeavilyCompressed) {
    // MPEG-4 at its coarsest quantiser with few key frames (what the file
    // holds is measured where GStreamer encodes it, in the video tests).
    const TCondition* lossy = FindCondition("192x192-lossy");
    ASSERT_NE(lossy, nullptr);
    EXPECT_EQ(lossy->Width, 192);
    EXPECT_EQ(lossy->Height, 192);
    EXPECT_EQ(lossy->Codec, TCodec::Mpeg4);
    EXPECT_EQ(lossy->Quantiser, 31);
    EXPECT_EQ(FindCondition("mpeg4")->Quantiser, 0);
}

// Saccades: most frames still, a few fast. The truth is the mean of the
// pupil's places during the exposure, and the picture shows the pupil smeared
// over exactly those places: dark at both ends of the path, the iris just
// beyond them and just beside the path (the edge across the motion stays
// sharp).
TEST(SynthConditions, MotionBlurSmearsThePupilOverItsPath) {
    // Without glints, whose streaks would cross the lines looked at.
    TSynthOptions glintless = OptionsOf(*FindCondition("motion-blur"), 2, 150);
    glintless.Scene.Glints = {0, 0};
    const TSynthEye eye(glintless);
    const TSynthOptions& o = eye.Options();
    // Midway between the pupil's grey and the iris's, from a still frame.
    const TPupilStats levels = Measure(Frame(eye, 0), o, eye.Truth(0));
    ASSERT_EQ(eye.Exposure(0).size(), 1u);
    const double mid = (levels.Inner + levels.Ring) / 2;
    int still = 0, fast = 0;
    for (int f = 0; f < o.Frames; ++f) {
        const TTruth t = eye.Truth(f);
        const std::vector<TTruth> places = eye.Exposure(f);
        ASSERT_FALSE(places.empty());
        double mx = 0, my = 0;
        for (const TTruth& p : places) mx += p.X / places.size(), my += p.Y / places.size();
        EXPECT_NEAR(t.X, mx, 1e-9);
        EXPECT_NEAR(t.Y, my, 1e-9);
        const TTruth &first = places.front(), &last = places.back();
        const double path = std::hypot(last.X - first.X, last.Y - first.Y);
        if (places.size() == 1) ++still;
        // Paths shorter than the pupil's width, so that both ends stay covered
        // for at least half the exposure.
        if (path < 0.6 * t.Radius || path > 1.6 * t.Radius || t.Blink || fast >= 6) continue;
        ++fast;
        SCOPED_TRACE("frame " + std::to_string(f));
        const auto g = Frame(eye, f);
        const double ux = (last.X - first.X) / path, uy = (last.Y - first.Y) / path;
        auto grey = [&](double x, double y) {  // a 3 x 3 mean against the noise
            double sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += At(g, o, x + dx, y + dy);
            return sum / 9;
        };
        EXPECT_LT(grey(first.X, first.Y), mid);
        EXPECT_LT(grey(last.X, last.Y), mid);
        EXPECT_GT(grey(first.X - (first.Radius + 5) * ux, first.Y - (first.Radius + 5) * uy), mid);
        EXPECT_GT(grey(last.X + (last.Radius + 5) * ux, last.Y + (last.Radius + 5) * uy), mid);
        for (double side : {-1.0, 1.0}) {
            EXPECT_LT(grey(t.X - side * (t.Radius - 4) * uy, t.Y + side * (t.Radius - 4) * ux), mid);
            EXPECT_GT(grey(t.X - side * (t.Radius + 4) * uy, t.Y + side * (t.Radius + 4) * ux), mid);
        }
    }
    EXPECT_GT(still, o.Frames / 2);
    EXPECT_GE(fast, 4);
}

// Outside blinks the upper lid hides 30 to 60 % of the pupil, as the picture
// shows it; the truth is still the whole pupil's centre, below the visible
// part's.
TEST(SynthConditions, HeavyLidHidesThirtyToSixtyPercent) {
    const TSynthEye eye(OptionsOf(*FindCondition("heavy-lid"), 1, 300));
    const TSynthOptions& o = eye.Options();
    double least = 1, most = 0;
    int measured = 0;
    for (int f = 0; f < o.Frames; f += 12) {
        const TTruth t = eye.Truth(f);
        const double area = eye.LidArea(f);
        least = std::min(least, area), most = std::max(most, area);
        if (t.Blink) continue;
        SCOPED_TRACE("frame " + std::to_string(f));
        // Inside the pupil's edge: the lid (its margin 75, skin brighter)
        // against the pupil (grey 25 to 55, noise 7, shading 4).
        const auto g = Frame(eye, f);
        int hidden = 0, all = 0;
        double visibleY = 0;
        for (int y = static_cast<int>(t.Y - t.Radius); y <= t.Y + t.Radius; ++y)
            for (int x = static_cast<int>(t.X - t.Radius); x <= t.X + t.Radius; ++x) {
                if (std::hypot(x - t.X, y - t.Y) > t.Radius - 1.5) continue;
                const int v = g[static_cast<std::size_t>(y) * o.Width + x];
                if (v >= 250) continue;  // a glint
                ++all;
                if (v > 67)
                    ++hidden;
                else
                    visibleY += y;
            }
        EXPECT_NEAR(static_cast<double>(hidden) / all, area, 0.06);
        EXPECT_LT(visibleY / (all - hidden), t.Y - 0.2 * t.Radius);
        ++measured;
    }
    EXPECT_GT(measured, 15);
    EXPECT_GE(least, 0.3);
    EXPECT_LE(most, 0.6);
    EXPECT_LT(least, 0.33);
    EXPECT_GT(most, 0.57);
    EXPECT_EQ(TSynthEye(OptionsOf(*FindCondition("lid"), 1, 300)).LidArea(100), 0);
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
