// The sample methods: a method file as the program itself writes it, and the
// first method finding the pupil in a short run of every condition of the
// synthetic eye, so that a change to a step or to the file cannot silently
// break what users start from.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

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
    ASSERT_EQ(engine.Methods.size(), 3u);
    EXPECT_EQ(engine.Methods[0].Name, "Spolehlivá metoda");
    EXPECT_EQ(engine.Methods[1].Name, "Rychlá metoda");
    EXPECT_EQ(engine.Methods[2].Name, "Bez odlesků");
    for (const TMetoda& m : engine.Methods) EXPECT_EQ(m.Steps.back().DefIndex, siPouzitZjistenyBod2) << m.Name;
    EXPECT_EQ(MethodsToFileText(engine.StepDefs, engine.Methods), bytes);
}

// Frames 5, 33, 61, ... of a seed used neither for choosing the methods' settings
// nor for the README's report. Where the first method holds up (at least 99 %
// of the frames within 5 px) every frame here must lie within 5 px; on the
// conditions the README names as its weak ones, the point must still lie on
// the pupil (within its radius) on all frames but one.
TEST(SampleMethods, FirstFindsThePupilInEveryCondition) {
    const std::string text = SampleFile();
    TProbedMethod method(text, 0);
    // Below 99 % in the README's report.
    const std::set<std::string> weak = {"glints", "lid", "blur", "low-light", "128x128"};
    constexpr int Frames = 6;
    for (const synth::TCondition& c : synth::Conditions()) {
        if (c.Codec != synth::TCodec::Raw) continue;  // the compressed ones: video tests
        SCOPED_TRACE(c.Name);
        const synth::TSynthEye eye(synth::OptionsOf(c, 77, 5 + 28 * Frames));
        method.StartVideo(c.Width, c.Height);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(c.Width) * c.Height), bgr(grey.size() * 3);
        int tried = 0, found = 0;
        for (int f = 5; f < 5 + 28 * Frames; f += 28) {
            const synth::TTruth t = eye.Render(f, grey.data());
            if (t.Blink) continue;
            for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
            const std::optional<TPoint> p = method.Frame(bgr.data(), static_cast<std::int32_t>(bgr.size()));
            ASSERT_TRUE(p.has_value()) << "frame " << f;
            const double d = std::hypot(p->X - t.X, p->Y - t.Y);
            ++tried;
            if (d <= t.Radius) ++found;
            if (!weak.count(c.Name)) {
                EXPECT_LE(d, 5.0) << "frame " << f << " at " << p->X << ", " << p->Y;
            }
        }
        EXPECT_GE(tried, Frames - 1);
        if (weak.count(c.Name)) {
            EXPECT_GE(found, tried - 1);
        }
    }
    EXPECT_TRUE(method.Messages().empty());
}

}  // namespace
}  // namespace poloha
