/*
 * Hands the newest video frame from the streaming thread to the UI thread and paints it. Put
 * overwrites the one stored frame and raises version_; Refresh calls Take, which copies the frame
 * out if its version is new. Frames that come between two refreshes are skipped, not queued.
 */
#include "ui/VideoWindow.h"

#include <QPainter>

#include <cstring>

namespace poloha::ui {

void TFrameSlot::Put(const std::uint8_t* bgr, int width, int height) {
    if (bgr == nullptr || width <= 0 || height <= 0) return;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    std::lock_guard lock(mutex_);
    // The buffer grows but does not shrink, so a smaller frame reuses it without allocating.
    if (size > capacity_) {
        bytes_.reset(new std::uint8_t[size]);
        capacity_ = size;
    }
    std::memcpy(bytes_.get(), bgr, size);
    width_ = width;
    height_ = height;
    version_.fetch_add(1, std::memory_order_release);
}

bool TFrameSlot::Take(QImage& image) {
    std::lock_guard lock(mutex_);
    const std::uint64_t version = version_.load(std::memory_order_relaxed);
    // Equal versions mean this frame was already taken; a width of 0 means none has come yet.
    if (version == taken_ || width_ <= 0) return false;
    taken_ = version;
    if (image.width() != width_ || image.height() != height_ || image.format() != QImage::Format_BGR888)
        image = QImage(width_, height_, QImage::Format_BGR888);
    // The frame's first row is the bottom of the picture.
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    for (int y = 0; y < height_; ++y)
        std::memcpy(image.scanLine(height_ - 1 - y), bytes_.get() + row * static_cast<std::size_t>(y), row);
    return true;
}

TVideoWindow::TVideoWindow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

bool TVideoWindow::Refresh() {
    if (!Slot.Take(picture_)) return false;
    update();
    return true;
}

void TVideoWindow::Clear() {
    picture_ = QImage();
    update();
}

void TVideoWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull()) return;
    // A 640 x 480 picture in an 800 x 480 window stays 640 x 480 with 80 black pixels on either
    // side.
    QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
}

}  // namespace poloha::ui
