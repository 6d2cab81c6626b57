// The acquisition, filter and other locator steps, each run as a one-step
// method through the frame run on synthetic eye frames, at 640 x 480 and
// 1024 x 768. Compare with BM_Floor of the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/Core.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {


// An engine running one step whose image inputs (pins 1, 2, ...) hold eyes of
// the given size; outputs go to pins 10, 11, ...
class TOneStep {
public:
    // Installs a method with this single step and fills its image inputs. The pin number is also
    // the index into PinPool, so input i lies at index 1 + i. Outputs start at 10, which keeps
    // them clear of the inputs as long as there are fewer than ten.
    TOneStep(int def, int inputs, int outputs, int w, int h) {
        std::vector<std::int32_t> in, out;
        for (int i = 0; i < inputs; ++i) in.push_back(1 + i);
        for (int i = 0; i < outputs; ++i) out.push_back(10 + i);
        test::UseMethod(engine, {test::MakeStep(engine.StepDefs, def, in, out)});
        engine.Detekce.FrameWidth = w;
        engine.Detekce.FrameHeight = h;
        for (int i = 0; i < inputs; ++i) {
            // Inputs of another type get no value here.
            if (engine.StepDefs[def]->InputTypes[i] != TPinType::tpTScanImage) continue;
            auto& pool = engine.Detekce.PinPool;
            // Index 1 + i needs a size of at least 2 + i. The pool only grows, so entries already
            // there are kept.
            if (pool.size() <= static_cast<std::size_t>(2 + i)) pool.resize(static_cast<std::size_t>(2 + i));
            pool[static_cast<std::size_t>(1 + i)] = TPinValue{TPinType::tpTScanImage, std::make_shared<TScanImage>()};
            test::TEyeSpec eyeSpec;
            eyeSpec.Width = w;
            eyeSpec.Height = h;
            // Each further input has its eye a tenth of the width to the right: at 640 the centres
            // are 288 and 352. With the seed differing as well, a step that compares two images
            // gets two different ones.
            eyeSpec.CenterX = w * (0.45 + 0.1 * i);
            eyeSpec.CenterY = h * 0.5;
            // The radius follows the height: 30 at 480 and 48 at 768.
            eyeSpec.Radius = h / 16.0;
            eyeSpec.Seed = static_cast<std::uint32_t>(1 + i);
            test::DrawEye(static_cast<TScanImage&>(*pool[static_cast<std::size_t>(1 + i)].Value), eyeSpec);
        }
    }
    template <class T>
    T& Prop(int i) {
        // A reference into the installed step itself, so a value written through it before Measure
        // applies to the trial run and to the timed runs.
        return test::Prop<T>(engine.Methods.front().Steps.front(), i);
    }
    // Runs the step over and over; a step that fails is not measured.
    void Measure(benchmark::State& state, const std::uint8_t* frame = nullptr, std::int32_t length = 0) {
        // One untimed run first: it brings out a failure as a message and keeps first-use costs
        // out of the loop. Steps that take their input from pins leave the frame null with length
        // 0.
        engine.SampleGrabber1Buffer(0, frame, length);
        if (!engine.Messages.Entries().empty()) {
            state.SkipWithError(engine.Messages.Entries().front().Text.c_str());
            return;
        }
        for (auto _ : state) {
            engine.SampleGrabber1Buffer(0, frame, length);
            // Makes the compiler treat memory as read and changed here, so that writes to the
            // outputs are not optimised away.
            benchmark::ClobberMemory();
        }
        // Items are pixels, 307200 per iteration at 640 x 480, so the rates of the two frame sizes
        // can be compared directly.
        state.SetItemsProcessed(state.iterations() * engine.Detekce.FrameWidth * engine.Detekce.FrameHeight);
    }
    TCore engine;
};

// range(0) and range(1) are the two numbers of the Args pair, width first.
int W(const benchmark::State& s) { return static_cast<int>(s.range(0)); }
int H(const benchmark::State& s) { return static_cast<int>(s.range(1)); }

// This step has no input pin: its image comes as a raw BGR frame through Measure. The frame vector
// must live until Measure returns, since only its pointer is passed.
void NactiSnimek(benchmark::State& state, bool fast) {
    TOneStep step(siNactiSnimek, 0, 1, W(state), H(state));
    step.Prop<TBooleanType>(0).Value = fast ? 1 : 0;
    auto eye = std::make_unique<TScanImage>();
    test::TEyeSpec eyeSpec;
    eyeSpec.Width = W(state);
    eyeSpec.Height = H(state);
    test::DrawEye(*eye, eyeSpec);
    const std::vector<std::uint8_t> frame = test::GreyToBgr(*eye);
    step.Measure(state, frame.data(), static_cast<std::int32_t>(frame.size()));
}
void BM_NactiSnimekFast(benchmark::State& state) { NactiSnimek(state, true); }
void BM_NactiSnimekNormal(benchmark::State& state) { NactiSnimek(state, false); }

void BM_ProhoditSnimky(benchmark::State& state) {
    TOneStep step(siProhoditSnimky, 1, 1, W(state), H(state));
    step.Measure(state);
}

void BM_RozdilSnimku(benchmark::State& state) {
    TOneStep step(siRozdilSnimku, 2, 1, W(state), H(state));
    step.Measure(state);
}

// The factor 1.7 and the offset -40 are set in both cases, so the automatic flag is the only
// difference between the two benchmarks.
void ZmenaJasu(benchmark::State& state, bool automatic) {
    TOneStep step(siZmenaJasuAKontrastu, 1, 1, W(state), H(state));
    step.Prop<TRealType>(0).Value = 1.7;
    step.Prop<TIntegerType>(1).Value = -40;
    step.Prop<TBooleanType>(2).Value = automatic ? 1 : 0;
    step.Measure(state);
}
void BM_ZmenaJasuAuto(benchmark::State& state) { ZmenaJasu(state, true); }
void BM_ZmenaJasuManual(benchmark::State& state) { ZmenaJasu(state, false); }

void BM_KontrastniPrechody(benchmark::State& state) {
    TOneStep step(siKontrastniPrechody, 1, 1, W(state), H(state));
    step.Prop<TBooleanType>(1).Value = 1;  // FrameWidth div 100
    step.Measure(state);
}

void BM_Vyhlazeni(benchmark::State& state) {
    TOneStep step(siVyhlazeni, 1, 1, W(state), H(state));
    step.Measure(state);
}

void BM_Prahovani(benchmark::State& state) {
    TOneStep step(siPrahovani, 1, 1, W(state), H(state));
    step.Prop<TIntegerType>(0).Value = 20;
    step.Prop<TIntegerType>(1).Value = 60;
    step.Measure(state);
}

// The callers keep ri to ro at 1 to 2 and differ by a factor of four (3 and 6, 12 and 24), which
// shows how the cost grows with the size of the model.
void MeasureHledaniObjektu(benchmark::State& state, std::int32_t ri, std::int32_t ro) {
    TOneStep step(siHledaniObjektuRozdilem, 1, 1, W(state), H(state));
    step.Prop<TIntegerType>(0).Value = 35;   // pupil
    step.Prop<TIntegerType>(1).Value = 105;  // iris
    step.Prop<TIntegerType>(2).Value = ri;
    step.Prop<TIntegerType>(3).Value = ro;
    step.Measure(state);
}
void BM_HledaniObjektuRozdilem(benchmark::State& state) { MeasureHledaniObjektu(state, 3, 6); }
// A model the size of the sample eye's pupil at 640 x 480.
void BM_HledaniObjektuRozdilemRadius24(benchmark::State& state) { MeasureHledaniObjektu(state, 12, 24); }

void BM_HledaniBilehoCtverce(benchmark::State& state) {
    TOneStep step(siHledaniBilehoCtverce, 1, 1, W(state), H(state));
    step.Measure(state);
}

void BM_NalezeniPolohyBarvy(benchmark::State& state) {
    TOneStep step(siNalezeniPolohyBarvy, 1, 1, W(state), H(state));
    step.Measure(state);  // "Hledaná barva" 0: the darkest pixel
}

// Inputs are filled only where the step declares them as images; the item count is the frame's
// pixels either way.
void BM_RozdilSouradnic(benchmark::State& state) {
    TOneStep step(siRozdilSouradnic, 2, 1, W(state), H(state));
    step.Measure(state);
}

// Follows BENCHMARK(...), whose result is a pointer to the registered benchmark, so the Args calls
// chain onto it and each benchmark runs once per frame size.
#define POLOHA_FRAME_SIZES ->Args({640, 480})->Args({1024, 768})
BENCHMARK(BM_NactiSnimekFast) POLOHA_FRAME_SIZES;
BENCHMARK(BM_NactiSnimekNormal) POLOHA_FRAME_SIZES;
BENCHMARK(BM_ProhoditSnimky) POLOHA_FRAME_SIZES;
BENCHMARK(BM_RozdilSnimku) POLOHA_FRAME_SIZES;
BENCHMARK(BM_ZmenaJasuAuto) POLOHA_FRAME_SIZES;
BENCHMARK(BM_ZmenaJasuManual) POLOHA_FRAME_SIZES;
BENCHMARK(BM_KontrastniPrechody) POLOHA_FRAME_SIZES;
BENCHMARK(BM_Vyhlazeni) POLOHA_FRAME_SIZES;
BENCHMARK(BM_Prahovani) POLOHA_FRAME_SIZES;
BENCHMARK(BM_HledaniObjektuRozdilem) POLOHA_FRAME_SIZES;
BENCHMARK(BM_HledaniObjektuRozdilemRadius24) POLOHA_FRAME_SIZES;
BENCHMARK(BM_HledaniBilehoCtverce) POLOHA_FRAME_SIZES;
BENCHMARK(BM_NalezeniPolohyBarvy) POLOHA_FRAME_SIZES;
BENCHMARK(BM_RozdilSouradnic) POLOHA_FRAME_SIZES;
#undef POLOHA_FRAME_SIZES

}  // namespace
}  // namespace poloha
