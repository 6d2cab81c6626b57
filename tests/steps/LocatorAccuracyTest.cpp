// Accuracy on synthetic eyes: the method "První fáze - tmavé okolí ASM" (first
// estimate) followed by "Hledání obrysu" (traced on the eye image itself)
// finds the pupil's centre within 2 pixels, through the frame run, from the
// grey image and from the raw frame through "Načti snímek".
#include <gtest/gtest.h>

#include <cstdlib>

#include "LocatorFixture.h"

namespace poloha {
namespace {

using namespace test;

// What a user sets: the automatic radius (a tenth of the image width) and a
// tolerance of 30 grey levels, which holds the pupil's noise (+-6 around 35)
// and stops at the iris (about 90 and brighter).
constexpr std::int32_t kTolerance = 30;

struct TEyeCase {
    int W, H;
    int Cx, Cy, R;
    std::uint32_t Seed;
};

std::string CaseName(const ::testing::TestParamInfo<TEyeCase>& info) {
    const TEyeCase& c = info.param;
    return std::to_string(c.W) + "x" + std::to_string(c.H) + "_r" + std::to_string(c.R) + "_at_" +
           std::to_string(c.Cx) + "_" + std::to_string(c.Cy);
}

std::vector<TEyeCase> EyeCases() {
    std::vector<TEyeCase> cases;
    std::uint32_t seed = 1;
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 240}}) {
        for (int r : {12, 16, 20, 25, 30, 35, 40}) {
            // The middle, and a fifth of the frame off it toward each corner.
            for (const auto& [dx, dy] : {std::pair{0, 0}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}})
                cases.push_back(TEyeCase{w, h, w / 2 + dx * w / 5 + 3, h / 2 + dy * h / 5 - 2, r, seed++});
        }
    }
    return cases;
}

void PrintTo(const TEyeCase& c, std::ostream* os) {
    *os << c.W << "x" << c.H << " centre (" << c.Cx << ", " << c.Cy << ") radius " << c.R;
}

class PupilCentre : public ::testing::TestWithParam<TEyeCase> {
protected:
    std::shared_ptr<TScanImage> Eye() const {
        const TEyeCase& c = GetParam();
        auto eye = std::make_shared<TScanImage>();
        TEyeSpec eyeSpec;
        eyeSpec.Width = c.W;
        eyeSpec.Height = c.H;
        eyeSpec.CenterX = c.Cx;
        eyeSpec.CenterY = c.Cy;
        eyeSpec.Radius = c.R;
        eyeSpec.Seed = c.Seed;
        DrawEye(*eye, eyeSpec);
        return eye;
    }

    // Pin 1 the eye image, 3 and 4 the estimate's image and point, 5 and 6
    // the traced image and the refined point; "Načti snímek" first when given.
    void UseLocators(std::vector<TStep> steps) {
        engine.Detekce.FrameWidth = GetParam().W;
        engine.Detekce.FrameHeight = GetParam().H;
        TStep first = MakeStep(engine.StepDefs, siTmaveOkoliASM, {1}, {3, 4});
        Prop<TBooleanType>(first, 1).Value = 1;
        TStep refine = MakeStep(engine.StepDefs, siHledaniObrysu, {1, 4}, {5, 6});
        Prop<TIntegerType>(refine, 0).Value = kTolerance;
        steps.push_back(first);
        steps.push_back(refine);
        UseMethod(engine, std::move(steps));
    }

    void ExpectCentreFound() {
        const TEyeCase& c = GetParam();
        ASSERT_TRUE(engine.Messages.Entries().empty()) << engine.Messages.Entries().front().Text;
        const auto& estimate = ValueAs<TPointType>(PoolValue(engine, 4));
        const auto& found = ValueAs<TPointType>(PoolValue(engine, 6));
        EXPECT_LE(std::abs(found.X - c.Cx), 2)
            << "found (" << found.X << ", " << found.Y << "), estimate (" << estimate.X << ", " << estimate.Y << ")";
        EXPECT_LE(std::abs(found.Y - c.Cy), 2)
            << "found (" << found.X << ", " << found.Y << "), estimate (" << estimate.X << ", " << estimate.Y << ")";
    }

    TCore engine;
};

TEST_P(PupilCentre, FromTheGreyImage) {
    UseLocators({});
    engine.Detekce.PinPool.resize(2);
    engine.Detekce.PinPool[1] = TPinValue{TPinType::tpTScanImage, Eye()};
    engine.SampleGrabber1Buffer(0.0, nullptr, 0);
    ExpectCentreFound();
}

TEST_P(PupilCentre, FromARaw24BitFrame) {
    // The whole method as the video source drives it: "Načti snímek" turns the
    // frame into the grey image on pin 1, in either loading mode.
    const std::vector<std::uint8_t> frame = GreyToBgr(*Eye());
    for (bool fastLoading : {false, true}) {
        SCOPED_TRACE(fastLoading ? "Rychlé načítání" : "normal loading");
        TStep load = MakeStep(engine.StepDefs, siNactiSnimek, {}, {1});
        Prop<TBooleanType>(load, 0).Value = fastLoading ? 1 : 0;
        UseLocators({load});
        engine.SampleGrabber1Buffer(0.0, frame.data(), static_cast<std::int32_t>(frame.size()));
        ExpectCentreFound();
    }
}

INSTANTIATE_TEST_SUITE_P(Eyes, PupilCentre, ::testing::ValuesIn(EyeCases()), CaseName);

}  // namespace
}  // namespace poloha
