/*
 * Turns one run of a method's steps into one row of the track and rows into CSV text. TTrackTap
 * gets the observer calls in the order BeginRun, BeforeStep and AfterStep around a step, EndRun;
 * it times the steps and passes the calls on to TEyeProbe, which reads points out of the engine's
 * pin pool. At EndRun the points and the delay go into the single reused row, which is handed to
 * Sink. FrameArrived has to come before the run to give it a number and time; FrameDelivered comes
 * after it and makes the row of a frame that got no run.
 */
#include "app/Track.h"

#include <chrono>
#include <cstdio>

#include "engine/Clock.h"

namespace poloha {

// --- the eye point -------------------------------------------------------------

void TEyeProbe::Begin(const TMetoda& method) {
    // Keeps a pointer, not a copy: the method must stay alive and its step list unchanged until
    // the run is over.
    method_ = &method;
    pointerStep_ = -1;
    mapped_ = false;
    for (std::size_t i = 0; i < method.Steps.size(); ++i) {
        const int def = method.Steps[i].DefIndex;
        if (def == siPouzitZjistenyBod || def == siPouzitZjistenyBod2) {
            pointerStep_ = static_cast<int>(i);
            mapped_ = def == siPouzitZjistenyBod2;
            break;
        }
    }
    eye_.reset();
    screen_.reset();
}

void TEyeProbe::BeforeStep(int i) {
    // Taken before the step runs, because AfterStep reads the same input pin again once a mapping
    // step is done and takes that value as the screen point.
    if (method_ != nullptr && i == pointerStep_) eye_ = InputPoint(i);
}

void TEyeProbe::AfterStep(int i) {
    if (method_ == nullptr) return;
    if (i == pointerStep_) {
        if (mapped_) screen_ = InputPoint(i);
        return;
    }
    if (pointerStep_ >= 0) return;
    // Without a pointer step: the last point any step wrote.
    if (i < 0 || i >= static_cast<int>(method_->Steps.size())) return;
    const TStep& step = method_->Steps[static_cast<std::size_t>(i)];
    if (step.DefIndex < 0 || step.DefIndex >= static_cast<int>(engine_.StepDefs.size())) return;
    const TStepDef& def = *engine_.StepDefs[static_cast<std::size_t>(step.DefIndex)];
    // A later step's point replaces an earlier one, but a point marked as not found leaves the
    // earlier one standing.
    for (std::size_t o = 0; o < step.Outputs.Pins.size() && o < def.OutputTypes.size(); ++o)
        if (def.OutputTypes[o] == TPinType::tpTPoint)
            if (auto p = Pin(step.Outputs.Pins[o])) eye_ = p;
}

std::optional<TPoint> TEyeProbe::InputPoint(int i) const {
    if (i < 0 || i >= static_cast<int>(method_->Steps.size())) return std::nullopt;
    const TStep& step = method_->Steps[static_cast<std::size_t>(i)];
    if (step.Inputs.Pins.empty()) return std::nullopt;
    return Pin(step.Inputs.Pins[0]);
}

std::optional<TPoint> TEyeProbe::Pin(std::int32_t pin) const {
    const auto& pool = engine_.Detekce.PinPool;
    if (pin < 0 || pin >= static_cast<std::int32_t>(pool.size())) return std::nullopt;
    const TValue* v = pool[static_cast<std::size_t>(pin)].Value.get();
    // The cast below relies on this check of Kind.
    if (v == nullptr || v->Kind != TPinType::tpTPoint) return std::nullopt;
    const auto& p = static_cast<const TPointType&>(*v);
    if (!p.Found) return std::nullopt;  // the frame has no pupil: empty cells
    return TPoint{p.X, p.Y};
}

// --- the file's columns --------------------------------------------------------

std::string CsvCell(const std::string& s) {
    // Quotes inside a quoted cell are doubled: a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string TrackHeader(const TStepDefs& catalogue, const std::int16_t* stepDefs, int stepCount, TTrackFormat format) {
    std::string header = "frame,eye_x,eye_y,screen_x,screen_y";
    if (format.Recording) header += ",found,stream_time,wall_time,delay_ms";
    if (format.Recording || format.Timings) {
        // The same limit as in FormatTrackRow, so that header and rows have equally many step
        // columns.
        for (int i = 0; i < stepCount && i < kMaxTrackSteps; ++i) {
            const int def = stepDefs[i];
            const std::string name = def >= 0 && def < static_cast<int>(catalogue.size())
                                         ? catalogue[static_cast<std::size_t>(def)]->Name
                                         : "?";
            header += "," + CsvCell(std::to_string(i) + " " + name + " [ms]");
        }
    }
    return header + "\n";
}

namespace {

// Appends with snprintf, never past the end of the row's room.
class TRowWriter {
public:
    explicit TRowWriter(char* out) : out_(out) {}
    template <class... A>
    void Put(const char* format, A... args) {
        const std::size_t room = kTrackRowChars - length_;
        const int n = std::snprintf(out_ + length_, room, format, args...);
        // snprintf returns the length it wanted, not what it wrote. With room 10 and a text of 15
        // it stores 9 characters and the terminator, so 9 is added; room therefore never falls to
        // 0.
        if (n > 0) length_ += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
    }
    // Microseconds as milliseconds with three decimals.
    void Millis(std::int64_t us) {
        // 12345 gives ",12.345" and 7 gives ",0.007". Callers pass no negative value, whose
        // remainder would print a second minus sign.
        Put(",%lld.%03lld", static_cast<long long>(us / 1000), static_cast<long long>(us % 1000));
    }
    std::size_t Length() const { return length_; }

private:
    char* out_;
    std::size_t length_ = 0;
};

}  // namespace

std::size_t FormatTrackRow(const TTrackRow& row, TTrackFormat format, char* out) {
    TRowWriter w(out);
    w.Put("%lld", static_cast<long long>(row.Frame));
    // A missing point still writes both its commas, or the cells after it would slip into the
    // wrong columns.
    if (row.HasEye)
        w.Put(",%d,%d", row.Eye.X, row.Eye.Y);
    else
        w.Put(",,");
    if (row.HasScreen)
        w.Put(",%d,%d", row.Screen.X, row.Screen.Y);
    else
        w.Put(",,");
    if (format.Recording) {
        w.Put(",%d", row.HasEye ? 1 : 0);
        if (row.StreamTime >= 0)
            w.Put(",%.6f", row.StreamTime);
        else
            w.Put(",");
        const long long wall = static_cast<long long>(row.WallMicros);
        // Whole-number division keeps all the digits: 1700000000123456 becomes 1700000000.123456.
        w.Put(",%lld.%06lld", wall / 1000000, wall % 1000000);
        if (row.DelayMicros >= 0)
            w.Millis(row.DelayMicros);
        else
            w.Put(",");
    }
    if (format.Recording || format.Timings) {
        for (int i = 0; i < row.StepCount && i < kMaxTrackSteps; ++i) {
            if (row.StepMicros[i] >= 0)
                w.Millis(row.StepMicros[i]);
            else
                w.Put(",");
        }
    }
    w.Put("\n");
    return w.Length();
}

// --- the tap -------------------------------------------------------------------

std::int64_t WallClockMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void TTrackTap::FrameArrived(std::int64_t frame, double streamTime, std::int64_t arrivalMicros) {
    announced_ = true;
    ran_ = false;
    pendingFrame_ = frame;
    pendingTime_ = streamTime;
    pendingArrival_ = arrivalMicros;
}

void TTrackTap::FrameDelivered() {
    // Emit has already cleared announced_ for a frame that ran, so such a frame gets no second
    // row.
    if (!announced_ || ran_) return;
    announced_ = false;
    // A frame the frame run did not take: its number and time, empty cells.
    row_.Frame = pendingFrame_;
    row_.StreamTime = pendingTime_;
    row_.WallMicros = WallClockMicros();
    row_.DelayMicros = -1;
    row_.HasEye = row_.HasScreen = false;
    const int m = engine_.MethodList.Selected();
    if (m >= 0 && m < static_cast<int>(engine_.Methods.size())) FillSteps(engine_.Methods[static_cast<std::size_t>(m)]);
    // The frame uses up its number although it did not run; a later unannounced run goes on after
    // it.
    nextFrame_ = pendingFrame_ + 1;
    if (Sink) Sink->Row(row_);
}

void TTrackTap::BeginRun(const std::uint8_t* frame) {
    inFrame_ = frame != nullptr;
    if (!inFrame_) return;  // a re-run redraws; it is no frame of the track
    const std::int64_t now = GetMicroseconds();
    if (announced_) {
        row_.Frame = pendingFrame_;
        row_.StreamTime = pendingTime_;
        arrival_ = pendingArrival_;
    } else {
        row_.Frame = nextFrame_;
        row_.StreamTime = -1;
        // Without an announcement the delay covers just the run itself.
        arrival_ = now;
    }
    nextFrame_ = row_.Frame + 1;
    // Dates the wall clock back to the arrival: if the frame came 3000 microseconds ago, 3000 are
    // taken off the present time.
    row_.WallMicros = WallClockMicros() - (now - arrival_);

    const int m = engine_.CurrentMethod;
    const TMetoda& method = engine_.Methods[static_cast<std::size_t>(m)];
    probe_.Begin(method);
    FillSteps(method);
    row_.Maps = probe_.Maps();
}

void TTrackTap::FillSteps(const TMetoda& method) {
    const int steps = static_cast<int>(method.Steps.size());
    row_.StepCount = steps < kMaxTrackSteps ? steps : kMaxTrackSteps;
    for (int i = 0; i < row_.StepCount; ++i) {
        row_.StepDef[i] = static_cast<std::int16_t>(method.Steps[static_cast<std::size_t>(i)].DefIndex);
        // The row is reused, so times of the previous run must be wiped; a step that does not run
        // then shows an empty cell.
        row_.StepMicros[i] = -1;
    }
}

void TTrackTap::BeforeStep(int i) {
    if (!inFrame_) return;
    probe_.BeforeStep(i);
    // Read after the probe, as AfterStep reads it before the probe, so that the probe's work is
    // not counted as the step's time.
    stepStart_ = GetMicroseconds();
}

void TTrackTap::AfterStep(int i) {
    if (!inFrame_) return;
    // Steps past kMaxTrackSteps have no slot in the row, but the probe still sees them.
    if (i >= 0 && i < row_.StepCount) row_.StepMicros[i] = static_cast<std::int32_t>(GetMicroseconds() - stepStart_);
    probe_.AfterStep(i);
}

void TTrackTap::EndRun() {
    if (!inFrame_) return;
    inFrame_ = false;
    Emit();
}

void TTrackTap::Emit() {
    const std::optional<TPoint>& eye = probe_.Eye();
    const std::optional<TPoint>& screen = probe_.Screen();
    row_.HasEye = eye.has_value();
    if (eye) row_.Eye = *eye;
    row_.HasScreen = screen.has_value();
    if (screen) row_.Screen = *screen;
    // Measured before the sink is called, so the sink's own time stays out of the delay.
    row_.DelayMicros = GetMicroseconds() - arrival_;
    ran_ = true;
    announced_ = false;
    // The delay is added before the release below; Figures, which acquires frames_ first, then
    // finds the delay of each frame it counts.
    delaySum_.fetch_add(row_.DelayMicros, std::memory_order_relaxed);
    frames_.fetch_add(1, std::memory_order_release);
    if (Sink) Sink->Row(row_);
}

}  // namespace poloha
