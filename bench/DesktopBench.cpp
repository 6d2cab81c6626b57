// The frame run of the first sample method as the desktop program runs it
// with the preview and the histogram shown: a raw 24-bit frame in, the eye
// point mapped, the picture, the crosshair and the bars drawn. The second case
// adds what the windows do meanwhile: the UI thread copies both finished
// pictures 60 times a second under their locks. Compare with BM_Floor.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/Core.h"
#include "engine/Catalogue.h"
#include "engine/MethodFile.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

struct TDesktopBench {
    TCore engine;
    std::vector<std::uint8_t> frame;

    TDesktopBench(int w, int h) {
        LoadMethods(std::filesystem::path(POLOHA_EXAMPLES) / "Options.cfg", engine.StepDefs, engine.Methods);
        TMetoda& m = engine.Methods.front();
        // The histogram of the grey frame that the first step reads.
        const std::int32_t grey = m.Steps.front().Outputs.Pins.front();
        m.Steps.push_back(test::MakeStep(engine.StepDefs, siHistogram, {grey}, {}));
        engine.FillMethodList();
        engine.Ui.ShowPreview = true;
        engine.Ui.ShowHistogram = true;
        engine.Ui.HistogramScale = 50;
        engine.Detekce.FrameWidth = w;
        engine.Detekce.FrameHeight = h;
        engine.Display.PreviewCanvas.SetOuterSize(w, h + 20);  // as the video source sets it
        LoadDefaultPairs(engine.Aproximace);
        frame = test::EyeFrameBgr(w, h);
    }
    void Run() { engine.SampleGrabber1Buffer(0, frame.data(), static_cast<std::int32_t>(frame.size())); }
};

void Report(benchmark::State& state, TDesktopBench& b, int w, int h) {
    state.SetItemsProcessed(state.iterations() * w * h);
    if (!b.engine.Messages.Entries().empty()) state.SkipWithError(b.engine.Messages.Entries().front().Text.c_str());
}

void BM_DesktopSampleMethod(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TDesktopBench b(w, h);
    for (auto _ : state) b.Run();
    Report(state, b, w, h);
}
BENCHMARK(BM_DesktopSampleMethod)->Args({640, 480})->Args({1024, 768});

void BM_DesktopSampleMethodWhileWindowsCopy(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TDesktopBench b(w, h);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        std::vector<std::uint32_t> copy;
        while (!stop) {
            for (TCanvas* c : {&b.engine.Display.PreviewCanvas, &b.engine.Display.HistogramCanvas}) {
                TCanvas::TLocked locked = c->Lock();
                const std::size_t n = static_cast<std::size_t>(locked.Width()) * locked.Height();
                copy.resize(n);
                std::memcpy(copy.data(), locked.Bits(), n * 4);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
    });
    for (auto _ : state) b.Run();
    stop = true;
    ui.join();
    Report(state, b, w, h);
}
BENCHMARK(BM_DesktopSampleMethodWhileWindowsCopy)->Args({640, 480})->Args({1024, 768});

}  // namespace
}  // namespace poloha
