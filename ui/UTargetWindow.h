// The full-screen window of the calibration by targets ("Kalibrace terči"):
// a countdown with the instructions and the camera's state, then one target
// at a time (a ring that shrinks onto a dot), then the result. Everything
// works from the keyboard: Space or Enter starts at once, Esc cancels, and
// the result closes with any of them or by itself.
#pragma once

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/Values.h"
#include "pointer/TargetCalibration.h"

class QScreen;

namespace poloha {
class TMouseControl;
}

namespace poloha::ui {

class TTargetWindow : public QWidget {
public:
    // Covers the given screen; the targets lie on it in the pointer's pixels.
    TTargetWindow(TMouseControl& mouse, int targetCount, const TTargetTiming& timing, QScreen* screen);
    ~TTargetWindow() override;

    // Shows the window and starts the countdown.
    void Begin();

    // Called once when the sequence ends (done, failed or cancelled), before
    // the result is shown; the sequence holds the new calibration.
    std::function<void(const TTargetSequence&)> OnFinished;
    // Called once when the window has closed.
    std::function<void()> OnClosed;

    const TTargetSequence& Sequence() const { return sequence_; }
    // The target on screen now, in the pointer's pixels; any thread (a test
    // camera looks at it).
    std::optional<TPoint> ShownTarget() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Tick();
    void Finish();
    std::int64_t Now() const;
    QPointF ToWidget(const TScreenPoint& p) const;

    TMouseControl& mouse_;
    TScreenArea area_;
    double ratio_;  // the pointer's pixels per window pixel
    TTargetSequence sequence_;
    TTargetTiming timing_;
    QTimer timer_;
    std::int64_t finishedAt_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    // The camera's frames since the countdown began, and those with a pupil.
    std::uint64_t framesAtStart_ = 0, foundAtStart_ = 0;
    std::int64_t startedAt_ = 0;
    std::atomic<std::int64_t> shown_{-1};  // X in the high half, Y in the low half; -1: none
};

}  // namespace poloha::ui
