// The pointer steps and the mouse-control group: averaging, the flip of the
// range calibration, the calibration buttons and the texts the steps write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/Core.h"
#include "engine/StepBodies.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

using test::MakeStep;

constexpr TPoint kScreen{1024, 768};

class PointerSteps : public ::testing::Test {
protected:
    void SetUp() override {
        engine.Mouse.SetCursor(&cursor);
        test::UseMethod(engine, {MakeStep(engine.StepDefs, 13, {1}, {}), MakeStep(engine.StepDefs, 15, {2}, {})});
    }

    // Runs "Použít zjištěný bod" (step 0) or "Použít zjištěný bod 2" (step 1)
    // on the eye point p and returns its input point afterwards.
    TPoint Run(int step, TPoint p) {
        engine.CurrentMethod = 0;
        engine.CurrentStep = step;
        TPointType& in = InputPin<TPointType>(engine.Detekce, 0);
        in.X = p.X;
        in.Y = p.Y;
        (step == 0 ? PouzitZjistenyBod : PouzitZjistenyBod2)(engine.Detekce);
        return TPoint{in.X, in.Y};
    }
    TPoint RangeStep(TPoint p) { return Run(0, p); }
    TPoint PairStep(TPoint p) { return Run(1, p); }
    // Runs step 0 or 1 on a point that says the frame has no pupil.
    void RunWithoutPupil(int step) {
        engine.CurrentMethod = 0;
        engine.CurrentStep = step;
        TPointType& in = InputPin<TPointType>(engine.Detekce, 0);
        in.X = 4321;
        in.Y = 1234;
        in.Found = false;
        (step == 0 ? PouzitZjistenyBod : PouzitZjistenyBod2)(engine.Detekce);
        EXPECT_EQ((TPoint{in.X, in.Y}), (TPoint{4321, 1234}));  // nothing mapped into it
        in.Found = true;
    }

    TMouseControl& mouse() { return engine.Mouse; }

    TRecordingCursor cursor{kScreen};
    TCore engine;
};

TEST_F(PointerSteps, CatalogueNamesTheBodies) {
    EXPECT_EQ(engine.StepDefs[13]->Body, &PouzitZjistenyBod);
    EXPECT_EQ(engine.StepDefs[15]->Body, &PouzitZjistenyBod2);
}

TEST_F(PointerSteps, StartValues) {
    EXPECT_EQ(mouse().AverageBuffer, std::vector<TPoint>(5));
    EXPECT_EQ(mouse().ScaleX, 1.0);
    EXPECT_EQ(mouse().ScaleY, 1.0);
    EXPECT_EQ(mouse().AverageIndex, 0);
    EXPECT_EQ(mouse().OffsetX, 0);
    EXPECT_EQ(mouse().OffsetY, 0);
    EXPECT_EQ(mouse().RangeMinX, 0);
    EXPECT_EQ(mouse().RangeMaxY, 0);
    EXPECT_STREQ(mouse().Button6Caption(), "&Start kalibrace");
    EXPECT_EQ(mouse().PairCountShown.load(), 0);
    EXPECT_FALSE(mouse().CommPort1.IsOpen());
}

TEST_F(PointerSteps, RangeStepWithoutMouseControlOnlyWritesTheLabel) {
    EXPECT_EQ(RangeStep({12, -3}), (TPoint{12, -3}));
    EXPECT_EQ(engine.Ui.CoordinatesLabel.Get(), "Souřadnice: X-12,Y--3");
    EXPECT_EQ(cursor.MoveCount(), 0u);
}

TEST_F(PointerSteps, WithAverageOfOneTheCursorFollowsEveryPoint) {
    mouse().SpinEdit1Change(1);
    mouse().CheckBox5Click(true);
    for (TPoint p : {TPoint{10, 20}, TPoint{500, 300}, TPoint{-3, 800}, TPoint{1024, 0}}) {
        // Identity range map: the point itself, the cursor at the flipped row.
        EXPECT_EQ(RangeStep(p), p);
        EXPECT_EQ(cursor.LastMove(), (TPoint{p.X, kScreen.Y - p.Y}));
    }
    LoadDefaultPairs(engine.Aproximace);
    for (TPoint eye : {TPoint{200, 100}, TPoint{190, 90}}) {
        const TPoint mapped = PairStep(eye);
        EXPECT_EQ(cursor.LastMove(), mapped);  // no flip
        EXPECT_EQ(engine.Detekce.LastEyePoint, eye);
    }
    EXPECT_EQ(engine.Ui.CoordinatesLabel.Get(), "Souřadnice: [190,90] => [530,Y1-442]");
    EXPECT_EQ(PairStep({200, 100}), (TPoint{270, 228}));  // written back into the input
    EXPECT_EQ(engine.Ui.CoordinatesLabel.Get(), "Souřadnice: [200,100] => [270,Y1-228]");
}

TEST_F(PointerSteps, AverageStartsFromTheCursorsOwnPosition) {
    cursor.MoveTo({100, 200});
    mouse().CheckBox5Click(true);
    EXPECT_TRUE(engine.Ui.MouseControl.load());
    EXPECT_EQ(mouse().AverageBuffer, std::vector<TPoint>(5, TPoint{100, 200}));
    // (4 * (100, 200) + (600, 300)) / 5 = (200, 220), then flipped.
    RangeStep({600, 300});
    EXPECT_EQ(cursor.LastMove(), (TPoint{200, kScreen.Y - 220}));

    cursor.MoveTo({100, 200});
    mouse().CheckBox5Click(true);
    LoadDefaultPairs(engine.Aproximace);
    PairStep({200, 100});  // (270, 228): ((400 + 270) / 5, (800 + 228) / 5)
    EXPECT_EQ(cursor.LastMove(), (TPoint{134, 205}));

    mouse().CheckBox5Click(false);
    const std::size_t moves = cursor.MoveCount();
    RangeStep({600, 300});
    EXPECT_EQ(cursor.MoveCount(), moves);
}

TEST_F(PointerSteps, RaisingTheAverageKeepsThePointsAndAddsZeros) {
    mouse().CheckBox5Click(true);  // cursor at (0, 0)
    for (int i = 1; i <= 5; ++i) RangeStep({100 * i, 100 * i});
    // Entries 1..4 took the first four points, entry 0 the fifth.
    const std::vector<TPoint> five{{500, 500}, {100, 100}, {200, 200}, {300, 300}, {400, 400}};
    EXPECT_EQ(mouse().AverageBuffer, five);
    EXPECT_EQ(mouse().AverageIndex, 0);

    mouse().SpinEdit1Change(10);
    std::vector<TPoint> ten = five;
    ten.resize(10);
    EXPECT_EQ(mouse().AverageBuffer, ten);
    EXPECT_EQ(mouse().AverageIndex, 0);

    RangeStep({1000, 700});
    ten[1] = {1000, 700};
    EXPECT_EQ(mouse().AverageBuffer, ten);
    EXPECT_EQ(mouse().AverageIndex, 1);
    // X: (500 + 1000 + 200 + 300 + 400) / 10 = 240, Y: 2100 / 10 = 210.
    EXPECT_EQ(cursor.LastMove(), (TPoint{240, kScreen.Y - 210}));

    mouse().SpinEdit1Change(2);
    EXPECT_EQ(mouse().AverageBuffer, (std::vector<TPoint>{{500, 500}, {1000, 700}}));
}

TEST_F(PointerSteps, InterimAverageValuesAreLimitedAtOnce) {
    struct Case {
        std::int32_t typed;
        std::size_t length;
    };
    for (const Case& c : {Case{0, 1}, Case{-7, 1}, Case{100, 100}, Case{250, 100}, Case{37, 37}}) {
        mouse().SpinEdit1Change(c.typed);
        EXPECT_EQ(mouse().AverageBuffer.size(), c.length) << c.typed;
        EXPECT_EQ(mouse().AverageIndex, 0);
    }
    mouse().SpinEdit1Change(0);
    mouse().CheckBox5Click(true);
    EXPECT_NO_THROW(RangeStep({5, 6}));
    EXPECT_EQ(cursor.LastMove(), (TPoint{5, kScreen.Y - 6}));
}

TEST_F(PointerSteps, RangeCalibrationStoppedWithoutFramesUsesTheFrameSize) {
    engine.Detekce.FrameWidth = 640;
    engine.Detekce.FrameHeight = 480;
    mouse().Button6Click();
    EXPECT_STREQ(mouse().Button6Caption(), "&Stop kalibrace");
    EXPECT_EQ(mouse().RangeMinX, 640);
    EXPECT_EQ(mouse().RangeMinY, 480);
    mouse().Button6Click();
    EXPECT_STREQ(mouse().Button6Caption(), "&Start kalibrace");
    EXPECT_EQ(mouse().OffsetX, 0);
    EXPECT_EQ(mouse().OffsetY, 480);
    EXPECT_DOUBLE_EQ(mouse().ScaleX, 1024.0 / 640);
    EXPECT_DOUBLE_EQ(mouse().ScaleY, 768.0 / -480);
}

TEST_F(PointerSteps, RangeCalibrationMapsTheExtremesToTheScreenEdges) {
    engine.Detekce.FrameWidth = 640;
    engine.Detekce.FrameHeight = 480;
    mouse().Button6Click();
    for (TPoint p : {TPoint{300, 200}, TPoint{250, 150}, TPoint{350, 250}}) RangeStep(p);
    EXPECT_EQ(cursor.MoveCount(), 0u);  // the range grows with mouse control off too
    mouse().Button6Click();
    EXPECT_EQ(mouse().OffsetX, 350);
    EXPECT_EQ(mouse().OffsetY, 150);
    EXPECT_DOUBLE_EQ(mouse().ScaleX, 1024.0 / -100);
    EXPECT_DOUBLE_EQ(mouse().ScaleY, 768.0 / 100);

    mouse().SpinEdit1Change(1);
    mouse().CheckBox5Click(true);
    struct Case {
        TPoint eye, mapped, cursor;
    };
    // The eye X axis is mirrored; the smallest eye Y reaches the screen's bottom row.
    for (const Case& c : {Case{{250, 150}, {1024, 0}, {1024, 768}}, Case{{350, 250}, {0, 768}, {0, 0}},
                          Case{{300, 200}, {512, 384}, {512, 384}}}) {
        EXPECT_EQ(RangeStep(c.eye), c.mapped);
        EXPECT_EQ(cursor.LastMove(), c.cursor);
    }
}

TEST_F(PointerSteps, EmptyRangeIsADivisionByZeroAfterCaptionAndOffsetsChanged) {
    struct Case {
        const char* name;
        std::vector<TPoint> frames;
        double scaleX;  // after the failed stop
    };
    const Case cases[] = {
        {"single frame: X fails, ScaleY is not reached", {{300, 200}}, 2.0},
        {"Y alone empty: ScaleX is computed", {{300, 200}, {400, 200}}, 1024.0 / (300 - 400)},
    };
    engine.Detekce.FrameWidth = 640;
    engine.Detekce.FrameHeight = 480;
    for (const Case& c : cases) {
        mouse().ScaleX = 2.0;
        mouse().ScaleY = 3.0;
        mouse().Button6Click();
        for (TPoint p : c.frames) RangeStep(p);
        EXPECT_THROW(mouse().Button6Click(), EZeroDivide) << c.name;
        EXPECT_STREQ(mouse().Button6Caption(), "&Start kalibrace") << c.name;
        EXPECT_EQ(mouse().OffsetX, c.frames.back().X) << c.name;
        EXPECT_EQ(mouse().OffsetY, 200) << c.name;
        EXPECT_DOUBLE_EQ(mouse().ScaleX, c.scaleX) << c.name;
        EXPECT_EQ(mouse().ScaleY, 3.0) << c.name;
    }
    try {
        mouse().Button6Click();
        RangeStep({300, 200});
        mouse().Button6Click();
        FAIL() << "no error";
    } catch (const EZeroDivide& e) {
        EXPECT_NE(std::string(e.what()).find("Floating point division by zero"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("ose X"), std::string::npos);
    }
}

TEST_F(PointerSteps, MappedPointOutside32BitsAndRingOverflowLeaveTheCursor) {
    mouse().CheckBox5Click(true);
    mouse().ScaleX = 1e10;
    EXPECT_THROW(RangeStep({1, 0}), ERangeError);
    EXPECT_EQ(cursor.MoveCount(), 0u);

    mouse().ScaleX = 1.0;
    mouse().SpinEdit1Change(2);
    RangeStep({2000000000, 0});  // ring (0, 0) and (2e9, 0)
    EXPECT_EQ(cursor.LastMove(), (TPoint{1000000000, kScreen.Y}));
    EXPECT_THROW(RangeStep({2000000000, 0}), EIntOverflow);
    EXPECT_EQ(cursor.MoveCount(), 1u);
}

TEST_F(PointerSteps, PairButtonsAddTheEyePointAtTheCursorAndCount) {
    LoadDefaultPairs(engine.Aproximace);  // what the transformation view does at start
    int repaints = 0;
    mouse().OnPairsChanged = [&] { ++repaints; };
    EXPECT_EQ(mouse().PairCountShown.load(), 0);  // the nine default pairs are not counted yet

    PairStep({205, 95});
    cursor.MoveTo({300, 400});
    mouse().Button7Click();
    TAproximace2D& a = engine.Aproximace;
    EXPECT_EQ(mouse().PairCountShown.load(), 10);
    EXPECT_EQ(a.GetPair(9), (TCalibrationPair{205, 95, 300, 400}));
    EXPECT_EQ(repaints, 1);
    const TPoint refitted = a.Map({200, 100});
    EXPECT_NE(refitted, (TPoint{270, 228}));

    mouse().Button8Click();
    EXPECT_EQ(mouse().PairCountShown.load(), 0);
    EXPECT_EQ(a.PairCount, 0);
    EXPECT_EQ(a.Map({200, 100}), refitted);  // the last fit stays in force
    EXPECT_EQ(repaints, 2);

    cursor.MoveTo({512, 384});
    EXPECT_NO_THROW(mouse().Button7Click());  // one pair: underdetermined, no error
    EXPECT_EQ(mouse().PairCountShown.load(), 1);
    EXPECT_EQ(a.GetPair(0), (TCalibrationPair{205, 95, 512, 384}));
}

// Through the frame run: a locator's point feeds the step, and the step's
// mapped point is what a later step of the same pin sees.
TPoint gEye;
void FindsTheEye(TDetekce& ctx) {
    auto& p = OutputPin<TPointType>(ctx, 0);
    p.X = gEye.X;
    p.Y = gEye.Y;
}
TPoint gSeen;
void ReadsThePoint(TDetekce& ctx) {
    auto& p = InputPin<TPointType>(ctx, 1);
    gSeen = TPoint{p.X, p.Y};
}

TEST_F(PointerSteps, InTheFrameRunLaterStepsSeeTheMappedPoint) {
    engine.StepDefs[10]->Body = &FindsTheEye;     // "Nalezení polohy barvy": image in, point out
    engine.StepDefs[21]->Body = &ReadsThePoint;  // "Rodíl souřadnic": two points in
    test::UseMethod(engine, {MakeStep(engine.StepDefs, 10, {0}, {1}), MakeStep(engine.StepDefs, 15, {1}, {}),
                             MakeStep(engine.StepDefs, 21, {3, 1}, {4})});
    LoadDefaultPairs(engine.Aproximace);
    mouse().SpinEdit1Change(1);
    mouse().CheckBox5Click(true);
    gEye = {190, 90};
    const std::uint8_t frame[3] = {};
    engine.SampleGrabber1Buffer(0, frame, sizeof frame);
    EXPECT_TRUE(engine.Messages.Entries().empty());
    EXPECT_EQ(gSeen, (TPoint{530, 442}));
    EXPECT_EQ(cursor.LastMove(), (TPoint{530, 442}));
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM1: OFF");
}

TEST_F(PointerSteps, AFrameWithoutAPupilMovesNothing) {
    LoadDefaultPairs(engine.Aproximace);
    mouse().SpinEdit1Change(2);
    mouse().CheckBox5Click(true);  // ring (0, 0), (0, 0)
    mouse().Button6Click();        // range calibration running
    RangeStep({300, 200});
    PairStep({200, 100});
    const std::size_t moves = cursor.MoveCount();
    const std::vector<TPoint> ring = mouse().AverageBuffer;
    const std::int32_t ringIndex = mouse().AverageIndex;
    const std::int32_t rangeMaxX = mouse().RangeMaxX;

    for (int step : {0, 1}) {
        RunWithoutPupil(step);
        EXPECT_EQ(engine.Ui.CoordinatesLabel.Get(), "Souřadnice: zornice nenalezena");
    }
    EXPECT_EQ(cursor.MoveCount(), moves);  // the pointer holds still
    EXPECT_EQ(mouse().AverageBuffer, ring);
    EXPECT_EQ(mouse().AverageIndex, ringIndex);
    EXPECT_EQ(mouse().RangeMaxX, rangeMaxX);                       // 4321 did not widen the range
    EXPECT_EQ(engine.Detekce.LastEyePoint, (TPoint{200, 100}));  // "&Vložit" pairs the last real eye point

    // The next frame with a pupil goes on from there: ((270, 228) + (270, 228)) / 2.
    PairStep({200, 100});
    EXPECT_EQ(cursor.LastMove(), (TPoint{270, 228}));
}

// A method whose first estimate says "no pupil": the refining steps hand
// their images on and the word with them, the difference of two points says
// it too, no crosshair is drawn and the pointer step does nothing. A frame
// with a pupil through the same steps finds it again.
TEST_F(PointerSteps, NoPupilPassesThroughTheMethod) {
    test::UseMethod(engine, {MakeStep(engine.StepDefs, 16, {1, 2}, {3, 4}),  // "Zaměření křížem"
                             MakeStep(engine.StepDefs, 11, {3, 4}, {5, 6}),  // "Hledání obrysu"
                             MakeStep(engine.StepDefs, 21, {6, 6}, {7}),     // "Rodíl souřadnic"
                             MakeStep(engine.StepDefs, 8, {6}, {}),          // "Zobrazení kříže"
                             MakeStep(engine.StepDefs, 15, {6}, {})});       // "Použít zjištěný bod 2"
    engine.Methods[0].Steps[0].PropValues[0].Value = std::make_shared<TIntegerType>();
    engine.Detekce.FrameWidth = 64;
    engine.Detekce.FrameHeight = 48;
    engine.Ui.ShowPreview = true;
    LoadDefaultPairs(engine.Aproximace);
    mouse().CheckBox5Click(true);
    auto& pool = engine.Detekce.PinPool;
    pool.resize(8);
    auto image = std::make_shared<TScanImage>();
    image->SetSize(64, 48);
    std::memset(image->Pixels, 200, sizeof image->Pixels);
    for (int y = 14; y <= 34; ++y)
        for (int x = 22; x <= 42; ++x) image->Pixels[y][x] = 30;  // a dark square around (32, 24)
    pool[1] = TPinValue{TPinType::tpTScanImage, image};
    auto estimate = std::make_shared<TPointType>();
    estimate->X = 32;
    estimate->Y = 24;
    estimate->Found = false;
    pool[2] = TPinValue{TPinType::tpTPoint, estimate};
    engine.Display.PreviewCanvas.Lock().FillRect(0, 0, 10, 10, TRgb{0x010203});
    const std::uint64_t picture = engine.Display.PreviewCanvas.Version();
    const std::size_t moves = cursor.MoveCount();

    engine.RerunMethod();
    EXPECT_TRUE(engine.Messages.Entries().empty());
    for (int pin : {4, 6, 7}) EXPECT_FALSE(ValueAs<TPointType>(pool[pin].Value.get()).Found) << "pin " << pin;
    const auto& handedOn = ValueAs<TScanImage>(pool[5].Value.get());
    EXPECT_EQ(handedOn.Width, 64);
    EXPECT_EQ(handedOn.Pixels[24][32], 30);  // the copy, with no outline traced into it
    EXPECT_EQ(engine.Display.PreviewCanvas.Version(), picture);
    EXPECT_EQ(cursor.MoveCount(), moves);
    EXPECT_EQ(engine.Ui.CoordinatesLabel.Get(), "Souřadnice: zornice nenalezena");

    estimate->Found = true;
    engine.RerunMethod();
    EXPECT_TRUE(engine.Messages.Entries().empty());
    for (int pin : {4, 6, 7}) EXPECT_TRUE(ValueAs<TPointType>(pool[pin].Value.get()).Found) << "pin " << pin;
    EXPECT_NE(engine.Display.PreviewCanvas.Version(), picture);
    EXPECT_EQ(cursor.MoveCount(), moves + 1);
}

}  // namespace
}  // namespace poloha
