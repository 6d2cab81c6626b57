// The pointer output per frame: the calibration mapping, the two pointer
// steps in a frame run, and the serial port's open / write / close through a
// pseudo-terminal.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/Core.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

void BM_Map(benchmark::State& state) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    TPoint eye{200, 100};
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Map(eye));
        eye.X = 180 + (eye.X + 1) % 40;
    }
}
BENCHMARK(BM_Map);

void FindsTheEye(TDetekce& ctx) {
    auto& p = OutputPin<TPointType>(ctx, 0);
    p.X = 180 + (p.X + 1) % 40;
    p.Y = 90;
}

// A frame run of a stand-in locator and one pointer step, mouse control on,
// serial output off.
void BM_PointerStepFrame(benchmark::State& state) {
    const int def = static_cast<int>(state.range(0));
    TVirtualCursor cursor;
    TCore engine;
    engine.Mouse.SetCursor(&cursor);
    LoadDefaultPairs(engine.Aproximace);
    engine.StepDefs[10]->Body = &FindsTheEye;
    test::UseMethod(engine, {test::MakeStep(engine.StepDefs, 10, {0}, {1}), test::MakeStep(engine.StepDefs, def, {1}, {})});
    engine.Mouse.CheckBox5Click(true);
    std::uint8_t frame[16] = {};
    for (auto _ : state) engine.SampleGrabber1Buffer(0, frame, sizeof frame);
    if (!engine.Messages.Entries().empty()) state.SkipWithError("the step failed");
}
BENCHMARK(BM_PointerStepFrame)->Arg(13)->Arg(15);

// What "Odesílat pozici" adds to every frame on a pseudo-terminal.
void BM_SerialOpenWriteClose(benchmark::State& state) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::string slave = ::ptsname(master);
    TSerialPort port([&](int) { return slave; });
    port.SetPort(3);
    char sink[256];
    for (auto _ : state) {
        port.Open();
        port.Write("640,-12", 7);
        port.Close();
        while (::read(master, sink, sizeof sink) > 0) {
        }
    }
    ::close(master);
}
BENCHMARK(BM_SerialOpenWriteClose);

}  // namespace
}  // namespace poloha
