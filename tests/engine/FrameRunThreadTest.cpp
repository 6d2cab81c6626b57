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
    gStarted = false;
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

// Sees every step of every run: the step list must belong to the method that
// runs (one row per step and the total), whatever the editor does meanwhile.
class TRowsMatch : public IStepObserver {
public:
    explicit TRowsMatch(TEngine& engine) : engine_(engine) {}
    void BeforeStep(int) override {
        const auto& steps = engine_.Methods[static_cast<std::size_t>(engine_.CurrentMethod)].Steps;
        if (engine_.StepList.RowCount() != static_cast<int>(steps.size()) + 1) ++mismatches;
        ++steps_;
    }
    void AfterStep(int) override {}
    std::atomic<int> mismatches{0};
    std::atomic<int> steps_{0};

private:
    TEngine& engine_;
};

void ReadsPropertyAndPins(TDetekce& ctx) {
    InputPin<TScanImage>(ctx, 0);
    OutputPin<TScanImage>(ctx, 0).SetSize(8, 8);
    // "Prahování": the two levels, which the UI thread writes meanwhile.
    const std::int32_t lower = Property<TIntegerType>(ctx, 0).Value;
    Property<TIntegerType>(ctx, 1).Value = lower + 1;
}

TEST(FrameRunThreads, EditorChangesTheRunningMethodWhileFramesRun) {
    TEngine engine;
    engine.StepDefs[siPrahovani]->Body = &ReadsPropertyAndPins;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, siPrahovani, {0}, {1})});
    engine.Methods.push_back(TMetoda{"Jina", {}});
    TRowsMatch rows(engine);
    engine.Observer = &rows;

    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        std::uint8_t frame[64 * 48 * 3] = {};
        while (!stop) engine.SampleGrabber1Buffer(0, frame, sizeof frame);
    });
    for (int i = 0; i < 400; ++i) {
        {
            // The editor: insert, rewire, remove a step of the running method.
            TMethodChange change(engine);
            change.TouchesRunning();
            auto& steps = engine.Methods[0].Steps;
            switch (i % 3) {
                case 0: steps.push_back(NewStep(*engine.StepDefs[siPrahovani], siPrahovani)); break;
                case 1: steps.back().Outputs.Pins[0] = i % 7; break;
                case 2:
                    if (steps.size() > 1) steps.erase(steps.begin());
                    break;
            }
        }
        {
            // A method that does not run: the runs go on afterwards.
            TMethodChange change(engine);
            engine.Methods[1].Name = "Jina " + std::to_string(i);
        }
        // The properties window writes a value and reads what the run wrote.
        engine.StopProcessingAndWait();
        if (engine.StepList.RowCount() == static_cast<int>(engine.Methods[0].Steps.size()) + 1) {
            ValueAs<TIntegerType>(engine.Methods[0].Steps[0].PropValues[0].Value.get()).Value = i;
        }
        engine.Processing = true;
        std::int32_t upper = 0;
        engine.TryOutsideRun(
            [&] { upper = ValueAs<TIntegerType>(engine.Methods[0].Steps[0].PropValues[1].Value.get()).Value; },
            i % 5 == 0);
        (void)upper;
        if (i % 4 == 3) {
            engine.SelectMethod(0);  // "Ok": the switch rebuilds the rows
            // Let a few runs see the new method before the next change.
            const int seen = rows.steps_.load();
            for (int wait = 0; wait < 200 && rows.steps_.load() < seen + 3; ++wait)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    stop = true;
    streaming.join();
    engine.Observer = nullptr;
    EXPECT_EQ(rows.mismatches.load(), 0);
    EXPECT_GT(rows.steps_.load(), 0);
    EXPECT_TRUE(engine.Messages.Entries().empty());
}

// A wait that lets the UI thread work may see it turn Processing on again (a
// method switch, a property written back): it waits once more.
std::atomic<bool> gHeld{false}, gLetGo{false};
std::atomic<int> gHeldRuns{0};  // runs that reached the step
void HeldUntilLetGo(TDetekce&) {
    ++gHeldRuns;
    gHeld = true;
    while (!gLetGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class TTurnsProcessingOn : public IEngineHost {
public:
    explicit TTurnsProcessingOn(TEngine& engine) : engine_(engine) {}
    void ProcessPendingEvents() override {
        if (++rounds == 3) engine_.Processing = true;
        if (rounds == 10) gLetGo = true;
    }
    std::atomic<int> rounds{0};

private:
    TEngine& engine_;
};

TEST(FrameRunThreads, StopReturnsWithProcessingOffWhenTheWaitTurnedItOn) {
    TEngine engine;
    TTurnsProcessingOn host(engine);
    engine.Host = &host;
    engine.StepDefs[siVyhlazeni]->Body = &HeldUntilLetGo;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})});
    gHeld = gLetGo = false;
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        while (!stop) engine.SampleGrabber1Buffer(0, nullptr, 0);
    });
    while (!gHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.StopProcessingAndWait();
    EXPECT_FALSE(engine.Processing);
    EXPECT_FALSE(engine.Busy());
    stop = true;
    streaming.join();
    EXPECT_GE(host.rounds.load(), 10);
}

TEST(FrameRunThreads, ReaderWaitsForTheRunUnderWayAndHoldsTheNextOff) {
    TEngine engine;
    TPumpHost host;
    engine.Host = &host;
    engine.StepDefs[siVyhlazeni]->Body = &HeldUntilLetGo;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})});
    gHeld = gLetGo = false;
    gHeldRuns = 0;
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        while (!stop) engine.SampleGrabber1Buffer(0, nullptr, 0);
    });
    while (!gHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread letGo([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gLetGo = true;
    });
    int runsInside = -1;
    engine.OutsideRun([&] {
        EXPECT_TRUE(engine.Busy());
        // Counted where a run starts, so that the end of the run the reader
        // waited for cannot land in between.
        runsInside = gHeldRuns.load();
        EXPECT_GE(runsInside, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(gHeldRuns.load(), runsInside);  // no run while the reader holds them off
    });
    EXPECT_TRUE(engine.Processing);  // left as it was
    EXPECT_GT(host.pumped.load(), 0);
    letGo.join();
    stop = true;
    streaming.join();
}

}  // namespace
}  // namespace poloha
