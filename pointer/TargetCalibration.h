// Calibration by targets ("Kalibrace terči"): the program shows one target
// at a time, waits while the eye settles on it, collects the eye points of the
// frames that follow, and fits the pair calibration to the targets and the
// robust centres of those points. A few validation targets at other places
// then tell how far off the pointer is. Plain logic driven by the caller's
// clock; the target window draws it and the pointer step feeds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/Values.h"
#include "pointer/UAproxim.h"

namespace poloha {

// The point "Použít zjištěný bod 2" received in one frame, eye pixels.
struct TEyeSample {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    bool Found = false;  // false: the frame had no pupil (a blink)
    friend bool operator==(const TEyeSample&, const TEyeSample&) = default;
};

// What the pointer step hands over, frame by frame. It lives in the
// mouse-control state and is used under its lock; Put never allocates, so the
// step stays cheap on every frame. Samples are kept only while armed.
class TEyeSampleSink {
public:
    static constexpr std::size_t Capacity = 2048;  // some 17 s at 120 frames per second

    void Put(TEyeSample s) {
        ++frames_;
        if (s.Found) ++found_;
        if (armed_ && count_ < Capacity) samples_[count_++] = s;
    }
    // Forgets what was kept and keeps the frames from now on.
    void Arm() {
        count_ = 0;
        armed_ = true;
    }
    // Appends what was kept so far to out.
    void CopyInto(std::vector<TEyeSample>& out) const {
        out.insert(out.end(), samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count_));
    }
    // Stops keeping and appends what was kept to out.
    void TakeInto(std::vector<TEyeSample>& out) {
        CopyInto(out);
        armed_ = false;
        count_ = 0;
    }
    // Every frame the step saw, and those with a pupil (armed or not).
    std::uint64_t Frames() const { return frames_; }
    std::uint64_t FoundFrames() const { return found_; }

private:
    std::array<TEyeSample, Capacity> samples_{};
    std::size_t count_ = 0;
    bool armed_ = false;
    std::uint64_t frames_ = 0, found_ = 0;
};

// Where the sequence gets its samples from (the mouse-control state, which
// takes its lock; a test's own list).
class IEyeSamples {
public:
    virtual ~IEyeSamples() = default;
    virtual void ArmEyeSamples() = 0;
    virtual std::vector<TEyeSample> TakeEyeSamples() = 0;
    // What was kept since the last arming, which goes on.
    virtual std::vector<TEyeSample> PeekEyeSamples() = 0;
};

// The eye's resting point while it looked at one target.
struct TFixation {
    int Frames = 0;    // samples given
    int NoPupil = 0;   // frames without a pupil
    int Outliers = 0;  // points far from the rest: the saccade to the target, a stray detection
    double X = 0, Y = 0;              // robust centre of the good points, eye pixels
    std::vector<TEyeSample> Good;     // the good points, in frame order
};

// Drops the frames without a pupil, then the points farther from the
// per-coordinate median than 3 times the median distance (at least 2 eye
// pixels), and takes the centre of the rest: per coordinate the mean of the
// middle half of the sorted values, which is as robust as the median but,
// on integer eye points, finer than one pixel.
TFixation FindFixation(const std::vector<TEyeSample>& samples);

// A screen point with fractions, screen pixels.
struct TScreenPoint {
    double X = 0, Y = 0;
    friend bool operator==(const TScreenPoint&, const TScreenPoint&) = default;
};

// The screen (or the part of the virtual desktop) the targets are shown on.
struct TScreenArea {
    int Left = 0, Top = 0, Width = 1024, Height = 768;
    double Diagonal() const;
};

// 5: the corners at 10 % and 90 % of the screen and its centre; 9: a 3 x 3
// grid at 10, 50 and 90 %; 16: a 4 x 4 grid from 10 to 90 %. Row by row from
// the top left, each on the nearest whole pixel. Other counts: ERangeError.
std::vector<TScreenPoint> CalibrationTargets(int count, const TScreenArea& screen);
// The four validation targets, at 30 % and 70 %: none of them is a
// calibration target of any count.
std::vector<TScreenPoint> ValidationTargets(const TScreenArea& screen);
// The counts offered, the default first.
inline constexpr std::array<int, 3> kTargetCounts{9, 5, 16};
inline constexpr int kDefaultTargetCount = 9;

// One validation target and where the pointer was while the eye looked at it.
struct TValidationPoint {
    TScreenPoint Target;
    TScreenPoint Pointer;  // the mean of the pointer positions, screen pixels
    int Frames = 0;        // good frames
    friend bool operator==(const TValidationPoint&, const TValidationPoint&) = default;
};

// How far off the pointer is, over every pointer position the validation saw.
struct TValidation {
    std::vector<TValidationPoint> Points;
    double MeanPx = 0;      // mean distance of the pointer from its target
    double P95Px = 0;       // 95th percentile (nearest rank) of the same
    double DiagonalPx = 1;  // the screen's diagonal
    int Positions = 0;      // pointer positions measured
    double MeanPercent() const { return 100 * MeanPx / DiagonalPx; }
    double P95Percent() const { return 100 * P95Px / DiagonalPx; }
    friend bool operator==(const TValidation&, const TValidation&) = default;
};

// "průměr 7 px (0,4 % úhlopříčky), 95 % poloh do 15 px (0,9 %)", with the
// given decimal separator.
std::string ValidationSummary(const TValidation& v, char decimalSeparator = ',');

// Where the pointer would be over the good frames of one validation target:
// every eye point mapped as the pointer step maps it, averaged over the last
// averageLength mapped points as the pointer's ring does (all of them when
// fewer came). A point that does not map into 32 bits counts as lying at
// (2^31, 2^31) in screen pixels, far off.
std::vector<TScreenPoint> PointerPositions(const TAproximace2D& fit, const std::vector<TEyeSample>& good,
                                           int averageLength);
// Mean and 95th percentile of the distances of the positions from their targets.
TValidation Validate(const std::vector<TScreenPoint>& targets, const std::vector<std::vector<TScreenPoint>>& positions,
                     double diagonal);

// The fit of a set of pairs: the full second-degree polynomial (HighestTerm 5)
// for 9 and 16 targets; for 5 targets, which cannot determine six terms, the
// linear terms alone (HighestTerm 2). Empty with the reason (Czech) when the
// pairs cannot determine the terms: too few of them, eye points (almost) on
// one line or one conic, or an eye that hardly moved.
struct TFitResult {
    bool Ok = false;
    std::string Problem;
};
TFitResult FitTargetPairs(const std::vector<TCalibrationPair>& pairs, std::int32_t highestTerm, TAproximace2D& fit);

struct TTargetTiming {
    int CountdownMs = 3000;  // before the first target, unless a key starts it
    int SettleMs = 800;      // the ring shrinks onto the dot; the eye gets there
    int CollectMs = 1000;    // the frames that count
    int MinGoodFrames = 8;   // fewer: the target is shown again once, then skipped
    // A slow camera: the collection goes on after CollectMs until
    // MinGoodFrames good frames came, at most this long.
    int MaxCollectMs = 3000;
    int ResultMs = 15000;    // the result stays this long unless a key closes it
};

enum class TTargetPhase { Countdown, Settle, Collect, Done, Failed, Cancelled };

class TTargetSequence {
public:
    TTargetSequence(int targetCount, const TScreenArea& screen, const TTargetTiming& timing, int averageLength);

    // The countdown begins.
    void Start(std::int64_t nowMs);
    // A key skips what is left of the countdown.
    void SkipCountdown(std::int64_t nowMs);
    // Moves on as the time says: arms the samples when a target's collection
    // begins, takes them when it ends (after CollectMs, or later while too
    // few good frames came), fits after the last calibration target,
    // validates after the last validation target.
    void Tick(std::int64_t nowMs, IEyeSamples& samples);
    // Esc: the calibration in force stays.
    void Cancel();

    TTargetPhase Phase() const { return phase_; }
    bool Finished() const { return phase_ == TTargetPhase::Done || phase_ == TTargetPhase::Failed || phase_ == TTargetPhase::Cancelled; }
    // The target on screen (Settle and Collect only).
    std::optional<TScreenPoint> CurrentTarget() const;
    // 0 when the ring starts to shrink, 1 once it lies on the dot.
    double SettleProgress(std::int64_t nowMs) const;
    // Milliseconds of the countdown left.
    std::int64_t CountdownLeft(std::int64_t nowMs) const;
    // Of the current target: index among all shown (calibration, then
    // validation), how many there are, whether it is shown again.
    int TargetIndex() const { return index_; }
    int TargetTotal() const { return static_cast<int>(targets_.size()); }
    bool IsValidationTarget() const { return index_ >= calibrationCount_; }
    bool Repeating() const { return repeated_; }

    // After Done: the new calibration (pairs and fit) and its validation.
    const TAproximace2D& Fit() const { return fit_; }
    const std::optional<TValidation>& Validation() const { return validation_; }
    // Targets skipped and other remarks for the user (Czech), in order.
    const std::vector<std::string>& Notes() const { return notes_; }
    // After Failed: why (Czech).
    const std::string& Problem() const { return problem_; }
    const std::vector<TScreenPoint>& Targets() const { return targets_; }
    int CalibrationCount() const { return calibrationCount_; }

private:
    void BeginTarget(std::int64_t nowMs);
    void EndCollection(std::int64_t nowMs, IEyeSamples& samples);
    void FinishCalibration();
    void FinishValidation();
    std::string Describe(int index) const;

    TScreenArea screen_;
    TTargetTiming timing_;
    int averageLength_;
    int targetCount_;
    std::vector<TScreenPoint> targets_;  // calibration targets, then validation targets
    int calibrationCount_ = 0;
    TTargetPhase phase_ = TTargetPhase::Countdown;
    int index_ = 0;
    bool repeated_ = false;
    std::int64_t phaseStart_ = 0;
    std::vector<TCalibrationPair> pairs_;
    std::vector<std::vector<TScreenPoint>> positions_;  // per validation target that counted
    std::vector<TScreenPoint> validated_;               // its target
    std::vector<int> validatedFrames_;
    TAproximace2D fit_;
    std::optional<TValidation> validation_;
    std::vector<std::string> notes_;
    std::string problem_;
};

}  // namespace poloha
