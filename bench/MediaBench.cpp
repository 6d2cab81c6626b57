// The video graph's cost per frame: reading a raw AVI, fitting, flipping and
// handing the frame over, without any step (the runner's fixed cost).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "tools/AviWriter.h"
#include "tools/SynthEye.h"
#include "video/MediaGraph.h"

namespace poloha {
namespace {

class TCountingSink : public IFrameSink {
public:
    void Frame(std::int64_t, double, const std::uint8_t* bgr, std::int32_t length, int, int) override {
        sum += bgr[length - 1];
        ++frames;
    }
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::uint32_t> sum{0};
};

void BM_FileGraphPerFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    constexpr int Frames = 120;
    char tmpl[] = "/tmp/poloha-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::string path = (dir / "eye.avi").string();
    {
        synth::TSynthOptions o;
        o.Width = w;
        o.Height = h;
        o.Frames = Frames;
        const synth::TSynthEye eye(o);
        synth::TAviWriter avi(path, w, h, o.Fps);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int f = 0; f < Frames; ++f) {
            eye.Render(f, grey.data());
            avi.WriteGreyFrame(grey.data());
        }
        avi.Close();
    }
    TCountingSink sink;
    TMediaGraph graph(sink);
    graph.SetRealTime(false);
    for (auto _ : state) {
        graph.BuildFile(path);  // not timed: building and prerolling the graph
        const auto t0 = std::chrono::steady_clock::now();
        graph.Run();
        const auto end = graph.WaitEvent(60000);
        const auto t1 = std::chrono::steady_clock::now();
        if (!end || end->Kind != TMediaEvent::EndOfStream) state.SkipWithError("the graph did not reach its end");
        // Per frame, so that the figure compares with BM_Floor's pass over one frame.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / Frames);
        graph.TearDown();
    }
    state.counters["frames"] = static_cast<double>(sink.frames.load());
    std::filesystem::remove_all(dir);
}
// Each iteration plays the whole file but records one frame's share, so the
// library's own stopping rule would play it hundreds of times; four plays
// (480 frames) per repetition are plenty.
BENCHMARK(BM_FileGraphPerFrame)
    ->Args({640, 480})
    ->Args({1024, 768})
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace poloha
