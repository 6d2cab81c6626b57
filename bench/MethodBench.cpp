// The shipped methods whole, as the video delivers a frame: a 24-bit frame
// in, every step of the method, the screen point out (the preview hidden,
// mouse control and serial output off). Compare with BM_Floor of the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app/Core.h"
#include "engine/MethodFile.h"
#include "pointer/UAproxim.h"
#include "tools/SynthEye.h"

namespace poloha {
namespace {

// The first sample method as it stood before the pupil steps (glint, basin,
// chords and outline), the yardstick of the present first method's speed.
const char* const FormerFirstMethod =
    "Former:>0(-1,)>1,;1,>10(255,)>2,;1,>14(0,-1,)>3,4,;3,2,>16(5,)>3,5,;3,5,>16(5,)>3,6,;3,6,>16(5,)>3,7,;"
    "3,7,>16(5,)>3,8,;3,8,>16(5,)>3,9,;1,>14(4,0,)>10,11,;1,>18(254,256,)>15,;1,15,>17()>16,;16,>14(4,0,)>17,18,;"
    "17,9,>16(8,)>17,19,;10,19,>16(8,)>10,13,;10,13,>11(8,)>12,14,;1,>1(-1,)>;14,>8(clRed,)>;14,>15()>;\r\n";

void RunMethod(benchmark::State& state, const std::string& text, int method, int w, int h) {
    auto engine = std::make_unique<TCore>();
    ParseMethodFileText(text, engine->StepDefs, engine->Methods);
    if (method >= static_cast<int>(engine->Methods.size())) {
        state.SkipWithError("no such method in the sample file");
        return;
    }
    state.SetLabel(engine->Methods[static_cast<std::size_t>(method)].Name);
    engine->Ui.ShowPreview = false;
    engine->Ui.MouseControl = false;
    engine->Ui.SendPosition = false;
    LoadDefaultPairs(engine->Aproximace);
    engine->Detekce.FrameWidth = w;
    engine->Detekce.FrameHeight = h;
    engine->FillMethodList();
    engine->SelectMethod(method);

    // A frame of the sample video's kind at this size, as the video graph delivers it.
    synth::TSynthOptions o = synth::OptionsOf(*synth::FindCondition("standard"), 1, 1);
    o.Width = w;
    o.Height = h;
    const synth::TSynthEye eye(o);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    eye.Render(0, grey.data());
    std::vector<std::uint8_t> bgr(grey.size() * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
    const auto length = static_cast<std::int32_t>(bgr.size());

    engine->SampleGrabber1Buffer(0, bgr.data(), length);
    if (!engine->Messages.Entries().empty()) {
        state.SkipWithError(engine->Messages.Entries().front().Text.c_str());
        return;
    }
    for (auto _ : state) {
        engine->SampleGrabber1Buffer(0, bgr.data(), length);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_SampleMethod(benchmark::State& state) {
    // POLOHA_BENCH_METHODS names another method file, for trying methods out.
    const char* file = std::getenv("POLOHA_BENCH_METHODS");
    std::ifstream in(file != nullptr ? file : POLOHA_EXAMPLES "/Options.cfg", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RunMethod(state, text, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              static_cast<int>(state.range(2)));
}

void BM_FormerFirstMethod(benchmark::State& state) {
    RunMethod(state, FormerFirstMethod, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_FormerFirstMethod)->ArgNames({"w", "h"})->Args({640, 480})->Args({1024, 768});

BENCHMARK(BM_SampleMethod)
    ->ArgNames({"method", "w", "h"})
    ->Args({0, 640, 480})
    ->Args({0, 1024, 768})
    ->Args({1, 640, 480})
    ->Args({1, 1024, 768})
    ->Args({2, 640, 480})
    ->Args({2, 1024, 768})
    ->Args({3, 640, 480})
    ->Args({3, 1024, 768});

}  // namespace
}  // namespace poloha
