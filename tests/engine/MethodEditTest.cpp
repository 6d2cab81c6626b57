// What the method editor and the properties window need of the engine: new
// steps as the editor inserts them, the frame run held off a method while it
// is changed, names the method file can store, pin numbers the pool has no
// place for, and quick reads of values the frame run writes.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/MethodFile.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

using test::MakeStep;
using test::UseMethod;

int gCalls = 0;
TEngine* gEngine = nullptr;
void Counts(TDetekce&) { ++gCalls; }
void CopiesImage(TDetekce& ctx) {
    ++gCalls;
    InputPin<TScanImage>(ctx, 0);
    OutputPin<TScanImage>(ctx, 0);
}

class MethodEdit : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls = 0;
        gEngine = &engine;
        engine.StepDefs[siVyhlazeni]->Body = &Counts;
    }
    void Frame() { engine.SampleGrabber1Buffer(0.0, frame, sizeof frame); }

    TEngine engine;
    std::uint8_t frame[12] = {};
};

TEST_F(MethodEdit, NewStepHasPinZeroAndZeroValues) {
    const TStep kontrast = NewStep(*engine.StepDefs[siZmenaJasuAKontrastu], siZmenaJasuAKontrastu);
    EXPECT_EQ(kontrast.DefIndex, siZmenaJasuAKontrastu);
    EXPECT_EQ(kontrast.Inputs.Pins, std::vector<std::int32_t>{0});
    EXPECT_EQ(kontrast.Outputs.Pins, std::vector<std::int32_t>{0});
    ASSERT_EQ(kontrast.PropValues.size(), 3u);
    EXPECT_EQ(kontrast.PropValues[0].PinType, TPinType::tpReal);
    EXPECT_EQ(ValueAs<TRealType>(kontrast.PropValues[0].Value.get()).Value, 0.0);
    EXPECT_EQ(kontrast.PropValues[1].PinType, TPinType::tpInteger);
    EXPECT_EQ(ValueAs<TIntegerType>(kontrast.PropValues[1].Value.get()).Value, 0);
    EXPECT_EQ(kontrast.PropValues[2].PinType, TPinType::tpBoolean);
    EXPECT_FALSE(ValueAs<TBooleanType>(kontrast.PropValues[2].Value.get()).IsTrue());

    const TStep cross = NewStep(*engine.StepDefs[siZobrazeniKrize], siZobrazeniKrize);
    EXPECT_EQ(cross.Inputs.Pins, std::vector<std::int32_t>{0});
    EXPECT_TRUE(cross.Outputs.Pins.empty());
    EXPECT_EQ(ValueAs<TColorType>(cross.PropValues.at(0).Value.get()).Value, 0u);  // black

    const TStep difference = NewStep(*engine.StepDefs[siRozdilSnimku], siRozdilSnimku);
    EXPECT_EQ(difference.Inputs.Pins, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(difference.Outputs.Pins, std::vector<std::int32_t>{0});
    EXPECT_TRUE(difference.PropValues.empty());

    // Written as the file writes any step, and read back the same.
    std::vector<TMetoda> methods{TMetoda{"N", {kontrast, cross, difference}}};
    const std::string text = MethodsToFileText(engine.StepDefs, methods);
    EXPECT_EQ(text, "N:0,>5(0,0,0,)>0,;0,>8(clBlack,)>;0,0,>17()>0,;\r\n");
}

TEST_F(MethodEdit, ChangeOfAnotherMethodLetsTheRunsGoOn) {
    engine.Methods.push_back(TMetoda{"A", {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})}});
    engine.Methods.push_back(TMetoda{"B", {}});
    engine.FillMethodList();
    for (bool processing : {true, false}) {
        engine.Processing = processing;  // "Provádět filtry" as the user left it
        {
            TMethodChange change(engine);
            EXPECT_FALSE(engine.Processing);
            engine.Methods.push_back(TMetoda{"C", {}});  // may move every method
            engine.Methods[1].Steps.push_back(NewStep(*engine.StepDefs[siVyhlazeni], siVyhlazeni));
        }
        EXPECT_EQ(engine.Processing.load(), processing);
        EXPECT_FALSE(engine.RunningMethodChanged());
    }
    engine.Processing = true;
    Frame();
    EXPECT_EQ(gCalls, 1);
}

TEST_F(MethodEdit, ChangeOfTheRunningMethodHoldsTheRunsUntilTheSwitch) {
    UseMethod(engine, {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})});
    {
        TMethodChange outer(engine);
        {
            TMethodChange inner(engine);
            inner.TouchesRunning();
            engine.Methods[0].Steps.push_back(MakeStep(engine.StepDefs, siVyhlazeni, {1}, {2}));
        }
        EXPECT_FALSE(engine.Processing);
    }
    EXPECT_FALSE(engine.Processing);
    EXPECT_TRUE(engine.RunningMethodChanged());
    EXPECT_EQ(engine.StepList.RowCount(), 2);  // one step and the total: no longer the method

    // Whoever turns Processing on (the filters box, "Hrát", a property
    // written back) does not let a run see the changed method.
    engine.Processing = true;
    Frame();
    engine.RerunMethod();
    EXPECT_EQ(gCalls, 0);
    EXPECT_EQ(engine.Detekce.FrameBuffer, nullptr);

    engine.FillMethodList();  // "Ok": the method switch
    EXPECT_FALSE(engine.RunningMethodChanged());
    EXPECT_TRUE(engine.Processing);
    ASSERT_EQ(engine.StepList.RowCount(), 3);
    Frame();
    EXPECT_EQ(gCalls, 2);
}

TEST_F(MethodEdit, EveryMethodDeletedLeavesNoStepRows) {
    engine.StepDefs[siVyhlazeni]->Body = &CopiesImage;
    UseMethod(engine, {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})});
    Frame();
    ASSERT_FALSE(engine.Detekce.PinPool.empty());
    {
        TMethodChange change(engine);
        change.TouchesRunning();
        engine.Methods.clear();
    }
    engine.FillMethodList();
    EXPECT_EQ(engine.MethodList.RowCount(), 0);
    EXPECT_EQ(engine.MethodList.Selected(), -1);
    EXPECT_EQ(engine.StepList.RowCount(), 0);
    EXPECT_TRUE(engine.Detekce.PinPool.empty());
    EXPECT_FALSE(engine.RunningMethodChanged());
    // A method added later runs after its switch.
    engine.Methods.push_back(TMetoda{"Nova", {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})}});
    engine.FillMethodList();
    Frame();
    EXPECT_EQ(gCalls, 2);
}

// Pin numbers the pool has no place for: typed in the editor (a negative one)
// or read from a damaged file (a huge one). The run reports the step, the pin
// and the number, and the pool never grows for it.
TEST_F(MethodEdit, PinNumberOutsideThePoolIsReportedNeverUsed) {
    engine.StepDefs[siVyhlazeni]->Body = &CopiesImage;
    struct TCase {
        std::vector<std::int32_t> inputs, outputs;
        const char* message;
    } cases[] = {
        {{-1}, {1}, "Krok 0 \"Vyhlazení\": vstup 0 je připojen na pin -1, ale čísla pinů jsou 0 až 65535"},
        {{0}, {-7}, "Krok 0 \"Vyhlazení\": výstup 0 je připojen na pin -7, ale čísla pinů jsou 0 až 65535"},
        {{65536}, {1}, "Krok 0 \"Vyhlazení\": vstup 0 je připojen na pin 65536, ale čísla pinů jsou 0 až 65535"},
        {{0}, {-2147483647 - 1},
         "Krok 0 \"Vyhlazení\": výstup 0 je připojen na pin -2147483648, ale čísla pinů jsou 0 až 65535"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        UseMethod(engine, {MakeStep(engine.StepDefs, siVyhlazeni, c.inputs, c.outputs)});
        Frame();
        EXPECT_EQ(test::MessageTexts(engine), std::vector<std::string>{c.message});
        EXPECT_LE(engine.Detekce.PinPool.size(), 1u);
        EXPECT_FALSE(engine.Busy());
    }
}

// A step's pins live inside the step up to two and move to the heap beyond:
// every way a list is grown, copied and moved keeps its numbers across that
// line.
TEST(PinLists, KeepTheirNumbersInsideTheStepAndOnTheHeap) {
    for (const std::vector<std::int32_t>& numbers :
         {std::vector<std::int32_t>{}, {7}, {7, -3}, {7, -3, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        SCOPED_TRACE(numbers.size());
        TPinList grown;
        for (std::int32_t n : numbers) grown.push_back(n);
        EXPECT_EQ(grown, numbers);

        TPinList copy = grown;
        EXPECT_EQ(copy, numbers);
        TPinList moved = std::move(copy);
        EXPECT_EQ(moved, numbers);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
        copy.push_back(5);          // and usable again
        EXPECT_EQ(copy, std::vector<std::int32_t>{5});

        // Assigning over a list of the other kind (short over long and back).
        TPinList other{4, 4, 4, 4, 4};
        other = grown;
        EXPECT_EQ(other, numbers);
        TPinList small{9};
        small = std::move(moved);
        EXPECT_EQ(small, numbers);
        small.assign(3, 0);
        EXPECT_EQ(small, (std::vector<std::int32_t>{0, 0, 0}));

        // A step copied keeps its own pins: editing the copy leaves the original.
        TStep step;
        step.Inputs.Pins = grown;
        TStep edited = step;
        if (!numbers.empty()) {
            edited.Inputs.Pins[0] = 99;
            EXPECT_EQ(step.Inputs.Pins, numbers);
        }
    }
}

TEST(MethodNames, WhatTheFileCannotStoreIsNamed) {
    struct TCase {
        const char* name;
        const char* problemPart;  // empty: the name is stored as typed
    } cases[] = {
        {"", ""},
        {"Pečlivá metoda 2", ""},
        {"Rychlá: nová", "dvojtečku \":\""},
        {":", "dvojtečku"},
        {"dva\nřádky", "konec řádku"},
        {"konec\r", "konec řádku"},
        {"oko \xE2\x82\xAC", ""},                    // the euro sign is in Windows-1250
        {"oko \xE2\x98\xBA", "znak \"\xE2\x98\xBA\""},  // a smiling face is not
        {"Ærø", "znak \"Æ\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = MethodNameProblem(c.name);
        if (*c.problemPart == 0) {
            EXPECT_EQ(problem, "");
            // Stored and read back as typed.
            std::vector<TMetoda> methods{TMetoda{c.name, {}}}, back;
            TStepDefs defs;
            ParseMethodFileText(MethodsToFileText(defs, methods), defs, back);
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0].Name, c.name);
        } else {
            EXPECT_NE(problem.find(c.problemPart), std::string::npos) << problem;
            EXPECT_NE(problem.find("Options.cfg"), std::string::npos) << problem;
        }
    }
}

// A reader on the UI thread and the frame run never overlap, and the reader
// never waits.
TEST_F(MethodEdit, ReadOutsideARunDropsTheFramesMeanwhile) {
    UseMethod(engine, {MakeStep(engine.StepDefs, siVyhlazeni, {0}, {1})});
    bool read = engine.TryOutsideRun([&] {
        EXPECT_TRUE(engine.Busy());
        Frame();  // arrives while the reader holds the runs off
    });
    EXPECT_TRUE(read);
    EXPECT_EQ(gCalls, 0);
    EXPECT_FALSE(engine.Busy());

    // A reader that finds a run under way gets nothing; one that insists has
    // the next frames dropped until it has got in.
    static bool gInsisted = false;
    engine.StepDefs[siVyhlazeni]->Body = [](TDetekce&) {
        ++gCalls;
        gInsisted = !gEngine->TryOutsideRun([] { ADD_FAILURE() << "read during a run"; }, true);
    };
    Frame();
    EXPECT_TRUE(gInsisted);
    EXPECT_EQ(gCalls, 1);
    Frame();
    EXPECT_EQ(gCalls, 1);  // dropped: the reader comes first
    read = false;
    engine.OutsideRun([&] { read = true; });  // gets in at once, and the frames go on
    engine.StepDefs[siVyhlazeni]->Body = &Counts;
    Frame();
    EXPECT_TRUE(read);
    EXPECT_EQ(gCalls, 2);
}

}  // namespace
}  // namespace poloha
