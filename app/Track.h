// The track of the frame runs: for every frame, the eye point, the screen
// point, whether a pupil was found, when the frame came and what each step
// cost. The headless runner writes it as its CSV track; the desktop program
// records it and streams it (app/TrackOutput.h). Both take it from the same
// tap on the engine's observer slot and write it with the same formatter, so
// that the runner's columns and a recording agree row for row.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Engine.h"

namespace poloha {

// The eye point of one frame run: the point the method's first pointer step
// receives as that step starts, and the screen point "Použít zjištěný bod 2"
// maps it to; without a pointer step, the last point any step wrote. A point
// whose frame has no pupil counts as none. Read from the pin pool between the
// steps, on the thread that runs the frame; no allocation.
class TEyeProbe {
public:
    explicit TEyeProbe(const TEngine& engine) : engine_(engine) {}

    // A frame run of method m starts: its first pointer step is looked up
    // (the method may have changed since the last run), nothing seen yet.
    void Begin(const TMetoda& method);
    // Around step i of the frame run (the engine's observer calls).
    void BeforeStep(int i);
    void AfterStep(int i);

    int PointerStep() const { return pointerStep_; }
    // The pointer step is "Použít zjištěný bod 2", which gives a screen point.
    bool Maps() const { return mapped_; }
    const std::optional<TPoint>& Eye() const { return eye_; }
    const std::optional<TPoint>& Screen() const { return screen_; }

private:
    std::optional<TPoint> InputPoint(int i) const;
    std::optional<TPoint> Pin(std::int32_t pin) const;

    const TEngine& engine_;
    const TMetoda* method_ = nullptr;
    int pointerStep_ = -1;
    bool mapped_ = false;
    std::optional<TPoint> eye_, screen_;
};

// Steps beyond this many are run but not timed in the track.
inline constexpr int kMaxTrackSteps = 128;

// One frame of the track.
struct TTrackRow {
    std::int64_t Frame = 0;          // the frame's number among those the video delivered
    double StreamTime = -1;          // the frame's time in the video, seconds; negative: unknown
    std::int64_t WallMicros = 0;     // wall-clock time of its arrival, microseconds since 1970 (UTC)
    std::int64_t DelayMicros = -1;   // from its arrival to the end of its frame run; -1: not run
    bool HasEye = false, HasScreen = false;
    bool Maps = false;  // the method maps to the screen ("Použít zjištěný bod 2")
    TPoint Eye{}, Screen{};
    std::int32_t StepCount = 0;                 // steps of the method (at most kMaxTrackSteps)
    std::int16_t StepDef[kMaxTrackSteps] = {};  // their definition indices: the columns' names
    std::int32_t StepMicros[kMaxTrackSteps] = {};  // their times; -1: the step did not run
};

// Which columns a track file has. The runner: frame,eye_x,eye_y,screen_x,
// screen_y, and with Timings one column per step. A recording adds
// found,stream_time,wall_time,delay_ms before the step columns, which it
// always has.
struct TTrackFormat {
    bool Recording = false;
    bool Timings = false;
};

// The header line (with its line end). The step columns are named
// "<order> <step name> [ms]", from the catalogue.
std::string TrackHeader(const TStepDefs& catalogue, const std::int16_t* stepDefs, int stepCount, TTrackFormat format);
// The longest row FormatTrackRow writes, line end included.
inline constexpr std::size_t kTrackRowChars = 160 + kMaxTrackSteps * 24;
// Writes one row with its line end into out (room for kTrackRowChars);
// returns its length. No allocation.
std::size_t FormatTrackRow(const TTrackRow& row, TTrackFormat format, char* out);

// Quotes a CSV cell when it needs it.
std::string CsvCell(const std::string& text);

// Where the tap hands each row.
class ITrackSink {
public:
    virtual ~ITrackSink() = default;
    // On the frame run's thread, once per frame: must neither block nor
    // allocate (the runner, which drops nothing, may write directly).
    virtual void Row(const TTrackRow& row) = 0;
};

// The engine's observer that makes the track: one row per frame run of a
// real frame (re-runs are not frames), handed to Sink as the run ends. It
// also keeps the figures of the frame rate and the delay, which any thread
// may read.
class TTrackTap final : public IStepObserver {
public:
    explicit TTrackTap(const TEngine& engine) : engine_(engine), probe_(engine) {}

    // Set before frames run; null: rows are made for the figures only.
    ITrackSink* Sink = nullptr;

    // The thread that delivers a frame, just before its frame run: its number,
    // its time in the video (seconds, negative when unknown) and the moment
    // it arrived (GetMicroseconds). A run without this takes the next number.
    void FrameArrived(std::int64_t frame, double streamTime, std::int64_t arrivalMicros);
    // After the frame's delivery: a frame that did not run (dropped, or of
    // another size) gets a row with empty cells all the same. For the
    // runner, which keeps one row per frame; it reads the selected method,
    // so nothing may edit the methods meanwhile.
    void FrameDelivered();

    // Frames run so far, and the sum of their delays in microseconds: two
    // readings a second apart give the frame rate and the mean delay.
    struct TFigures {
        std::int64_t Frames = 0;
        std::int64_t DelayMicros = 0;
    };
    TFigures Figures() const {
        // Frames last: a reader that sees a frame sees its delay.
        const std::int64_t frames = frames_.load(std::memory_order_acquire);
        return {frames, delaySum_.load(std::memory_order_relaxed)};
    }

    void BeginRun(const std::uint8_t* frame) override;
    void EndRun() override;
    void BeforeStep(int i) override;
    void AfterStep(int i) override;

private:
    void FillSteps(const TMetoda& method);
    void Emit();

    const TEngine& engine_;
    TEyeProbe probe_;
    TTrackRow row_;
    // The frame announced by FrameArrived (the delivering thread only).
    bool announced_ = false, ran_ = false;
    std::int64_t nextFrame_ = 0;
    std::int64_t pendingFrame_ = 0, pendingArrival_ = 0;
    double pendingTime_ = -1;
    // The run under way (under Busy).
    bool inFrame_ = false;
    std::int64_t arrival_ = 0, stepStart_ = 0;
    std::atomic<std::int64_t> frames_{0}, delaySum_{0};
};

// Microseconds since 1970 (UTC) now.
std::int64_t WallClockMicros();

}  // namespace poloha
