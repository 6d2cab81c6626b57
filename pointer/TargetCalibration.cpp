/*
 * Runs a calibration in which the user looks at targets on the screen, then measures how far off
 * the resulting pointer would be. TTargetSequence is driven by Tick with the caller's clock: a
 * target goes through settling and collecting, and EndCollection boils its samples down with
 * FindFixation. Calibration targets come first and yield pairs, which FitTargetPairs checks and
 * fits; the validation targets that follow are replayed through that fit by PointerPositions and
 * judged by Validate. A target with too few good samples is tried once more and then skipped with
 * a note.
 */
#include "pointer/TargetCalibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/Errors.h"

namespace poloha {

namespace {

// v is a copy because nth_element reorders it, and FindFixation still needs distance[i] to belong
// to found[i]. It must not be empty. For {1, 9, 3, 5} the upper middle is 5, the largest value
// before it is 3, and the result is 4.
double Median(std::vector<double> v) {
    const std::size_t n = v.size();
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2), v.end());
    const double upper = v[n / 2];
    if (n % 2 == 1) return upper;
    return (upper + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2))) / 2;
}

// The mean of the middle half of the sorted values (the interquartile mean).
// With four values or fewer it is the median.
double MiddleMean(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n <= 4) return Median(v);
    // Ten values give from 2 and to 8, so the two lowest and two highest are left out and six are
    // averaged.
    const std::size_t from = n / 4, to = n - n / 4;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += v[i];
    return sum / static_cast<double>(to - from);
}

// Least points a saccade's tail or a stray detection must lie from the rest
// to count as an outlier, eye pixels: the locators' own jitter stays within.
constexpr double kMinOutlierDistance = 2.0;
// An eye that moved less than this over all targets (eye pixels, per axis)
// was not followed by the camera.
constexpr double kMinEyeRange = 3.0;

}  // namespace

TFixation FindFixation(const std::vector<TEyeSample>& samples) {
    TFixation f;
    f.Frames = static_cast<int>(samples.size());
    std::vector<TEyeSample> found;
    for (const TEyeSample& s : samples) {
        if (s.Found)
            found.push_back(s);
        else
            ++f.NoPupil;
    }
    if (found.empty()) return f;
    std::vector<double> xs, ys;
    for (const TEyeSample& s : found) {
        xs.push_back(s.X);
        ys.push_back(s.Y);
    }
    const double mx = Median(xs), my = Median(ys);
    std::vector<double> distance;
    for (const TEyeSample& s : found) distance.push_back(std::hypot(s.X - mx, s.Y - my));
    // The limit grows with the spread but has a floor: a median distance of 0.5 gives 2.0, not
    // 1.5, and 1.2 gives 3.6. Without the floor, a very still eye would have ordinary jitter
    // thrown out.
    const double limit = std::max(kMinOutlierDistance, 3 * Median(distance));
    xs.clear();
    ys.clear();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (distance[i] > limit) {
            ++f.Outliers;
            continue;
        }
        f.Good.push_back(found[i]);
        xs.push_back(found[i].X);
        ys.push_back(found[i].Y);
    }
    // At least one point is within the limit, since the smallest distance can't exceed three times
    // the median, so MiddleMean doesn't get an empty list.
    f.X = MiddleMean(xs);
    f.Y = MiddleMean(ys);
    return f;
}

double TScreenArea::Diagonal() const { return std::hypot(static_cast<double>(Width), static_cast<double>(Height)); }

namespace {

// Targets lie on whole pixels, as the pointer does.
TScreenPoint At(const TScreenArea& s, double fx, double fy) {
    return {std::round(s.Left + fx * s.Width), std::round(s.Top + fy * s.Height)};
}

}  // namespace

std::vector<TScreenPoint> CalibrationTargets(int count, const TScreenArea& screen) {
    std::vector<TScreenPoint> t;
    switch (count) {
        case 5:
            for (auto [fx, fy] : {std::pair{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}})
                t.push_back(At(screen, fx, fy));
            break;
        case 9:
        case 16: {
            const int n = count == 9 ? 3 : 4;
            // Row by row from the top left. For 16 targets the fractions are 0.1, 0.367, 0.633 and
            // 0.9, which on a screen 1920 wide starting at 0 is X 192, 704, 1216 and 1728.
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) t.push_back(At(screen, 0.1 + 0.8 * c / (n - 1), 0.1 + 0.8 * r / (n - 1)));
            break;
        }
        default: throw ERangeError("Počet terčů musí být 5, 9 nebo 16");
    }
    return t;
}

std::vector<TScreenPoint> ValidationTargets(const TScreenArea& screen) {
    // None of these points is also a calibration target, so the check measures the fit between the
    // points it was made from.
    return {At(screen, 0.3, 0.3), At(screen, 0.7, 0.3), At(screen, 0.7, 0.7), At(screen, 0.3, 0.7)};
}

// Replays the pointer the samples would have produced: maps them, then averages every full window
// of averageLength. Ten samples and a length of 5 give six positions; fewer samples than the
// length give a single one over them all.
std::vector<TScreenPoint> PointerPositions(const TAproximace2D& fit, const std::vector<TEyeSample>& good,
                                           int averageLength) {
    std::vector<TScreenPoint> mapped;
    for (const TEyeSample& s : good) {
        try {
            const TPoint p = fit.Map({s.X, s.Y});
            mapped.push_back({static_cast<double>(p.X), static_cast<double>(p.Y)});
        } catch (const ERangeError&) {
            // A point that can't be mapped stays in the list at a far-off position, so it counts
            // as a big error instead of improving the result by its absence.
            mapped.push_back({2147483648.0, 2147483648.0});
        }
    }
    std::vector<TScreenPoint> positions;
    if (mapped.empty()) return positions;
    const std::size_t length = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(averageLength, 1)), 1, mapped.size());
    for (std::size_t end = length; end <= mapped.size(); ++end) {
        double sx = 0, sy = 0;
        for (std::size_t i = end - length; i < end; ++i) {
            sx += mapped[i].X;
            sy += mapped[i].Y;
        }
        // The ring's average truncates toward zero.
        positions.push_back({std::trunc(sx / static_cast<double>(length)), std::trunc(sy / static_cast<double>(length))});
    }
    return positions;
}

TValidation Validate(const std::vector<TScreenPoint>& targets, const std::vector<std::vector<TScreenPoint>>& positions,
                     double diagonal) {
    TValidation v;
    v.DiagonalPx = diagonal;
    std::vector<double> errors;
    for (std::size_t i = 0; i < targets.size() && i < positions.size(); ++i) {
        TValidationPoint p;
        p.Target = targets[i];
        p.Frames = static_cast<int>(positions[i].size());
        for (const TScreenPoint& q : positions[i]) {
            errors.push_back(std::hypot(q.X - targets[i].X, q.Y - targets[i].Y));
            p.Pointer.X += q.X;
            p.Pointer.Y += q.Y;
        }
        if (!positions[i].empty()) {
            p.Pointer.X /= static_cast<double>(positions[i].size());
            p.Pointer.Y /= static_cast<double>(positions[i].size());
        }
        v.Points.push_back(p);
    }
    v.Positions = static_cast<int>(errors.size());
    if (errors.empty()) return v;
    double sum = 0;
    for (double e : errors) sum += e;
    v.MeanPx = sum / static_cast<double>(errors.size());
    std::sort(errors.begin(), errors.end());
    // Nearest rank: 30 errors give ceil(28.5) = 29, so errors[28], the second largest. The rank
    // counts from 1, hence the - 1.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(errors.size())));
    v.P95Px = errors[std::max<std::size_t>(rank, 1) - 1];
    return v;
}

std::string ValidationSummary(const TValidation& v, char separator) {
    char text[160];
    std::snprintf(text, sizeof text, "průměr %.0f px (%.1f %% úhlopříčky), 95 %% poloh do %.0f px (%.1f %%)", v.MeanPx,
                  v.MeanPercent(), v.P95Px, v.P95Percent());
    std::string s = text;
    for (char& c : s)
        if (c == '.') c = separator;
    return s;
}

namespace {

// The smallest pivot of the normal equations over the largest, solved with
// row exchanges on eye points centred and scaled to about -1..1: near zero
// when the points cannot determine the terms.
double PivotRatio(const std::vector<TCalibrationPair>& pairs, int terms) {
    double minX = pairs[0].EyeX, maxX = minX, minY = pairs[0].EyeY, maxY = minY;
    for (const TCalibrationPair& p : pairs) {
        minX = std::min(minX, p.EyeX), maxX = std::max(maxX, p.EyeX);
        minY = std::min(minY, p.EyeY), maxY = std::max(maxY, p.EyeY);
    }
    // Eye X from 100 to 140 gives cx 120 and hx 20, so 100 becomes -1 and 140 becomes 1. The 1e-9
    // floor prevents a division by zero when all points share a coordinate.
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    const double hx = std::max((maxX - minX) / 2, 1e-9), hy = std::max((maxY - minY) / 2, 1e-9);
    double m[6][6] = {};
    for (const TCalibrationPair& p : pairs) {
        const double u = (p.EyeX - cx) / hx, v = (p.EyeY - cy) / hy;
        const double b[6] = {1, u, v, u * u, v * v, u * v};
        for (int i = 0; i < terms; ++i)
            for (int j = 0; j < terms; ++j) m[i][j] += b[i] * b[j];
    }
    // Three points on a line, (-1, -1), (0, 0) and (1, 1), with three terms give pivots 3, 2 and
    // 0, so the ratio is 0: a line can't fix the slope of a plane.
    double smallest = INFINITY, largest = 0;
    for (int c = 0; c < terms; ++c) {
        int best = c;
        for (int r = c + 1; r < terms; ++r)
            if (std::abs(m[r][c]) > std::abs(m[best][c])) best = r;
        for (int j = 0; j < terms; ++j) std::swap(m[c][j], m[best][j]);
        const double pivot = m[c][c];
        smallest = std::min(smallest, std::abs(pivot));
        largest = std::max(largest, std::abs(pivot));
        // smallest is already 0 here, so the result is settled, and going on would divide by the
        // zero pivot.
        if (pivot == 0) break;
        for (int r = c + 1; r < terms; ++r) {
            const double f = m[r][c] / pivot;
            for (int j = c; j < terms; ++j) m[r][j] -= f * m[c][j];
        }
    }
    return largest > 0 ? smallest / largest : 0;
}

}  // namespace

// The checks on the pairs run before fit.Clear(), so a refusal there leaves fit as it was; the
// later test for finite numbers fails with fit already changed. The count check has to come first,
// because the code below and PivotRatio read pairs[0].
TFitResult FitTargetPairs(const std::vector<TCalibrationPair>& pairs, std::int32_t highestTerm, TAproximace2D& fit) {
    const int terms = highestTerm + 1;
    if (static_cast<int>(pairs.size()) < terms)
        return {false, "zbylo jen " + std::to_string(pairs.size()) + " terčů, výpočet jich potřebuje aspoň " +
                           std::to_string(terms)};
    double minX = pairs[0].EyeX, maxX = minX, minY = pairs[0].EyeY, maxY = minY;
    for (const TCalibrationPair& p : pairs) {
        minX = std::min(minX, p.EyeX), maxX = std::max(maxX, p.EyeX);
        minY = std::min(minY, p.EyeY), maxY = std::max(maxY, p.EyeY);
    }
    if (maxX - minX < kMinEyeRange || maxY - minY < kMinEyeRange) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "oko se mezi terči skoro nepohnulo (o %.1f x %.1f bodů snímku); sleduje kamera oko?", maxX - minX,
                      maxY - minY);
        return {false, text};
    }
    if (PivotRatio(pairs, terms) < 1e-10)
        return {false, "zbylé terče neurčují kalibraci (leží v jedné řadě nebo na jedné křivce)"};
    fit.Clear();
    fit.HighestTerm = highestTerm;
    for (auto& row : fit.Coef)
        for (double& c : row) c = 0;  // terms above HighestTerm take no part
    for (const TCalibrationPair& p : pairs) fit.AddPair(p.EyeX, p.EyeY, p.ScreenX, p.ScreenY);
    fit.Compute();
    for (const auto& row : fit.Coef)
        for (double c : row)
            if (!std::isfinite(c)) return {false, "výpočet kalibrace nedal konečná čísla"};
    return {true, {}};
}

TTargetSequence::TTargetSequence(int targetCount, const TScreenArea& screen, const TTargetTiming& timing,
                                 int averageLength)
    : screen_(screen), timing_(timing), averageLength_(averageLength), targetCount_(targetCount) {
    // Validation targets follow the calibration ones in a single list, with calibrationCount_ as
    // the border: for nine targets, indexes 0 to 8 calibrate and 9 to 12 validate. Any count but
    // 5, 9 or 16 throws here.
    targets_ = CalibrationTargets(targetCount, screen);
    calibrationCount_ = static_cast<int>(targets_.size());
    for (const TScreenPoint& p : ValidationTargets(screen)) targets_.push_back(p);
}

void TTargetSequence::Start(std::int64_t nowMs) {
    phase_ = TTargetPhase::Countdown;
    phaseStart_ = nowMs;
}

void TTargetSequence::SkipCountdown(std::int64_t nowMs) {
    if (phase_ == TTargetPhase::Countdown) BeginTarget(nowMs);
}

void TTargetSequence::Cancel() {
    if (!Finished()) phase_ = TTargetPhase::Cancelled;
}

void TTargetSequence::BeginTarget(std::int64_t nowMs) {
    phase_ = TTargetPhase::Settle;
    phaseStart_ = nowMs;
}

void TTargetSequence::Tick(std::int64_t nowMs, IEyeSamples& samples) {
    switch (phase_) {
        case TTargetPhase::Countdown:
            if (nowMs - phaseStart_ >= timing_.CountdownMs) BeginTarget(nowMs);
            break;
        case TTargetPhase::Settle:
            if (nowMs - phaseStart_ >= timing_.SettleMs) {
                samples.ArmEyeSamples();
                phase_ = TTargetPhase::Collect;
                phaseStart_ = nowMs;
            }
            break;
        case TTargetPhase::Collect: {
            const std::int64_t elapsed = nowMs - phaseStart_;
            // Before CollectMs nothing is evaluated; after it, enough good samples end the
            // collection, and at MaxCollectMs it ends whatever was found. Peeking leaves the
            // samples for EndCollection to take.
            if (elapsed >= timing_.CollectMs &&
                (elapsed >= timing_.MaxCollectMs ||
                 static_cast<int>(FindFixation(samples.PeekEyeSamples()).Good.size()) >= timing_.MinGoodFrames))
                EndCollection(nowMs, samples);
            break;
        }
        default: break;
    }
}

std::string TTargetSequence::Describe(int index) const {
    const TScreenPoint& t = targets_[static_cast<std::size_t>(index)];
    const double fx = (t.X - screen_.Left) / screen_.Width, fy = (t.Y - screen_.Top) / screen_.Height;
    const char* horizontal = fx < 0.4 ? "vlevo" : fx > 0.6 ? "vpravo" : "";
    const char* vertical = fy < 0.4 ? "nahoře" : fy > 0.6 ? "dole" : "";
    std::string where = std::string(horizontal) + (*horizontal && *vertical ? " " : "") + vertical;
    if (where.empty()) where = "uprostřed";
    // With nine calibration targets, index 10 becomes validation target 10 - 9 + 1 = 2; its place
    // at 0.7, 0.3 reads "vpravo nahoře".
    const bool validation = index >= calibrationCount_;
    const int number = validation ? index - calibrationCount_ + 1 : index + 1;
    const int of = validation ? TargetTotal() - calibrationCount_ : calibrationCount_;
    return std::string(validation ? "Ověřovací terč " : "Terč ") + std::to_string(number) + " z " +
           std::to_string(of) + " (" + where + ")";
}

void TTargetSequence::EndCollection(std::int64_t nowMs, IEyeSamples& samples) {
    const TFixation f = FindFixation(samples.TakeEyeSamples());
    const int good = static_cast<int>(f.Good.size());
    const bool validation = IsValidationTarget();
    if (good >= timing_.MinGoodFrames) {
        const TScreenPoint& t = targets_[static_cast<std::size_t>(index_)];
        if (!validation) {
            // A tenth of an eye pixel is finer than any locator; the list of
            // pairs stays readable.
            pairs_.push_back({std::round(f.X * 10) / 10, std::round(f.Y * 10) / 10, t.X, t.Y});
        } else {
            // fit_ is ready by now, because FinishCalibration ran when index_ passed the last
            // calibration target.
            positions_.push_back(PointerPositions(fit_, f.Good, averageLength_));
            validated_.push_back(t);
        }
    } else if (!repeated_) {
        // index_ stays put, so the same target settles and collects again; the flag limits this to
        // one repeat and is cleared when the sequence moves on.
        repeated_ = true;
        BeginTarget(nowMs);
        return;
    } else {
        notes_.push_back(Describe(index_) + " byl přeskočen: jen " + std::to_string(good) + " dobrých snímků z " +
                         std::to_string(f.Frames) + " (bez zornice " + std::to_string(f.NoPupil) + ", mimo " +
                         std::to_string(f.Outliers) + ").");
    }
    repeated_ = false;
    ++index_;
    // True once only, as index_ grows by one and a repeat returns earlier. After a failed fit the
    // sequence must stop here, or BeginTarget would replace Failed with Settle.
    if (index_ == calibrationCount_) {
        FinishCalibration();
        if (phase_ == TTargetPhase::Failed) return;
    }
    if (index_ >= TargetTotal()) {
        FinishValidation();
        return;
    }
    BeginTarget(nowMs);
}

void TTargetSequence::FinishCalibration() {
    // With five targets only terms 0 to 2 are fitted, so three pairs are enough and two targets
    // may be skipped.
    const std::int32_t highestTerm = targetCount_ == 5 ? 2 : TAproximace2D::TermCount - 1;
    const TFitResult r = FitTargetPairs(pairs_, highestTerm, fit_);
    if (!r.Ok) {
        phase_ = TTargetPhase::Failed;
        problem_ = "Kalibrace se nezdařila: " + r.Problem + ". Platí dosavadní kalibrace.";
    }
}

void TTargetSequence::FinishValidation() {
    // The phase is Done even without a validation: the fit stands, and the note tells that it
    // wasn't measured.
    phase_ = TTargetPhase::Done;
    if (validated_.empty()) {
        notes_.push_back("Ověření se nezdařilo: u žádného ověřovacího terče nepřišlo dost dobrých snímků.");
        return;
    }
    validation_ = Validate(validated_, positions_, screen_.Diagonal());
}

std::optional<TScreenPoint> TTargetSequence::CurrentTarget() const {
    // The phase is checked first, since index_ is past the last target once the sequence is done.
    if (phase_ != TTargetPhase::Settle && phase_ != TTargetPhase::Collect) return std::nullopt;
    return targets_[static_cast<std::size_t>(index_)];
}

double TTargetSequence::SettleProgress(std::int64_t nowMs) const {
    if (phase_ == TTargetPhase::Collect) return 1;
    if (phase_ != TTargetPhase::Settle || timing_.SettleMs <= 0) return 0;
    // 500 ms into a SettleMs of 1000 gives 0.5; the clamp holds it at 1 until the next Tick
    // changes the phase.
    return std::clamp(static_cast<double>(nowMs - phaseStart_) / timing_.SettleMs, 0.0, 1.0);
}

std::int64_t TTargetSequence::CountdownLeft(std::int64_t nowMs) const {
    if (phase_ != TTargetPhase::Countdown) return 0;
    return std::max<std::int64_t>(0, timing_.CountdownMs - (nowMs - phaseStart_));
}

}  // namespace poloha
