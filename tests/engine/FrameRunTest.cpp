/*
 * Drives whole frame runs on the test's own thread, with the catalogue's bodies replaced by small
 * routines whose effects are known exactly. A test sets bodies, installs a method, delivers a
 * frame and then reads the results from the step list, the message list and the pin pool. Bodies
 * are plain functions, so they share the globals below with the test, and SetUp resets these
 * before each one. Run times come from a fake clock that moves only when a body advances it. The
 * clock test at the end is the exception and measures real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/Clock.h"
#include "engine/Engine.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

using test::MakeStep;
using test::PoolValue;
using test::UseMethod;

// Test bodies are plain routines, as the catalogue wants them; they talk to
// the test through these. The clock counts microseconds.
std::int64_t gNow = 0;
// Time stands still between bodies, so a step's measured time is exactly what its body added, with
// no noise from the machine.
std::int64_t FakeClock() { return gNow; }
int gCalls = 0;
TEngine* gEngine = nullptr;

// 12000 µs is 12 ms, and a sixth of it gives the round 2.00 expected after the first frame.
void Takes12ms(TDetekce&) {
    ++gCalls;
    gNow += 12000;
}
// A sixth of 5 ms is 0.83 ms, a first average that whole milliseconds would turn into 0.
void Takes5ms(TDetekce&) { gNow += 5000; }
void Takes250us(TDetekce&) { gNow += 250; }
void Counts(TDetekce&) { ++gCalls; }
// Counts before it touches a pin, so a call that fails on the input is still counted. The input's
// value is not used; the fetch is there for its checks. The image size follows the call number, 1
// x 1 on the first call.
void ReadsInputWritesOutput(TDetekce& ctx) {
    ++gCalls;
    InputPin<TScanImage>(ctx, 0);
    OutputPin<TScanImage>(ctx, 0).SetSize(gCalls, gCalls);
}
// X tells which call wrote last: 10 after the first, 20 after the second, 40 after the fourth.
void WritesPointOutput(TDetekce& ctx) {
    ++gCalls;
    auto& p = OutputPin<TPointType>(ctx, 0);
    p.X = gCalls * 10;
}
// Px checks its arguments, and 768 lies outside what it accepts. The resulting exception leaves
// the body, and the run reports it as "Range check error".
void RangeError(TDetekce& ctx) {
    ++gCalls;
    OutputPin<TScanImage>(ctx, 0).Px(768, 0) = 1;
}
// Delivers a second frame from inside the run. Were it accepted, this body would be entered again
// and gCalls would pass 1, and FrameBuffer would point at the other array.
void ReentersFrameRun(TDetekce&) {
    ++gCalls;
    static const std::uint8_t other[3] = {};
    gEngine->SampleGrabber1Buffer(0, other, 3);  // must be dropped: a run is in progress
}
void ReadsProperty5(TDetekce& ctx) { GetLocalProperty(ctx, 5); }

// gtest builds a new fixture, and with it a new engine, for each test. The globals outlive it,
// hence the reset in SetUp.
class FrameRun : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 1000;
        gCalls = 0;
        gEngine = &engine;
        engine.Microseconds = &FakeClock;
    }
    // Changes the definition, so it affects every step that uses it. The run looks the body up
    // when it reaches the step, so this also works after the method was installed.
    void SetBody(int def, TStepBody body) { engine.StepDefs[def]->Body = body; }
    void Frame() { engine.SampleGrabber1Buffer(0.0, frame, sizeof frame); }
    // Column 2 holds the time as formatted text. The row after the last step is the total, so with
    // one step Time(1) is the sum.
    std::string Time(int row) { return engine.StepList.Cell(row, 2); }

    TEngine engine;
    std::uint8_t frame[12] = {};
};

// The smoothed time weighs the newest measurement by 1/6 and is kept at full
// precision: a constant time is reached, not stopped short of by truncation.
TEST_F(FrameRun, SmoothedTimeConvergesToTheStepsTime) {
    SetBody(3, &Takes12ms);
    UseMethod(engine, {MakeStep(engine.StepDefs, 3, {0}, {1})});
    // One row for the step and one for "Celkem".
    ASSERT_EQ(engine.StepList.RowCount(), 2);
    EXPECT_EQ(engine.StepList.Cell(0, 0), "0");
    EXPECT_EQ(engine.StepList.Cell(0, 1), "Prohodit snímky");
    EXPECT_EQ(engine.StepList.Cell(1, 1), "Celkem");
    EXPECT_EQ(engine.StepList.Cell(1, 0), "");
    EXPECT_EQ(Time(0), "0.00");
    Frame();
    EXPECT_EQ(Time(0), "2.00");  // (12 + 5 x 0) / 6
    EXPECT_EQ(Time(1), "2.00");
    Frame();
    EXPECT_EQ(Time(0), "3.67");  // (12 + 5 x 2) / 6 = 3.666...
    // The kept value is (12 + 5 x 2) / 6 = 22 / 6; only the cell's text is rounded, to 3.67.
    EXPECT_DOUBLE_EQ(engine.StepTime(0), 22.0 / 6);
    // After n frames the average is 12 x (1 - (5/6)^n). At 62 frames the gap to 12 is about
    // 0.00015, far below the two decimals shown.
    for (int i = 0; i < 60; ++i) Frame();
    EXPECT_EQ(Time(0), "12.00");
    EXPECT_EQ(Time(1), "12.00");
    EXPECT_EQ(gCalls, 62);
    EXPECT_FALSE(engine.Busy());
}

// Whole milliseconds truncated kept every step under 6 ms at 0 for ever.
TEST_F(FrameRun, StepsShorterThanSixMillisecondsShowTheirTime) {
    SetBody(3, &Takes5ms);
    SetBody(9, &Takes250us);
    UseMethod(engine, {MakeStep(engine.StepDefs, 3, {0}, {1}), MakeStep(engine.StepDefs, 9, {0}, {2})});
    // Set after the method was installed: the separator is applied when the cells are written, at
    // the next frame.
    engine.DecimalSeparator = ",";
    for (int i = 0; i < 80; ++i) Frame();
    EXPECT_EQ(Time(0), "5,00");
    EXPECT_EQ(Time(1), "0,25");
    // The total adds the two averages, 5 + 0.25.
    EXPECT_EQ(Time(2), "5,25");
}

TEST_F(FrameRun, TotalIsTheSumOfTheStepAverages) {
    SetBody(3, &Takes12ms);
    SetBody(9, &Counts);
    // The first and last step share a definition, yet each keeps its own average: 2 + 0 + 2 gives
    // the total of 4.00.
    UseMethod(engine, {MakeStep(engine.StepDefs, 3, {0}, {1}), MakeStep(engine.StepDefs, 9, {0}, {2}),
                       MakeStep(engine.StepDefs, 3, {0}, {1})});
    Frame();
    EXPECT_EQ(Time(0), "2.00");
    EXPECT_EQ(Time(1), "0.00");
    EXPECT_EQ(Time(2), "2.00");
    EXPECT_EQ(Time(3), "4.00");
    // A method switch starts the averages anew.
    engine.SelectMethod(0);
    EXPECT_EQ(Time(0), "0.00");
    Frame();
    // Again (12 + 5 x 0) / 6. An average carried over the switch would show 3.67 here.
    EXPECT_EQ(Time(0), "2.00");
}

TEST_F(FrameRun, MethodWithoutStepsShowsOnlyTheTotal) {
    UseMethod(engine, {});
    ASSERT_EQ(engine.StepList.RowCount(), 1);
    Frame();
    EXPECT_EQ(engine.StepList.Cell(0, 1), "Celkem");
    EXPECT_EQ(Time(0), "0.00");
    // The buffer is recorded even though no step is there to read it.
    EXPECT_EQ(engine.Detekce.FrameBuffer, frame);
}

TEST_F(FrameRun, ProcessingClearChangesNothing) {
    SetBody(9, &Counts);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    // Must come after the method is installed, since selecting a method turns Processing on.
    engine.Processing = false;
    Frame();
    EXPECT_EQ(gCalls, 0);
    // The frame is turned away before its pointer and length are stored, not merely before the
    // steps.
    EXPECT_EQ(engine.Detekce.FrameBuffer, nullptr);
    EXPECT_EQ(engine.Detekce.FrameBufferLength, 0);
    engine.Processing = true;
    Frame();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(engine.Detekce.FrameBufferLength, 12);
}

TEST_F(FrameRun, FrameArrivingDuringARunIsDropped) {
    SetBody(9, &ReentersFrameRun);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    Frame();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(engine.Detekce.FrameBuffer, frame);  // not the dropped frame's buffer
    EXPECT_FALSE(engine.Busy());
}

TEST_F(FrameRun, NoMethodSelectedOnlyRecordsTheBuffer) {
    SetBody(9, &Counts);
    // Pushed straight into the list, without filling the method list or selecting, so that a
    // method exists but none is chosen.
    engine.Methods.push_back(TMetoda{"M", {MakeStep(engine.StepDefs, 9, {0}, {1})}});
    // Turned on by hand because no selection did it; with it off, not even the buffer would be
    // recorded.
    engine.Processing = true;
    Frame();
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(engine.Detekce.FrameBuffer, frame);
    EXPECT_FALSE(engine.Busy());
}

TEST_F(FrameRun, StepsSharingAnOutputPinShareOneObject) {
    SetBody(10, &WritesPointOutput);
    UseMethod(engine, {MakeStep(engine.StepDefs, 10, {0}, {4}), MakeStep(engine.StepDefs, 10, {0}, {4})});
    Frame();
    // The pool reaches just to the highest pin used: pin 4 needs entries 0 to 4.
    ASSERT_EQ(engine.Detekce.PinPool.size(), 5u);
    // Held across the next frame on purpose: the object stays in the pool between runs, so the
    // same reference shows 40 after the fourth call.
    auto& p = ValueAs<TPointType>(PoolValue(engine, 4));
    EXPECT_EQ(p.X, 20);  // the second step overwrote the first
    EXPECT_EQ(engine.Detekce.PinPool[4].PinType, TPinType::tpTPoint);
    EXPECT_EQ(PoolValue(engine, 2), nullptr);  // entries between stay empty
    TValue* before = PoolValue(engine, 4);
    Frame();
    EXPECT_EQ(PoolValue(engine, 4), before);  // kept from run to run
    EXPECT_EQ(p.X, 40);
}

TEST_F(FrameRun, MethodSwitchLeavesANewEmptyPool) {
    SetBody(9, &ReadsInputWritesOutput);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    Frame();
    ASSERT_EQ(ValueAs<TScanImage>(PoolValue(engine, 1)).Width, 1);
    // Lies outside the 1 x 1 image. The check after the switch therefore covers the whole pixel
    // storage, not just the visible part, and would notice a reused object.
    ValueAs<TScanImage>(PoolValue(engine, 1)).Pixels[3][3] = 99;
    // Selecting the method that is already selected counts as a switch too.
    engine.SelectMethod(0);
    EXPECT_TRUE(engine.Detekce.PinPool.empty());
    EXPECT_TRUE(engine.Processing);
    SetBody(9, &Counts);
    // A lambda without captures converts to the plain function pointer a body has to be.
    engine.StepDefs[9]->Body = [](TDetekce& ctx) {
        auto& img = OutputPin<TScanImage>(ctx, 0);
        EXPECT_EQ(img.Width, 0);
        EXPECT_EQ(img.Height, 0);
        EXPECT_EQ(img.Pixels[3][3], 0);
    };
    Frame();
    // Shows that the body ran and made a new object, so its checks were not passed over.
    EXPECT_NE(PoolValue(engine, 1), nullptr);
}

TEST_F(FrameRun, SelectingAMethodTurnsFrameRunsOn) {
    UseMethod(engine, {});
    engine.Processing = false;  // "Provádět filtry" unchecked
    engine.SelectMethod(0);
    EXPECT_TRUE(engine.Processing);
    EXPECT_EQ(engine.ChoosenMethod, 0);
}

TEST_F(FrameRun, UndefinedPinIsReportedOnceAndEndsTheRun) {
    SetBody(1, &ReadsInputWritesOutput);  // "Zobraz snímek" reads input 0
    SetBody(9, &Counts);
    // The first step is given no pins although its definition has an input, so input 0 is
    // undefined.
    UseMethod(engine, {MakeStep(engine.StepDefs, 1, {}, {}), MakeStep(engine.StepDefs, 9, {0}, {1})});
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(gCalls, 3);  // the failing body ran; the step after it never did
    // A pin error arrives with its own text, without the 'Krok 0 "..."' prefix that other failures
    // get.
    const std::string text = "GetLocalInputPin: Tělo kroku Zobraz snímek požaduje nedefinovaný parametr!";
    EXPECT_EQ(engine.Messages.CountOf(text), 3u);
    EXPECT_EQ(engine.Messages.TakeNext(), text);
    EXPECT_EQ(engine.Messages.TakeNext(), std::nullopt);  // one box at a time
    // Lets the next box through. The fourth frame then fails with the same text, so TakeNext still
    // has nothing to show.
    engine.Messages.BoxClosed();
    Frame();
    EXPECT_EQ(engine.Messages.TakeNext(), std::nullopt);  // repeats are counted, not shown again
    EXPECT_FALSE(engine.Busy());
}

TEST_F(FrameRun, FailingBodyEndsTheRunAndIsReported) {
    SetBody(9, &Counts);
    SetBody(3, &RangeError);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1}), MakeStep(engine.StepDefs, 3, {0}, {2}),
                       MakeStep(engine.StepDefs, 9, {0}, {1})});
    Frame();
    Frame();
    EXPECT_EQ(gCalls, 4);  // steps 0 and 1 twice, step 2 never
    // The prefix gives the step's position in the method, not its index in the catalogue, which is
    // 3.
    EXPECT_EQ(engine.Messages.CountOf("Krok 1 \"Prohodit snímky\": Range check error"), 2u);
    EXPECT_FALSE(engine.Busy());
    EXPECT_EQ(Time(2), "0.00");
}

// The step list marks the step that failed on the current frame and those it
// kept from running; a frame on which all runs clears the marks.
bool gFail = true;
// A failing call goes through RangeError and so raises the same exception; otherwise the body does
// nothing and its step succeeds.
void FailsWhenTold(TDetekce& ctx) {
    if (gFail) RangeError(ctx);
}

TEST_F(FrameRun, FailedStepIsMarkedInTheList) {
    SetBody(9, &Counts);
    SetBody(3, &FailsWhenTold);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1}), MakeStep(engine.StepDefs, 3, {0}, {2}),
                       MakeStep(engine.StepDefs, 9, {0}, {1})});
    // Reads all four rows, the three steps and the total, which stays unmarked even when a step
    // fails.
    auto marks = [&] {
        return std::vector<int>{engine.StepList.Mark(0), engine.StepList.Mark(1), engine.StepList.Mark(2),
                                engine.StepList.Mark(3)};
    };
    gFail = true;
    Frame();
    EXPECT_EQ(marks(), (std::vector<int>{TListModel::MarkNone, TListModel::MarkFailed, TListModel::MarkNotRun,
                                         TListModel::MarkNone}));
    const std::uint64_t version = engine.StepList.Version();
    gFail = false;
    Frame();
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 0}));
    // Clearing marks has to change the version, or a reader that compares versions would keep
    // showing the old marks.
    EXPECT_NE(engine.StepList.Version(), version);
    // Fails once more so that there are marks for the switch to clear.
    gFail = true;
    Frame();
    EXPECT_EQ(engine.StepList.Mark(1), TListModel::MarkFailed);
    engine.SelectMethod(0);  // a method switch starts without marks
    EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(FrameRun, StepWithoutABodyIsReportedNotSkipped) {
    engine.StepDefs[9]->Body = nullptr;
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    Frame();
    EXPECT_EQ(engine.Messages.CountOf(
                  "Krok 0 \"Vyhlazení\": Tělo kroku Vyhlazení není v tomto sestavení programu k dispozici."),
              1u);
}

// The engine alone has no pointer or display state: their steps are reported,
// never run against missing state.
TEST_F(FrameRun, PointerAndDisplayStepsWithoutTheirStateAreReported) {
    engine.Ui.ShowPreview = true;
    UseMethod(engine, {MakeStep(engine.StepDefs, siPouzitZjistenyBod2, {0}, {}),
                       MakeStep(engine.StepDefs, siZobrazeniKrize, {0}, {})});
    Frame();
    // Only step 0 is looked for: its failure ends the run before step 1 is reached.
    EXPECT_EQ(engine.Messages.CountOf("Krok 0 \"Použít zjištěný bod 2\": Tělo kroku Použít zjištěný bod 2 není v "
                                      "tomto sestavení programu k dispozici."),
              1u);
    EXPECT_FALSE(engine.Busy());
}

TEST_F(FrameRun, PinOfAnotherTypeIsNeverUsedAsThatType) {
    SetBody(10, &WritesPointOutput);       // pin 1 becomes a point
    SetBody(9, &ReadsInputWritesOutput);  // ... and is then read as an image
    UseMethod(engine, {MakeStep(engine.StepDefs, 10, {0}, {1}), MakeStep(engine.StepDefs, 9, {1}, {2})});
    Frame();
    EXPECT_EQ(engine.Messages.CountOf("GetLocalInputPin: Tělo kroku Vyhlazení požaduje na pinu 1 typ tpTScanImage, "
                                      "ale jiný krok metody jej používá jako tpTPoint!"),
              1u);
    // The refused read leaves the entry as it was, still a point.
    EXPECT_EQ(PoolValue(engine, 1)->Kind, TPinType::tpTPoint);
}

TEST_F(FrameRun, PropertyIndexOutsideIsARangeError) {
    // "Vyhlazení" has no properties, so any index is out of range.
    SetBody(9, &ReadsProperty5);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    Frame();
    EXPECT_EQ(engine.Messages.CountOf("Krok 0 \"Vyhlazení\": Range check error"), 1u);
}

TEST_F(FrameRun, DefinitionIndexOutsideTheCatalogueIsARangeError) {
    TStep bad;
    // One past the last valid index, which is 23.
    bad.DefIndex = StepCatalogueSize;
    UseMethod(engine, {bad});
    // The rows are built without looking up the missing definition, so installing such a method
    // succeeds and only the run reports it.
    EXPECT_EQ(engine.StepList.Cell(0, 1), "?");
    Frame();
    EXPECT_EQ(engine.Messages.CountOf("Krok 0 \"?\": Range check error"), 1u);
}

// The average is the engine's own, not read back from the cell's text.
TEST_F(FrameRun, TimeCellIsWrittenFromTheKeptAverage) {
    SetBody(9, &Takes5ms);
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    Frame();
    // Text that is no number: reading the average back from the cell would fail or restart it,
    // while the kept 5/6 leads to 1.53.
    engine.StepList.SetCell(0, 2, "x");
    Frame();
    EXPECT_EQ(Time(0), "1.53");  // (5 + 5 x 5/6) / 6
    EXPECT_TRUE(engine.Messages.Entries().empty());
}

TEST_F(FrameRun, SetLocalOutputPinSharesOrAdopts) {
    engine.StepDefs[10]->Body = [](TDetekce& ctx) {
        // The first fetch creates the object, with X at 0; the pool owns it, so the body must not
        // delete it.
        TValue* mine = GetLocalOutputPin(ctx, 0);
        SetLocalOutputPin(ctx, 0, mine);  // handing back the same object changes nothing
        EXPECT_EQ(GetLocalOutputPin(ctx, 0), mine);
        auto* fresh = new TPointType;
        fresh->X = 5;
        SetLocalOutputPin(ctx, 0, fresh);  // the pool takes it over
        EXPECT_EQ(GetLocalOutputPin(ctx, 0), fresh);
        // Replaced objects are retired instead of freed, because a body may still hold a pointer
        // to one.
        EXPECT_EQ(static_cast<TPointType*>(mine)->X, 0);  // the replaced object stays valid
        // The step has a single output pin, so index 1 does not exist.
        EXPECT_THROW(SetLocalOutputPin(ctx, 1, fresh), EPinError);
    };
    UseMethod(engine, {MakeStep(engine.StepDefs, 10, {0}, {3})});
    Frame();
    EXPECT_EQ(ValueAs<TPointType>(PoolValue(engine, 3)).X, 5);
    // Just one object was retired; handing back the same pointer earlier must not have added
    // another.
    EXPECT_EQ(engine.Detekce.RetiredValues.size(), 1u);
    engine.SelectMethod(0);
    // The method switch empties the list, so a pointer to a retired object must not be kept beyond
    // it.
    EXPECT_TRUE(engine.Detekce.RetiredValues.empty());
}

TEST_F(FrameRun, RerunHasNoBuffer) {
    engine.StepDefs[9]->Body = [](TDetekce& ctx) {
        ++gCalls;
        EXPECT_EQ(ctx.FrameBuffer, nullptr);
        EXPECT_EQ(ctx.FrameBufferLength, 0);
    };
    UseMethod(engine, {MakeStep(engine.StepDefs, 9, {0}, {1})});
    // Runs the selected method at once with no frame behind it, so bodies have to cope with a null
    // buffer of length 0.
    engine.RerunMethod();
    EXPECT_EQ(gCalls, 1);
    // With nothing selected a re-run does nothing, and the count stays at 1.
    engine.MethodList.SetSelected(-1);
    engine.RerunMethod();
    EXPECT_EQ(gCalls, 1);
}

TEST_F(FrameRun, FillMethodListKeepsTheSelectionWhenItCan) {
    for (const char* name : {"A", "B", "C"}) engine.Methods.push_back(TMetoda{name, {}});
    engine.FillMethodList();
    EXPECT_EQ(engine.MethodList.Selected(), 0);
    engine.SelectMethod(2);
    engine.Methods.push_back(TMetoda{"D", {}});
    engine.FillMethodList();
    EXPECT_EQ(engine.MethodList.RowCount(), 4);
    EXPECT_EQ(engine.MethodList.Cell(3, 0), "D");
    EXPECT_EQ(engine.MethodList.Selected(), 2);
    // Index 2 no longer exists, so the selection falls back to the first method, and to -1 once
    // the list is empty.
    engine.Methods.resize(1);
    engine.FillMethodList();
    EXPECT_EQ(engine.MethodList.Selected(), 0);
    EXPECT_EQ(engine.ChoosenMethod, 0);
    engine.Methods.clear();
    engine.FillMethodList();
    EXPECT_EQ(engine.MethodList.Selected(), -1);
}

TEST(Clock, MillisecondsFollowTheMonotonicClock) {
    const std::int64_t a = GetMilliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t b = GetMilliseconds();
    // Holds despite whole milliseconds: sleep_for waits at least 20 ms, and rounding both readings
    // down cannot shrink a difference of that size below 20.
    EXPECT_GE(b - a, 20);
    // Wide enough for a slow machine, yet it catches a wrong unit: 20 ms counted in microseconds
    // would be 20000.
    EXPECT_LT(b - a, 5000);
    // Read after b, so it can only be smaller if the two clocks count from different starting
    // points.
    EXPECT_EQ(GetMicroseconds() / 1000 >= b, true);
}

}  // namespace
}  // namespace poloha
