// The pointer steps on a streaming thread against the calibration controls
// on the UI thread, and against a hand edit of the settings that damages the
// hive. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/Core.h"
#include "support/Pty.h"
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

// The calibration by targets on the UI thread while frames run: the sink is
// armed and emptied, and a new calibration takes over, beside the pair step
// that feeds the sink and maps with the calibration in force. Every sample
// taken comes from a frame, in frame order.
TEST(PointerThreads, TargetCalibrationTakesSamplesWhileFramesRun) {
    TVirtualCursor cursor({1024, 768});
    TCore engine;
    engine.Mouse.SetCursor(&cursor);
    LoadDefaultPairs(engine.Aproximace);
    gFrame = 0;
    engine.StepDefs[10]->Body = &FindsAMovingEye;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, 10, {0}, {1}), MakeStep(engine.StepDefs, 15, {1}, {})});
    engine.Ui.MouseControl = true;

    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        std::uint8_t frame[64 * 48 * 3] = {};
        while (!stop) engine.SampleGrabber1Buffer(0, frame, sizeof frame);
    });

    TMouseControl& m = engine.Mouse;
    TAproximace2D other;
    std::vector<TCalibrationPair> pairs;
    for (const TScreenPoint& t : CalibrationTargets(9, {0, 0, 1024, 768}))
        pairs.push_back({200 - t.X / 40, 90 - t.Y / 40, t.X, t.Y});
    ASSERT_TRUE(FitTargetPairs(pairs, 5, other).Ok);
    std::size_t taken = 0;
    for (int i = 0; i < 300; ++i) {
        m.ArmEyeSamples();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::vector<TEyeSample> got = m.TakeEyeSamples();
        taken += got.size();
        for (std::size_t k = 1; k < got.size(); ++k) {
            // The moving eye's next point: one column on, or the next row.
            const bool next = got[k].X == got[k - 1].X + 1 || (got[k].X == 180 && got[k - 1].X == 219);
            ASSERT_TRUE(got[k].Found && next) << i << ": " << got[k - 1].X << " then " << got[k].X;
        }
        if (i % 10 == 0) m.UseCalibration(i % 20 ? other : engine.Aproximace, std::nullopt);
    }
    stop = true;
    streaming.join();
    EXPECT_GT(taken, 0u);
    EXPECT_GE(m.EyeFrames(), taken);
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

std::string FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// As an editor saves: a new file renamed over the old one.
void ReplaceFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    const std::filesystem::path tmp = p.string() + ".edit";
    std::ofstream(tmp, std::ios::binary) << bytes;
    std::filesystem::rename(tmp, p);
}

// The user cuts the "COM3" line of the hive short while frames go out on
// COM3: the streaming thread neither copies nor rewrites the hive, frames keep
// the port they had, and the user-interface thread is woken once to report
// and repair.
TEST(PointerThreads, DamagedHiveMetByTheFrameRunWaitsForTheUiThread) {
    test::TPty pty;
    ASSERT_TRUE(pty.Ok());
    const std::filesystem::path hive = DefaultHivePath();
    const std::string ports = "[\\Software\\Brennhald\\Detekce polohy Velmira\\Porty]\n"
                              "\"COM1\"=\"/dev/ttyS0\"\n\"COM2\"=\"/dev/ttyS1\"\n\"COM4\"=\"/dev/ttyS3\"\n";
    ReplaceFile(hive, ports + "\"COM3\"=\"" + pty.SlavePath() + "\"\n");
    std::atomic<int> wakes{0};
    SetHiveRepairPendingNotify([&] { ++wakes; });

    TCore engine;
    test::UseMethod(engine, {MakeStep(engine.StepDefs, 15, {1}, {})});
    engine.Aproximace.Coef[0][0] = 5;
    engine.Aproximace.Coef[1][0] = 7;
    engine.Ui.ComIndex = 2;
    engine.Ui.SendPosition = true;
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread streaming([&] {
        while (!stop) {
            engine.SampleGrabber1Buffer(0, nullptr, 0);
            runs.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // What the port received while n more frames ran (read on, so that it never blocks).
    const auto framesPass = [&](int n) {
        std::string got;
        const int from = runs.load();
        while (runs.load() < from + n) got += pty.Read(5);
        return got;
    };
    framesPass(20);

    const std::string damaged = ports + "\"COM3\"=\"" + pty.SlavePath().substr(0, 7);
    ReplaceFile(hive, damaged);
    framesPass(5);
    EXPECT_THAT(framesPass(20), ::testing::HasSubstr("5,75,7"));  // still the pseudo-terminal
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: OK");
    EXPECT_TRUE(HiveRepairPending());
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(FileBytes(hive), damaged);  // not rewritten on the streaming thread...
    EXPECT_FALSE(std::filesystem::exists(hive.string() + ".bad"));  // ...nor copied there

    // The user-interface thread, woken: tells the user and repairs.
    const std::string message = ReportAndRepairHive();
    EXPECT_THAT(message, ::testing::HasSubstr("řádek 5: \"COM3\"=\"/dev/pt ("));
    EXPECT_THAT(message, ::testing::HasSubstr(hive.string() + ".bad"));
    EXPECT_FALSE(HiveRepairPending());
    EXPECT_EQ(ReportAndRepairHive(), "");  // told once
    framesPass(20);
    stop = true;
    streaming.join();
    SetHiveRepairPendingNotify(nullptr);

    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(FileBytes(hive.string() + ".bad"), damaged);
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey(std::string(kPortsKey), false));
    EXPECT_EQ(reg.ReadString("COM2"), "/dev/ttyS1");
    EXPECT_FALSE(reg.Damage());
}

}  // namespace
}  // namespace poloha
