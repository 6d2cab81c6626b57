// VideoWindow1: the running video in the main window, upright and scaled to
// fit on black. It shows the frames the video graph already delivers to the
// frame run: the streaming thread copies each one into a slot kept from frame
// to frame, and the UI thread draws the newest at the display's pace.
#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace poloha::ui {

// The newest frame, handed from the streaming thread to the UI thread.
class TFrameSlot {
public:
    // Streaming thread: a copy of a bottom-up 24-bit BGR frame without row
    // padding. Allocates only when the size grows.
    void Put(const std::uint8_t* bgr, int width, int height);
    // UI thread: the newest frame into image (upright, resized when needed);
    // false when there is no frame newer than the one taken last.
    bool Take(QImage& image);
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    int width_ = 0, height_ = 0;
    std::atomic<std::uint64_t> version_{0};
    std::uint64_t taken_ = 0;
};

class TVideoWindow : public QWidget {
public:
    explicit TVideoWindow(QWidget* parent);
    TFrameSlot Slot;
    // UI thread, once per refresh tick: repaints when a new frame came.
    bool Refresh();
    // Forgets the picture (the video stopped being a source).
    void Clear();
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace poloha::ui
