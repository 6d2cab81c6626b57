// The floor every step is measured against (one plain read pass over a frame),
// and the frame run's own cost per step.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/Core.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

// One read pass over W x H pixels of the buffer: the least any step can do.
void BM_Floor(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto image = std::make_unique<TScanImage>();
    test::TEyeSpec eyeSpec;
    eyeSpec.Width = w;
    eyeSpec.Height = h;
    test::DrawEye(*image, eyeSpec);
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = image->Row(y);
            for (int x = 0; x < w; ++x) sum += row[x];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_Floor)->Args({640, 480})->Args({1024, 768});

void Nothing(TDetekce& ctx) { benchmark::DoNotOptimize(GetLocalOutputPin(ctx, 0)); }

// Overhead of a frame run: timing, pin access and the step list per step.
void BM_FrameRunOverhead(benchmark::State& state) {
    TCore engine;
    engine.StepDefs[9]->Body = &Nothing;
    std::vector<TStep> steps;
    for (int i = 0; i < state.range(0); ++i) steps.push_back(test::MakeStep(engine.StepDefs, 9, {0}, {1}));
    test::UseMethod(engine, std::move(steps));
    std::uint8_t frame[16] = {};
    for (auto _ : state) engine.SampleGrabber1Buffer(0, frame, sizeof frame);
}
BENCHMARK(BM_FrameRunOverhead)->Arg(1)->Arg(10);

}  // namespace
}  // namespace poloha
