// The frame run of the first sample method at 640 x 480 as the desktop
// program runs it, with the track's tap on the observer slot: the recording
// and the stream off (0), both on with a subscriber that reads (1), and both
// on with a subscriber that stopped reading (2). Wall time per frame, since
// the writing thread runs beside the frame run; the CPU column is the frame
// run's thread, or the whole process (the frame run, the writing thread,
// ZeroMQ's own) in the second set. Compare the three of a set.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "app/Core.h"
#include "app/Track.h"
#include "app/TrackOutput.h"
#include "engine/Clock.h"
#include "engine/MethodFile.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

void BM_TrackOutputs(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int w = 640, h = 480;
    TCore engine;
    LoadMethods(std::filesystem::path(POLOHA_EXAMPLES) / "Options.cfg", engine.StepDefs, engine.Methods);
    engine.FillMethodList();
    engine.Detekce.FrameWidth = w;
    engine.Detekce.FrameHeight = h;
    LoadDefaultPairs(engine.Aproximace);
    const std::vector<std::uint8_t> frame = test::EyeFrameBgr(w, h);

    TTrackTap tap(engine);
    TTrackOutput output(engine.StepDefs);
    tap.Sink = &output;
    TObserverFanOut observers;
    observers.Add(&tap);
    engine.Observer = &observers;

    char folder[] = "/tmp/poloha-bench-XXXXXX";
    ::mkdtemp(folder);
    zmq::context_t context;
    zmq::socket_t sub(context, zmq::socket_type::sub);
    std::atomic<bool> stop{false};
    std::thread reader;
    if (mode > 0) {
        std::vector<std::int16_t> defs;
        for (const TStep& s : engine.Methods.front().Steps) defs.push_back(static_cast<std::int16_t>(s.DefIndex));
        output.StartRecording(std::filesystem::path(folder) / "track.csv", defs);
        output.StartStream("tcp://127.0.0.1:*");
        sub.set(zmq::sockopt::subscribe, "");
        sub.set(zmq::sockopt::rcvtimeo, 50);
        sub.connect(output.StreamEndpoint());
        if (mode == 1)
            reader = std::thread([&] {
                zmq::message_t m;
                while (!stop) (void)sub.recv(m);
            });
    }

    std::int64_t n = 0;
    for (auto _ : state) {
        const std::int64_t f = n++;
        tap.FrameArrived(f, static_cast<double>(f) / 30.0, GetMicroseconds());
        engine.SampleGrabber1Buffer(0, frame.data(), static_cast<std::int32_t>(frame.size()));
    }
    output.StopRecording();
    output.StopStream();
    stop = true;
    if (reader.joinable()) reader.join();
    engine.Observer = nullptr;
    std::filesystem::remove_all(folder);
    state.counters["rows_dropped"] = static_cast<double>(output.RowsDropped());
    if (!engine.Messages.Entries().empty()) state.SkipWithError(engine.Messages.Entries().front().Text.c_str());
}
// CPU: the frame run's thread alone, then the whole process.
BENCHMARK(BM_TrackOutputs)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackOutputs)->Arg(0)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace poloha
