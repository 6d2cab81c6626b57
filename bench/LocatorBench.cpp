// The first-phase and refining locators on a synthetic eye frame, each body
// called directly (as the frame run calls it) so that the figure is the
// step's own cost; compare with BM_Floor of the same run and size.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/Core.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {


// A method of the one step: pin 1 the eye, 2 the estimate (the pupil's
// centre), 3 and 4 the outputs. Automatic size and radius (or the radius
// given); tolerance 30.
class TLocatorBench {
public:
    TLocatorBench(int def, int w, int h, int radius = -1) {
        engine.Detekce.FrameWidth = w;
        engine.Detekce.FrameHeight = h;
        const bool refining = def == siHledaniObrysu || def == siZamereniKrizem || def == siObrysZornice;
        TStep step = test::MakeStep(engine.StepDefs, def,
                                    refining ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{1}, {3, 4});
        if (def == siHledaniZornice || def == siObrysZornice) {
            // The first sample method's settings.
            const int props[2][3] = {{20, 220, 15}, {250, 15, 35}};
            for (int i = 0; i < 3; ++i) test::Prop<TIntegerType>(step, i).Value = props[def == siObrysZornice][i];
        } else if (refining)
            test::Prop<TIntegerType>(step, 0).Value = 30;
        else if (radius >= 0)
            test::Prop<TIntegerType>(step, 0).Value = radius;
        else if (def != siTmaveOkoli1)
            test::Prop<TBooleanType>(step, 1).Value = 1;
        test::UseMethod(engine, {step});

        auto eye = std::make_shared<TScanImage>();
        test::TEyeSpec eyeSpec;
        eyeSpec.Width = w;
        eyeSpec.Height = h;
        eyeSpec.CenterX = w / 2 + 17;
        eyeSpec.CenterY = h / 2 - 11;
        eyeSpec.Radius = w / 20;
        test::DrawEye(*eye, eyeSpec);
        auto estimate = std::make_shared<TPointType>();
        estimate->X = w / 2 + 17;
        estimate->Y = h / 2 - 11;
        engine.Detekce.PinPool.resize(3);
        engine.Detekce.PinPool[1] = TPinValue{TPinType::tpTScanImage, eye};
        engine.Detekce.PinPool[2] = TPinValue{TPinType::tpTPoint, estimate};
        engine.CurrentMethod = 0;
        engine.CurrentStep = 0;
        body = engine.StepDefs[static_cast<std::size_t>(def)]->Body;
    }
    void Run() { body(engine.Detekce); }

    TCore engine;
    TStepBody body = nullptr;
};

void RunLocator(benchmark::State& state, int def, int radius = -1) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto bench = std::make_unique<TLocatorBench>(def, w, h, radius);
    bench->Run();  // creates the output values
    if (!bench->engine.Messages.Entries().empty()) state.SkipWithError("the step failed");
    for (auto _ : state) {
        bench->Run();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_PrumerCtvercu(benchmark::State& state) { RunLocator(state, siPrumerCtvercu); }
void BM_TmaveOkoli1(benchmark::State& state) { RunLocator(state, siTmaveOkoli1); }
void BM_TmaveOkoli2(benchmark::State& state) { RunLocator(state, siTmaveOkoli2); }
void BM_TmaveOkoliASM(benchmark::State& state) { RunLocator(state, siTmaveOkoliASM); }
// The small radius that smooths before the chord walks and the outline.
void BM_TmaveOkoliASMRadius4(benchmark::State& state) { RunLocator(state, siTmaveOkoliASM, 4); }
void BM_HledaniObrysu(benchmark::State& state) { RunLocator(state, siHledaniObrysu); }
void BM_ZamereniKrizem(benchmark::State& state) { RunLocator(state, siZamereniKrizem); }
void BM_HledaniZornice(benchmark::State& state) { RunLocator(state, siHledaniZornice); }
void BM_ObrysZornice(benchmark::State& state) { RunLocator(state, siObrysZornice); }

BENCHMARK(BM_PrumerCtvercu)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_TmaveOkoli1)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_TmaveOkoli2)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_TmaveOkoliASM)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_TmaveOkoliASMRadius4)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_HledaniObrysu)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_ZamereniKrizem)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_HledaniZornice)->Args({640, 480})->Args({1024, 768});
BENCHMARK(BM_ObrysZornice)->Args({640, 480})->Args({1024, 768});

}  // namespace
}  // namespace poloha
