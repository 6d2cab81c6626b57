// The calibration by targets without a window: the eye's resting point among
// blinks and saccades, the targets' places, the fit and when it cannot be
// made, the validation figures, and the sequence's course on a clock of the
// test's own, with eye points it scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/Core.h"
#include "engine/Errors.h"
#include "engine/StepBodies.h"
#include "pointer/TargetCalibration.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

TEyeSample At(int x, int y) { return {x, y, true}; }
constexpr TEyeSample kBlink{0, 0, false};

TEST(Fixation, DropsBlinksAndTheSaccadeAndTakesTheMiddleOfTheRest) {
    // The tail of the saccade from the last target, a blink, then the eye at
    // about (100.2, 80.3) with the locator's one-pixel jitter.
    const std::vector<TEyeSample> samples{At(131, 95), At(117, 88), kBlink, kBlink,   At(100, 80), At(101, 80),
                                          At(100, 81), At(99, 80),  kBlink, At(100, 81), At(101, 80), At(100, 80),
                                          At(100, 81), At(101, 80), At(99, 81), At(100, 80)};
    const TFixation f = FindFixation(samples);
    EXPECT_EQ(f.Frames, 16);
    EXPECT_EQ(f.NoPupil, 3);
    EXPECT_EQ(f.Outliers, 2);
    ASSERT_EQ(f.Good.size(), 11u);
    EXPECT_EQ(f.Good.front(), At(100, 80));  // in frame order
    // X sorted: 99 99 100 100 100 100 100 101 101 101 101; the middle half
    // (entries 2 to 8): six 100s and one 101.
    EXPECT_DOUBLE_EQ(f.X, (6 * 100 + 101) / 7.0);
    // Y: seven 80s and four 81s; entries 2 to 8: five 80s and two 81s.
    EXPECT_DOUBLE_EQ(f.Y, (5 * 80 + 2 * 81) / 7.0);
}

TEST(Fixation, EdgeCases) {
    const TFixation none = FindFixation({kBlink, kBlink});
    EXPECT_EQ(none.NoPupil, 2);
    EXPECT_TRUE(none.Good.empty());
    const TFixation one = FindFixation({At(7, 9)});
    EXPECT_EQ(one.Good.size(), 1u);
    EXPECT_EQ(one.X, 7);
    EXPECT_EQ(one.Y, 9);
    // A steady eye whose jitter reaches two pixels keeps all its points.
    const TFixation steady = FindFixation({At(50, 50), At(52, 50), At(48, 50), At(50, 52), At(50, 48)});
    EXPECT_EQ(steady.Outliers, 0);
    EXPECT_EQ(steady.X, 50);
}

TEST(Targets, PlacesOnTheScreen) {
    const TScreenArea screen{0, 0, 1280, 1024};
    const auto nine = CalibrationTargets(9, screen);
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(nine[0], (TScreenPoint{128, 102}));  // 10 % on whole pixels
    EXPECT_EQ(nine[4], (TScreenPoint{640, 512}));
    EXPECT_EQ(nine[8], (TScreenPoint{1152, 922}));
    const auto five = CalibrationTargets(5, screen);
    EXPECT_EQ(five, (std::vector<TScreenPoint>{{640, 512}, {128, 102}, {1152, 102}, {128, 922}, {1152, 922}}));
    const auto sixteen = CalibrationTargets(16, screen);
    ASSERT_EQ(sixteen.size(), 16u);
    EXPECT_EQ(sixteen[1], (TScreenPoint{469, 102}));  // 36.7 %
    EXPECT_EQ(sixteen[15], (TScreenPoint{1152, 922}));
    EXPECT_THROW(CalibrationTargets(7, screen), ERangeError);

    // The validation targets lie elsewhere than every calibration target.
    const auto check = ValidationTargets(screen);
    EXPECT_EQ(check, (std::vector<TScreenPoint>{{384, 307}, {896, 307}, {896, 717}, {384, 717}}));
    for (int n : kTargetCounts)
        for (const TScreenPoint& c : CalibrationTargets(n, screen))
            for (const TScreenPoint& v : check) EXPECT_GT(std::hypot(c.X - v.X, c.Y - v.Y), 50);

    // A second screen to the right of the first.
    EXPECT_EQ(CalibrationTargets(9, {1280, 0, 1920, 1080})[0], (TScreenPoint{1472, 108}));
}

// An eye point for a screen point (1280 x 1024): mirrored, with a bend.
TCalibrationPair PairFor(double sx, double sy) {
    const double u = (sx - 640) / 640, v = (sy - 512) / 512;
    return {160 - 62 * u - 5 * u * u + 3 * u * v, 125 - 28 * v + 2 * v * v, sx, sy};
}

TEST(TargetFit, RecoversAQuadraticMapping) {
    std::vector<TCalibrationPair> pairs;
    for (const TScreenPoint& t : CalibrationTargets(9, {0, 0, 1280, 1024})) pairs.push_back(PairFor(t.X, t.Y));
    TAproximace2D fit;
    ASSERT_TRUE(FitTargetPairs(pairs, 5, fit).Ok);
    EXPECT_EQ(fit.PairCount, 9);
    EXPECT_EQ(fit.HighestTerm, 5);
    // Between the targets too, within the bend the inverse has beyond a quadratic.
    for (double sy : {200.0, 512.0, 800.0})
        for (double sx : {300.0, 640.0, 1000.0}) {
            const TCalibrationPair p = PairFor(sx, sy);
            const TPoint m = fit.Map({static_cast<int>(std::lround(p.EyeX)), static_cast<int>(std::lround(p.EyeY))});
            // One eye pixel is some 10 screen pixels across and 18 down.
            EXPECT_LT(std::abs(m.X - sx), 12) << sx << "," << sy;
            EXPECT_LT(std::abs(m.Y - sy), 20) << sx << "," << sy;
        }
}

TEST(TargetFit, FiveTargetsFitTheLinearTermsOnly) {
    std::vector<TCalibrationPair> pairs;
    for (const TScreenPoint& t : CalibrationTargets(5, {0, 0, 1280, 1024})) pairs.push_back(PairFor(t.X, t.Y));
    TAproximace2D fit;
    fit.Coef[0][3] = 99;  // left over from an earlier fit: must not count
    ASSERT_TRUE(FitTargetPairs(pairs, 2, fit).Ok);
    EXPECT_EQ(fit.HighestTerm, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 3; c < 6; ++c) EXPECT_EQ(fit.Coef[r][c], 0);
    const TPoint centre = fit.Map({160, 125});
    EXPECT_NEAR(centre.X, 640, 40);
    EXPECT_NEAR(centre.Y, 512, 40);
}

TEST(TargetFit, PairsThatCannotDetermineTheTerms) {
    const auto grid = CalibrationTargets(9, {0, 0, 1280, 1024});
    auto pairsOf = [&](std::initializer_list<int> which) {
        std::vector<TCalibrationPair> p;
        for (int i : which) p.push_back(PairFor(grid[static_cast<std::size_t>(i)].X, grid[static_cast<std::size_t>(i)].Y));
        return p;
    };
    std::vector<TCalibrationPair> still;
    for (const TScreenPoint& t : grid) still.push_back({200 + std::fmod(t.X, 2.0), 100, t.X, t.Y});
    struct Case {
        const char* name;
        std::vector<TCalibrationPair> pairs;
        const char* problem;
    };
    const Case cases[] = {
        {"five pairs for six terms", pairsOf({0, 1, 2, 3, 4}), "aspoň 6"},
        {"the middle row skipped: two rows of three", pairsOf({0, 1, 2, 6, 7, 8}), "neurčují"},
        {"an eye that did not move", still, "skoro nepohnulo"},
    };
    for (const Case& c : cases) {
        TAproximace2D fit;
        LoadDefaultPairs(fit);
        const TFitResult r = FitTargetPairs(c.pairs, 5, fit);
        EXPECT_FALSE(r.Ok) << c.name;
        EXPECT_NE(r.Problem.find(c.problem), std::string::npos) << c.name << ": " << r.Problem;
    }
    // Six of the nine on three rows and three columns determine it.
    TAproximace2D fit;
    EXPECT_TRUE(FitTargetPairs(pairsOf({0, 1, 3, 5, 7, 8}), 5, fit).Ok);
}

TEST(Validation, PointerPositionsAverageLikeThePointersRing) {
    TAproximace2D twice;  // screen = 2 x eye
    twice.Coef[0][1] = 2;
    twice.Coef[1][2] = 2;
    const std::vector<TEyeSample> good{At(10, 10), At(12, 10), At(14, 11)};  // (20, 20), (24, 20), (28, 22)
    EXPECT_EQ(PointerPositions(twice, good, 2), (std::vector<TScreenPoint>{{22, 20}, {26, 21}}));
    EXPECT_EQ(PointerPositions(twice, good, 1), (std::vector<TScreenPoint>{{20, 20}, {24, 20}, {28, 22}}));
    // Fewer points than the ring holds: their average, truncated as the ring's is.
    EXPECT_EQ(PointerPositions(twice, good, 5), (std::vector<TScreenPoint>{{24, 20}}));
    EXPECT_TRUE(PointerPositions(twice, {}, 5).empty());
    // A point that does not map into 32 bits counts as very far off.
    twice.Coef[0][1] = 1e300;
    EXPECT_GT(PointerPositions(twice, {At(1, 1)}, 1)[0].X, 2e9);
}

TEST(Validation, MeanAndNinetyFifthPercentileOverAllPositions) {
    const TValidation v = Validate({{100, 100}, {200, 200}, {300, 300}}, {{{103, 104}}, {{200, 200}, {200, 210}}, {}},
                                   1000);
    EXPECT_EQ(v.Positions, 3);
    EXPECT_DOUBLE_EQ(v.MeanPx, 5);     // (5 + 0 + 10) / 3
    EXPECT_DOUBLE_EQ(v.P95Px, 10);     // nearest rank: the 3rd of 3
    EXPECT_DOUBLE_EQ(v.MeanPercent(), 0.5);
    ASSERT_EQ(v.Points.size(), 3u);
    EXPECT_EQ(v.Points[1].Pointer, (TScreenPoint{200, 205}));
    EXPECT_EQ(v.Points[1].Frames, 2);
    EXPECT_EQ(v.Points[2].Frames, 0);
    EXPECT_EQ(ValidationSummary(v), "průměr 5 px (0,5 % úhlopříčky), 95 % poloh do 10 px (1,0 %)");
    EXPECT_EQ(ValidationSummary(v, '.'), "průměr 5 px (0.5 % úhlopříčky), 95 % poloh do 10 px (1.0 %)");

    // Twenty errors 1..20: the 95th percentile is the 19th.
    std::vector<TScreenPoint> line;
    for (int i = 1; i <= 20; ++i) line.push_back({static_cast<double>(i), 0});
    EXPECT_DOUBLE_EQ(Validate({{0, 0}}, {line}, 100).P95Px, 19);
}

// Eye points the test hands the sequence for each target it shows.
class TScriptedEye : public IEyeSamples {
public:
    TScriptedEye(const TTargetSequence& s) : sequence(s) {}
    void ArmEyeSamples() override { ++Arms; }
    std::vector<TEyeSample> TakeEyeSamples() override {
        return Script(sequence.TargetIndex(), sequence.Repeating(), *sequence.CurrentTarget());
    }
    std::vector<TEyeSample> PeekEyeSamples() override { return TakeEyeSamples(); }
    // The eye rests where PairFor puts it, with a one-pixel jitter and a blink.
    static std::vector<TEyeSample> Steady(TScreenPoint t) {
        const TCalibrationPair p = PairFor(t.X, t.Y);
        std::vector<TEyeSample> s{kBlink};
        for (int i = 0; i < 12; ++i)
            s.push_back(At(static_cast<int>(std::lround(p.EyeX + (i % 3 - 1) * 0.6)),
                           static_cast<int>(std::lround(p.EyeY + (i % 4 - 1.5) * 0.4))));
        return s;
    }
    const TTargetSequence& sequence;
    std::function<std::vector<TEyeSample>(int index, bool repeating, TScreenPoint target)> Script =
        [](int, bool, TScreenPoint t) { return Steady(t); };
    int Arms = 0;
};

constexpr TScreenArea kScreen{0, 0, 1280, 1024};
constexpr TTargetTiming kTiming{.CountdownMs = 1000, .SettleMs = 100, .CollectMs = 200, .MinGoodFrames = 6,
                                .MaxCollectMs = 500, .ResultMs = 1000};

// Ticks every 10 ms until the sequence ends; the time it ended.
std::int64_t RunToEnd(TTargetSequence& s, IEyeSamples& eye, std::int64_t from = 0) {
    std::int64_t t = from;
    while (!s.Finished() && t < 100000) s.Tick(t += 10, eye);
    return t;
}

TEST(TargetSequence, CountdownThenEveryTargetThenTheValidation) {
    TTargetSequence s(9, kScreen, kTiming, 5);
    TScriptedEye eye(s);
    s.Start(0);
    s.Tick(990, eye);
    EXPECT_EQ(s.Phase(), TTargetPhase::Countdown);
    EXPECT_EQ(s.CountdownLeft(990), 10);
    EXPECT_FALSE(s.CurrentTarget());
    s.Tick(1000, eye);
    ASSERT_EQ(s.Phase(), TTargetPhase::Settle);
    EXPECT_EQ(s.CurrentTarget(), (TScreenPoint{128, 102}));
    EXPECT_DOUBLE_EQ(s.SettleProgress(1050), 0.5);
    s.Tick(1100, eye);
    EXPECT_EQ(s.Phase(), TTargetPhase::Collect);
    EXPECT_EQ(eye.Arms, 1);
    const std::int64_t end = RunToEnd(s, eye, 1100);
    ASSERT_EQ(s.Phase(), TTargetPhase::Done) << s.Problem();
    EXPECT_EQ(eye.Arms, 13);  // nine targets and four validation targets, each once
    EXPECT_NEAR(end, 1000 + 13 * 300, 20);
    EXPECT_TRUE(s.Notes().empty());
    EXPECT_EQ(s.Fit().PairCount, 9);
    EXPECT_EQ(s.Fit().GetPair(0).ScreenX, 128);
    ASSERT_TRUE(s.Validation());
    EXPECT_EQ(s.Validation()->Points.size(), 4u);
    EXPECT_EQ(s.Validation()->Positions, 4 * 8);  // twelve good points each, a ring of five
    EXPECT_LT(s.Validation()->MeanPx, 20);
}

TEST(TargetSequence, KeysSkipTheCountdownAndEscCancels) {
    TTargetSequence s(9, kScreen, kTiming, 5);
    TScriptedEye eye(s);
    s.Start(0);
    s.SkipCountdown(5);
    EXPECT_EQ(s.Phase(), TTargetPhase::Settle);
    for (std::int64_t t = 10; t < 1000; t += 10) s.Tick(t, eye);
    EXPECT_EQ(s.TargetIndex(), 3);
    s.Cancel();
    EXPECT_EQ(s.Phase(), TTargetPhase::Cancelled);
    EXPECT_TRUE(s.Finished());
    EXPECT_FALSE(s.CurrentTarget());
    s.Tick(5000, eye);
    EXPECT_EQ(s.Phase(), TTargetPhase::Cancelled);
}

TEST(TargetSequence, ATargetWithTooFewGoodFramesIsShownAgainOnceThenSkipped) {
    struct Case {
        const char* name;
        bool againFails;
        int arms;
        int pairs;
    };
    for (const Case& c : {Case{"better the second time", false, 14, 9}, Case{"no better", true, 14, 8}}) {
        TTargetSequence s(9, kScreen, kTiming, 5);
        TScriptedEye eye(s);
        eye.Script = [&](int index, bool repeating, TScreenPoint t) {
            if (index == 2 && (!repeating || c.againFails)) return std::vector<TEyeSample>{kBlink, kBlink, At(1, 1)};
            return TScriptedEye::Steady(t);
        };
        s.Start(0);
        RunToEnd(s, eye);
        ASSERT_EQ(s.Phase(), TTargetPhase::Done) << c.name;
        EXPECT_EQ(eye.Arms, c.arms) << c.name;
        EXPECT_EQ(s.Fit().PairCount, c.pairs) << c.name;
        if (c.againFails) {
            ASSERT_EQ(s.Notes().size(), 1u);
            EXPECT_EQ(s.Notes()[0],
                      "Terč 3 z 9 (vpravo nahoře) byl přeskočen: jen 1 dobrých snímků z 3 (bez zornice 2, mimo 0).");
        } else {
            EXPECT_TRUE(s.Notes().empty());
        }
    }
}

// A slow camera: the collection waits past its time for enough frames with
// a pupil, up to its limit; only then is a target shown again.
TEST(TargetSequence, ASlowCameraIsWaitedFor) {
    TTargetSequence s(9, kScreen, kTiming, 5);
    struct TSlowEye : IEyeSamples {
        const TTargetSequence& sequence;
        explicit TSlowEye(const TTargetSequence& s) : sequence(s) {}
        void ArmEyeSamples() override { looks = 0; }
        // One good frame every other tick of 10 ms (as far as the collection
        // looks); never any for target 2.
        std::vector<TEyeSample> PeekEyeSamples() override {
            ++looks;
            if (sequence.TargetIndex() == 2) return {};
            return std::vector<TEyeSample>(static_cast<std::size_t>(looks / 2), At(100, 100));
        }
        std::vector<TEyeSample> TakeEyeSamples() override {
            if (sequence.TargetIndex() == 2) return {};
            return TScriptedEye::Steady(*sequence.CurrentTarget());
        }
        int looks = 0;
    } eye(s);
    s.Start(0);
    s.SkipCountdown(0);
    std::int64_t t = 0;
    while (s.Phase() != TTargetPhase::Collect) s.Tick(t += 10, eye);
    const std::int64_t collecting = t;
    while (s.TargetIndex() == 0) s.Tick(t += 10, eye);
    // The collection's 200 ms brought only some of the six frames; it went on
    // until the sixth (twelve ticks, asked once per tick from 200 ms on).
    EXPECT_EQ(t - collecting, 200 + 110);
    while (!s.Repeating()) s.Tick(t += 10, eye);
    const std::int64_t shownAgain = t;
    while (s.Phase() != TTargetPhase::Collect) s.Tick(t += 10, eye);
    const std::int64_t collectingAgain = t;
    while (s.TargetIndex() == 2) s.Tick(t += 10, eye);
    EXPECT_EQ(t - collectingAgain, 500);  // to the limit, then on to the next target
    // Target 0, target 1 (its settle time and as long again), then target 2 to the limit.
    EXPECT_EQ(shownAgain - collecting, 310 + (100 + 310) + (100 + 500));
    ASSERT_EQ(s.Notes().size(), 1u);
    EXPECT_EQ(s.Notes()[0].rfind("Terč 3 z 9", 0), 0u);
}

TEST(TargetSequence, FailsWhenTheTargetsLeftCannotDetermineTheCalibration) {
    TTargetSequence s(9, kScreen, kTiming, 5);
    TScriptedEye eye(s);
    eye.Script = [](int index, bool, TScreenPoint t) {
        if (index >= 3 && index <= 5) return std::vector<TEyeSample>{};  // the middle row: no frames at all
        return TScriptedEye::Steady(t);
    };
    s.Start(0);
    RunToEnd(s, eye);
    ASSERT_EQ(s.Phase(), TTargetPhase::Failed);
    EXPECT_EQ(s.Notes().size(), 3u);
    EXPECT_NE(s.Problem().find("Platí dosavadní kalibrace"), std::string::npos) << s.Problem();
    EXPECT_EQ(eye.Arms, 9 + 3);  // no validation after a failed fit
}

TEST(TargetSequence, FiveTargetsAndAValidationWithoutFrames) {
    TTargetSequence s(5, kScreen, kTiming, 5);
    TScriptedEye eye(s);
    eye.Script = [&](int, bool, TScreenPoint t) {
        if (s.IsValidationTarget()) return std::vector<TEyeSample>{kBlink};
        return TScriptedEye::Steady(t);
    };
    s.Start(0);
    RunToEnd(s, eye);
    ASSERT_EQ(s.Phase(), TTargetPhase::Done);
    EXPECT_EQ(s.Fit().HighestTerm, 2);
    EXPECT_EQ(s.Fit().PairCount, 5);
    EXPECT_FALSE(s.Validation());
    ASSERT_EQ(s.Notes().size(), 5u);  // four skipped validation targets and the summary
    EXPECT_EQ(s.Notes().back(),
              "Ověření se nezdařilo: u žádného ověřovacího terče nepřišlo dost dobrých snímků.");
}

// The pointer step feeds the sink: every frame it sees, armed or not, and the
// points while armed, blinks included.
TEST(EyeSamples, ThePairStepFeedsTheSink) {
    TCore engine;
    TRecordingCursor cursor;
    engine.Mouse.SetCursor(&cursor);
    test::UseMethod(engine, {test::MakeStep(engine.StepDefs, 15, {1}, {})});
    engine.CurrentMethod = 0;
    engine.CurrentStep = 0;
    auto run = [&](int x, int y, bool found) {
        TPointType& in = InputPin<TPointType>(engine.Detekce, 0);
        in.X = x;
        in.Y = y;
        in.Found = found;
        PouzitZjistenyBod2(engine.Detekce);
    };
    run(1, 2, true);
    engine.Mouse.ArmEyeSamples();
    run(3, 4, true);
    run(5, 6, false);
    const std::vector<TEyeSample> two{{3, 4, true}, {5, 6, false}};
    EXPECT_EQ(engine.Mouse.PeekEyeSamples(), two);  // and it keeps on
    EXPECT_EQ(engine.Mouse.TakeEyeSamples(), two);
    run(7, 8, true);  // taken: no longer kept
    EXPECT_TRUE(engine.Mouse.TakeEyeSamples().empty());
    EXPECT_EQ(engine.Mouse.EyeFrames(), 4u);
    EXPECT_EQ(engine.Mouse.EyeFramesWithPupil(), 3u);

    // A full sink keeps its first points and drops the rest.
    engine.Mouse.ArmEyeSamples();
    for (std::size_t i = 0; i < TEyeSampleSink::Capacity + 10; ++i) run(static_cast<int>(i), 0, true);
    const auto kept = engine.Mouse.TakeEyeSamples();
    ASSERT_EQ(kept.size(), TEyeSampleSink::Capacity);
    EXPECT_EQ(kept.back().X, static_cast<int>(TEyeSampleSink::Capacity) - 1);
}

TEST(EyeSamples, ANewCalibrationTakesOverWithItsValidation) {
    TCore engine;
    LoadDefaultPairs(engine.Aproximace);
    EXPECT_TRUE(engine.Mouse.BuiltInInForce);
    TAproximace2D fit;
    std::vector<TCalibrationPair> pairs;
    for (const TScreenPoint& t : CalibrationTargets(9, kScreen)) pairs.push_back(PairFor(t.X, t.Y));
    ASSERT_TRUE(FitTargetPairs(pairs, 5, fit).Ok);
    TValidation v;
    v.MeanPx = 4;
    engine.Mouse.UseCalibration(fit, v);
    EXPECT_FALSE(engine.Mouse.BuiltInInForce);
    EXPECT_EQ(engine.Mouse.PairCountShown.load(), 9);
    EXPECT_EQ(engine.Aproximace.Pairs, fit.Pairs);
    EXPECT_EQ(engine.Aproximace.Map({150, 120}), fit.Map({150, 120}));
    EXPECT_EQ(engine.Mouse.Validation, v);
    // "&Reset" keeps the mapping and so its validation; "&Vložit" refits.
    engine.Mouse.Button8Click();
    EXPECT_EQ(engine.Mouse.Validation, v);
    engine.Mouse.Button7Click();
    EXPECT_FALSE(engine.Mouse.Validation);
}

}  // namespace
}  // namespace poloha
