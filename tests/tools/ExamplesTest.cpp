// The sample methods: a method file as the program itself writes it, and the
// first method finding the pupil in a short run of every condition of the
// synthetic eye, so that a change to a step or to the file cannot silently
// break what users start from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app/Core.h"
#include "engine/MethodFile.h"
#include "tools/EyeProbe.h"
#include "tools/SynthEye.h"

namespace poloha {
namespace {

std::string SampleFile() {
    std::ifstream in(POLOHA_EXAMPLES "/Options.cfg", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SampleMethods, ReadAndWriteBackByteForByte) {
    const std::string bytes = SampleFile();
    ASSERT_FALSE(bytes.empty());
    TCore engine;
    ParseMethodFileText(bytes, engine.StepDefs, engine.Methods);
    ASSERT_EQ(engine.Methods.size(), 4u);
    EXPECT_EQ(engine.Methods[0].Name, "Spolehlivá metoda");
    EXPECT_EQ(engine.Methods[1].Name, "Náhled obrysu");
    EXPECT_EQ(engine.Methods[2].Name, "Rychlá metoda");
    EXPECT_EQ(engine.Methods[3].Name, "Nejrychlejší metoda");
    for (const TMetoda& m : engine.Methods) EXPECT_EQ(m.Steps.back().DefIndex, siPouzitZjistenyBod2) << m.Name;
    // The first method is the pupil steps; a method other than the first
    // draws the histogram, so that its window shows something.
    EXPECT_EQ(engine.Methods[0].Steps.at(1).DefIndex, siHledaniZornice);
    EXPECT_EQ(engine.Methods[0].Steps.at(2).DefIndex, siObrysZornice);
    const auto& preview = engine.Methods[1].Steps;
    EXPECT_TRUE(std::any_of(preview.begin(), preview.end(), [](const TStep& s) { return s.DefIndex == siHistogram; }));
    EXPECT_EQ(MethodsToFileText(engine.StepDefs, engine.Methods), bytes);
}

// Frames 5, 33, 61, ... of a seed used neither for choosing the methods'
// settings nor for the README's report: the distance of each frame's eye point
// from the true pupil centre, and the pupil's radius (frames within a blink
// left out).
struct TFound {
    double Distance, Radius;
    int Frame;
    TPoint At;
};
constexpr int Frames = 6;

std::vector<TFound> RunCondition(TProbedMethod& method, const synth::TCondition& c) {
    const synth::TSynthEye eye(synth::OptionsOf(c, 77, 5 + 28 * Frames));
    method.StartVideo(c.Width, c.Height);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(c.Width) * c.Height), bgr(grey.size() * 3);
    std::vector<TFound> found;
    for (int f = 5; f < 5 + 28 * Frames; f += 28) {
        const synth::TTruth t = eye.Render(f, grey.data());
        if (t.Blink) continue;
        for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
        const std::optional<TPoint> p = method.Frame(bgr.data(), static_cast<std::int32_t>(bgr.size()));
        // A frame without an eye point ("no pupil") counts as infinitely far.
        found.push_back({p ? std::hypot(p->X - t.X, p->Y - t.Y) : 1e9, t.Radius, f, p.value_or(TPoint{-1, -1})});
    }
    EXPECT_GE(found.size(), static_cast<std::size_t>(Frames - 1));
    return found;
}

// Where the first method holds up (at least 99 % of the frames within 5 px
// in the report) every point it gives lies within 5 px, and at most a third
// of the frames say "no pupil"; on the conditions the report names as its
// weak ones, a frame must either say "no pupil" or give a point on the pupil
// (within its radius), never one elsewhere.
TEST(SampleMethods, FirstFindsThePupilInEveryCondition) {
    TProbedMethod method(SampleFile(), 0);
    // Below 99 % in the report.
    const std::set<std::string> weak = {"lid", "low-light", "heavy-lid"};
    for (const synth::TCondition& c : synth::Conditions()) {
        if (c.Codec != synth::TCodec::Raw) continue;  // the compressed ones: video tests
        SCOPED_TRACE(c.Name);
        const std::vector<TFound> found = RunCondition(method, c);
        const bool strong = weak.count(c.Name) == 0;
        int without = 0;
        for (const TFound& f : found) {
            if (f.Distance >= 1e9) {
                ++without;
                continue;
            }
            EXPECT_LE(f.Distance, strong ? 5.0 : f.Radius) << "frame " << f.Frame << " at " << f.At.X << ", " << f.At.Y;
        }
        if (strong) {
            EXPECT_LE(3 * without, static_cast<int>(found.size()));
        }
    }
    EXPECT_TRUE(method.Messages().empty());
}

// In a blink the first method says "no pupil" or gives a point on the
// pupil, never one elsewhere: with the pupil hidden, what is left dark (the
// slit, the lashes) must not pass for it. Seeds 1 and 2 of the plain
// condition each have a blink frame where such a point once lay 50 px off;
// in seed 202 of "low-contrast" (a video of 100 frames) a dark fold under
// the closed lids, one of the search's lower places, once gave a point 48
// px off (frame 61); in seed 402 of the plain condition and of "low-light"
// (200 frames) the slit, read on the calm threshold, leaned on the lid 49
// px off or gave a small round between the lashes 55 px off (frame 45).
TEST(SampleMethods, FirstGivesNoPointOffThePupilInABlink) {
    TProbedMethod method(SampleFile(), 0);
    const struct {
        const char* Condition;
        std::uint32_t Seed;
        int Frames, LeastBlinks;
    } cases[] = {{"standard", 1, 300, 10}, {"standard", 2, 300, 10}, {"low-contrast", 202, 100, 5}, {"standard", 402, 200, 10},
                 {"low-light", 402, 200, 10}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Condition) + " seed " + std::to_string(k.Seed));
        const synth::TCondition* c = synth::FindCondition(k.Condition);
        ASSERT_NE(c, nullptr);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(c->Width) * c->Height), bgr(grey.size() * 3);
        const synth::TSynthEye eye(synth::OptionsOf(*c, k.Seed, k.Frames));
        method.StartVideo(c->Width, c->Height);
        int blinks = 0;
        for (int f = 0; f < k.Frames; ++f) {
            if (!eye.Truth(f).Blink) continue;
            ++blinks;
            const synth::TTruth t = eye.Render(f, grey.data());
            for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
            const std::optional<TPoint> p = method.Frame(bgr.data(), static_cast<std::int32_t>(bgr.size()));
            if (p) {
                EXPECT_LE(std::hypot(p->X - t.X, p->Y - t.Y), t.Radius)
                    << "frame " << f << " at " << p->X << ", " << p->Y;
            }
        }
        EXPECT_GE(blinks, k.LeastBlinks);
    }
}

// The hardest seeds of four conditions, every other frame outside blinks:
// - "heavy-lid" 4, 5, 7 and 8: a lid over half the pupil and more, with a row
//   of glints in what is left; what the lid leaves is too little of the
//   outline for an ellipse of its own, and the rays that stop at the lid's
//   edge must count for it (the first method once found under a third).
//   The lid's margin wavers by a pixel and bows a little, and must still
//   pass for its straight edge (once 127 and 130 of 141 frames on 5 and 7).
//   On 8 the second round, from a centre at the lid's edge, found only
//   what the lid leaves; the first fit must then stand (once 132 of 140);
// - "low-light" 4: a dim pupil in noise, where just over a quarter of the
//   rays rise by noise and doubling the threshold ran past the pupil's edge
//   (once 92 %);
// - "motion-blur" 5: a smeared edge runs on into the sclera, and its rays
//   pass for glints; those whose edge lies on the ellipse count for it
//   (once 136 of these 141 frames);
// - "heavy-lid" 602 and 603, "lid" 604: a lid at the pupil's middle or
//   lower, with glints on what it leaves; the ellipse through that leaned
//   on the lid's edge and bulged under it or shrank to the visible part,
//   and a circle through it, judged against the picture round it, must
//   take its place (once 126 of 140, 130 and 132 of 141).
TEST(SampleMethods, FirstFindsThePupilOnTheHardestSeeds) {
    const struct {
        const char* Condition;
        std::uint32_t Seed;
        double Least;  // % of the frames within 5 px
    } cases[] = {{"heavy-lid", 4, 85},  {"heavy-lid", 5, 94},     {"heavy-lid", 7, 94},
                 {"heavy-lid", 8, 97},  {"low-light", 4, 97},     {"motion-blur", 5, 97.5},
                 {"heavy-lid", 602, 95}, {"heavy-lid", 603, 99}, {"lid", 604, 99}};
    TProbedMethod method(SampleFile(), 0);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Condition) + " seed " + std::to_string(k.Seed));
        const synth::TCondition* c = synth::FindCondition(k.Condition);
        ASSERT_NE(c, nullptr);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(c->Width) * c->Height), bgr(grey.size() * 3);
        const synth::TSynthEye eye(synth::OptionsOf(*c, k.Seed, 300));
        method.StartVideo(c->Width, c->Height);
        int frames = 0, within = 0;
        for (int f = 0; f < 300; f += 2) {
            if (eye.Truth(f).Blink) continue;
            const synth::TTruth t = eye.Render(f, grey.data());
            for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
            const std::optional<TPoint> p = method.Frame(bgr.data(), static_cast<std::int32_t>(bgr.size()));
            ++frames;
            within += p && std::hypot(p->X - t.X, p->Y - t.Y) <= 5;
        }
        EXPECT_GE(within * 100, k.Least * frames) << within << " of " << frames;
    }
}

// Stretches of three seeds where every frame outside blinks must be within
// 5 px:
// - "glint-row" seed 201 (a video of 100 frames), frames 30 to 59: where the
//   centre found lies on the row of glints, the second round's rays start in
//   the glare, its threshold runs away and a fit on a few stray edges came
//   out 6 and 12 px off (frames 38 and 51); the first round's fit, on about
//   twice the rays, must stand;
// - "low-light" seed 4, frames 15 to 59: a dim pupil in noise whose samples
//   spread so widely that the first threshold is already over half its
//   contrast, and most rays onto the iris count as small. Doubling the
//   threshold ran past the pupil's edge until too few rays rose, and frames
//   21, 35 and 54 said "no pupil"; the first round must fall back on the
//   threshold the pupil stood out by;
// - "shadows" seed 402 (200 frames), frames 60 to 94: a dark corner as large
//   as a fifth of the frame wins the search's first place, and the search's
//   next places were kept out of its whole surround, the pupil beside it
//   too: 18 of these frames said "no pupil".
TEST(SampleMethods, FirstFindsThePupilInEveryFrameOfTheseStretches) {
    const struct {
        const char* Condition;
        std::uint32_t Seed;
        int VideoFrames, From, To;
    } cases[] = {{"glint-row", 201, 100, 30, 60}, {"low-light", 4, 300, 15, 60}, {"shadows", 402, 200, 60, 95}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Condition) + " seed " + std::to_string(k.Seed));
        const synth::TCondition* c = synth::FindCondition(k.Condition);
        ASSERT_NE(c, nullptr);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(c->Width) * c->Height), bgr(grey.size() * 3);
        const synth::TSynthEye eye(synth::OptionsOf(*c, k.Seed, k.VideoFrames));
        TProbedMethod method(SampleFile(), 0);
        method.StartVideo(c->Width, c->Height);
        for (int f = k.From; f < k.To; ++f) {
            const synth::TTruth t = eye.Render(f, grey.data());
            if (t.Blink) continue;
            for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
            const std::optional<TPoint> p = method.Frame(bgr.data(), static_cast<std::int32_t>(bgr.size()));
            ASSERT_TRUE(p) << "frame " << f;
            EXPECT_LE(std::hypot(p->X - t.X, p->Y - t.Y), 5) << "frame " << f << " at " << p->X << ", " << p->Y;
        }
    }
}

// The faster methods on the conditions the README states for them: every
// frame within 5 px.
TEST(SampleMethods, FasterOnesFindThePupilOnTheirConditions) {
    const struct {
        int Index;
        std::vector<const char*> Conditions;
    } methods[] = {
        {2, {"standard", "dark-pupil", "high-contrast", "shadows", "lashes", "blinks", "off-axis", "320x240"}},
        {3, {"standard", "dark-pupil", "high-contrast", "shadows", "lashes", "blinks", "off-axis", "1024x768"}},
    };
    for (const auto& m : methods) {
        TProbedMethod method(SampleFile(), m.Index);
        for (const char* name : m.Conditions) {
            SCOPED_TRACE(std::to_string(m.Index) + " " + name);
            const synth::TCondition* c = synth::FindCondition(name);
            ASSERT_NE(c, nullptr);
            for (const TFound& f : RunCondition(method, *c))
                EXPECT_LE(f.Distance, 5.0) << "frame " << f.Frame << " at " << f.At.X << ", " << f.At.Y;
        }
        EXPECT_TRUE(method.Messages().empty());
    }
}

}  // namespace
}  // namespace poloha
