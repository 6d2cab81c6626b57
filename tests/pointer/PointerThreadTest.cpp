// The pointer steps on a streaming thread against the calibration controls
// on the UI thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/Core.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

using test::MakeStep;

std::atomic<int> gFrame{0};

// A locator that finds the eye at a point moving over a 40 x 30 area.
void FindsAMovingEye(TDetekce& ctx) {
    const int f = gFrame.fetch_add(1);
    auto& p = OutputPin<TPointType>(ctx, 0);
    p.X = 180 + f % 40;
    p.Y = 70 + (f / 40) % 30;
}

TEST(PointerThreads, StepsRaceTheCalibrationControls) {
    TVirtualCursor cursor({1024, 768});
    TCore engine;
    engine.Mouse.SetCursor(&cursor);
    engine.Mouse.CommPort1.SetResolver([](int) { return std::string("/dev/null-poloha-absent"); });
    engine.Detekce.FrameWidth = 640;
    engine.Detekce.FrameHeight = 480;
    LoadDefaultPairs(engine.Aproximace);
    engine.StepDefs[10]->Body = &FindsAMovingEye;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, 10, {0}, {1}), MakeStep(engine.StepDefs, 13, {1}, {}),
                             MakeStep(engine.StepDefs, 10, {0}, {2}), MakeStep(engine.StepDefs, 15, {2}, {})});

    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread streaming([&] {
        std::uint8_t frame[64 * 48 * 3] = {};
        while (!stop) {
            engine.SampleGrabber1Buffer(0, frame, sizeof frame);
            runs.fetch_add(1);
        }
    });

    TMouseControl& m = engine.Mouse;
    int zeroDivides = 0;
    for (int i = 0; i < 2000; ++i) {
        cursor.MoveTo({i % 1024, (i * 7) % 768});
        m.Button7Click();
        if (i % 25 == 24) m.Button8Click();
        if (i % 50 == 49) {  // back to a well-posed fit
            std::lock_guard lock(m.Lock);
            LoadDefaultPairs(engine.Aproximace);
        }
        m.SpinEdit1Change(i % 13 - 2);
        m.CheckBox5Click(i % 3 != 0);
        try {
            m.Button6Click();
        } catch (const EZeroDivide&) {
            ++zeroDivides;
        }
        engine.Ui.SendPosition = i % 4 == 0;
        engine.Ui.ComIndex = i % 4;
        (void)engine.Ui.CoordinatesLabel.Get();
        (void)engine.Ui.SerialStatus.Get();
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (runs.load() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    streaming.join();

    EXPECT_GE(runs.load(), 50);
    EXPECT_GT(engine.Ui.CoordinatesLabel.Version(), 0u);
    EXPECT_GT(engine.Ui.SerialStatus.Version(), 0u);
    std::lock_guard lock(m.Lock);
    EXPECT_EQ(m.AverageBuffer.size(), std::size_t{8});  // the last "Průměr:" value, 1999 % 13 - 2
}

// Compute replaces both coefficient rows at once: a Map running beside it
// gives the old mapping or the new one, never screen X of one with screen Y
// of the other.
TEST(PointerThreads, MapNeverSeesHalfACompute) {
    TAproximace2D a;
    auto load = [&](double shiftX, double shiftY) {
        a.Clear();
        for (const TCalibrationPair& p : DefaultCalibrationPairs)
            a.AddPair(p.EyeX, p.EyeY, p.ScreenX + shiftX, p.ScreenY + shiftY);
        a.Compute();
    };
    load(300, 200);
    const TPoint shifted = a.Map({200, 100});
    load(0, 0);
    const TPoint plain = a.Map({200, 100});
    ASSERT_EQ(plain, (TPoint{270, 228}));
    ASSERT_NE(shifted.X, plain.X);
    ASSERT_NE(shifted.Y, plain.Y);

    std::atomic<bool> stop{false};
    std::atomic<long> mixed{0}, maps{0};
    std::thread frameRun([&] {
        while (!stop) {
            const TPoint p = a.Map({200, 100});
            if (!(p == plain || p == shifted)) mixed.fetch_add(1);
            maps.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000; ++i) load(i % 2 ? 300 : 0, i % 2 ? 200 : 0);
    while (maps.load() < 1000) std::this_thread::yield();
    stop = true;
    frameRun.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace poloha
