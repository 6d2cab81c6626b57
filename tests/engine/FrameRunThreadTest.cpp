// The frame run entered from a streaming thread while the UI thread switches
// methods, re-runs and stops processing. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/Engine.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

using test::MakeStep;

void CopiesImage(TDetekce& ctx) {
    auto& in = InputPin<TScanImage>(ctx, 0);
    auto& out = OutputPin<TScanImage>(ctx, 0);
    out.SetSize(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) out.Pixels[y][x] = static_cast<std::uint8_t>(in.Pixels[y][x] + 1);
    auto& p = OutputPin<TPointType>(ctx, 1);
    p.X += 1;
}

TEST(FrameRunThreads, FrameRunsRaceMethodSwitchesAndReruns) {
    TEngine engine;
    engine.StepDefs[2]->Body = &CopiesImage;
    for (int m = 0; m < 3; ++m) {
        std::vector<TStep> steps;
        for (int i = 0; i < m + 1; ++i) steps.push_back(MakeStep(engine.StepDefs, 2, {i}, {i + 1, 10}));
        engine.Methods.push_back(TMetoda{"M" + std::to_string(m), std::move(steps)});
    }
    engine.FillMethodList();

    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread streaming([&] {
        std::uint8_t frame[64 * 48 * 3] = {};
        while (!stop) {
            engine.SampleGrabber1Buffer(0, frame, sizeof frame);
            runs.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) {
        engine.SelectMethod(i % 3);
        engine.RerunMethod();
        if (i % 50 == 0) {
            engine.StopProcessingAndWait();
            EXPECT_FALSE(engine.Busy());
            engine.Processing = true;
        }
        (void)engine.StepList.Snapshot();
    }
    stop = true;
    streaming.join();
    EXPECT_GT(runs.load(), 0);
    EXPECT_TRUE(engine.Messages.Entries().empty());
}

// The UI thread waits for Busy while the frame run waits for work that only
// the UI thread does: the wait must keep processing the UI's events.
class TPumpHost : public IEngineHost {
public:
    void ProcessPendingEvents() override {
        ++pumped;
        uiWorkDone = true;
    }
    std::atomic<int> pumped{0};
    std::atomic<bool> uiWorkDone{false};
};

TPumpHost* gHost = nullptr;
std::atomic<bool> gStarted{false};

void WaitsForTheUi(TDetekce&) {
    gStarted = true;
    while (!gHost->uiWorkDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(FrameRunThreads, WaitingForBusyKeepsTheUiThreadAlive) {
    TEngine engine;
    TPumpHost host;
    gHost = &host;
    engine.Host = &host;
    engine.StepDefs[9]->Body = &WaitsForTheUi;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    std::thread streaming([&] { engine.SampleGrabber1Buffer(0, nullptr, 0); });
    while (!gStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.StopProcessingAndWait();  // would hang if it did not pump
    streaming.join();
    EXPECT_GT(host.pumped.load(), 0);
    EXPECT_FALSE(engine.Busy());
    EXPECT_FALSE(engine.Processing);
}

}  // namespace
}  // namespace poloha
