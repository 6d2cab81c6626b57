// The display steps on synthetic eye frames: "Zobraz snímek" (fast drawing,
// the preview sized by the video source, so a W x H frame is stretched into
// (W - 10) x H) and "Histogram". Compare with BM_Floor of the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/Core.h"
#include "engine/StepBodies.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

// An engine whose one method is the given step reading pin 0, which holds a
// W x H eye frame; the body is then called as the frame run would.
struct TDisplayBench {
    TCore engine;
    TScanImage* image = nullptr;

    TDisplayBench(int def, int w, int h, bool fast) {
        TStep step = test::MakeStep(engine.StepDefs, def, {0}, {});
        if (!step.PropValues.empty()) test::Prop<TBooleanType>(step, 0).Value = fast ? 1 : 0;
        test::UseMethod(engine, {std::move(step)});
        auto value = std::make_shared<TScanImage>();
        image = value.get();
        engine.Detekce.PinPool.resize(1);
        engine.Detekce.PinPool[0] = TPinValue{TPinType::tpTScanImage, value};
        test::TEyeSpec eyeSpec;
        eyeSpec.Width = w;
        eyeSpec.Height = h;
        eyeSpec.CenterX = w / 2.0;
        eyeSpec.CenterY = h / 2.0;
        eyeSpec.Radius = h / 16.0;
        test::DrawEye(*image, eyeSpec);
        engine.Ui.ShowPreview = true;
        engine.Ui.HistogramScale = 100;
        engine.Display.PreviewCanvas.SetOuterSize(w, h + 20);  // as the video source sets it
        engine.CurrentMethod = 0;
        engine.CurrentStep = 0;
    }
};

void BM_ZobrazSnimekFast(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TDisplayBench b(1, w, h, true);
    ZobrazSnimek(b.engine.Detekce);  // builds the display buffer once
    for (auto _ : state) ZobrazSnimek(b.engine.Detekce);
    state.SetItemsProcessed(state.iterations() * w * h);
    if (b.engine.Ui.DrawResult.Get() != std::to_string(h)) state.SkipWithError("the stretch did not copy the frame");
}
BENCHMARK(BM_ZobrazSnimekFast)->Args({640, 480})->Args({1024, 768});

// The pixel-by-pixel drawing, for comparison: every window pixel separately.
void BM_ZobrazSnimekPixels(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TDisplayBench b(1, w, h, false);
    for (auto _ : state) ZobrazSnimek(b.engine.Detekce);
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_ZobrazSnimekPixels)->Args({640, 480});  // a 1024-wide frame reads past the buffer

// Two frames in turn, so that the bars change from run to run as they do
// in a video.
void BM_Histogram(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TDisplayBench b(12, w, h, false);
    auto other = std::make_shared<TScanImage>();
    test::TEyeSpec eyeSpec;
    eyeSpec.Width = w;
    eyeSpec.Height = h;
    eyeSpec.CenterX = w / 2.0 + 7;
    eyeSpec.CenterY = h / 2.0 - 5;
    eyeSpec.Radius = h / 14.0;
    eyeSpec.Seed = 2;
    test::DrawEye(*other, eyeSpec);
    std::shared_ptr<TValue> frames[2] = {b.engine.Detekce.PinPool[0].Value, other};
    int k = 0;
    for (auto _ : state) {
        b.engine.Detekce.PinPool[0].Value = frames[k ^= 1];
        Histogram(b.engine.Detekce);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_Histogram)->Args({640, 480})->Args({1024, 768});

}  // namespace
}  // namespace poloha
