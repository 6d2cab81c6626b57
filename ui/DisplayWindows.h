// The preview "Náhled" and the histogram "Histogram": windows that show the
// drawing surfaces the display steps draw into. The steps draw on the frame
// run's thread; these windows only copy the finished picture to the screen on
// the UI thread, and have the method run once more when they are shown,
// resized or repainted by the system, so that the steps redraw them.
#pragma once

#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Canvas.h"

namespace poloha {
class TCore;
}

namespace poloha::ui {

struct TForms;

// A window whose client area is a drawing surface of the core.
class TCanvasWindow : public QWidget {
public:
    TCanvasWindow(TCanvas& canvas, TForms& forms, QWidget* parent = nullptr);

    // The display steps' repaint: when a video graph exists, the method runs
    // once more without a new frame, then the window shows the result.
    void FormPaint();
    // Picks up a picture the frame run finished (UI thread, once per refresh
    // tick); true when the window is repainted.
    bool Refresh();
    // The outer size in the display steps' arithmetic (client + frame).
    void SetOuterSize(int width, int height);
    // Asks whether a video graph exists (then a repaint re-runs the method).
    std::function<bool()> GraphExists;
    std::function<void()> RerunMethod;
    // Called when the user closes the window (it is then hidden).
    std::function<void()> OnClose;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    TCanvas& canvas_;
    TForms& forms_;

private:
    void CopyCanvas();
    QImage picture_;
    std::uint64_t shownVersion_ = ~std::uint64_t{0};
    bool contentOnly_ = false;  // the next paint only shows a new picture
};

class TPreview : public TCanvasWindow {
public:
    // FormCreate: shown when the "ShowPreview" setting is on.
    TPreview(TCore& core, TForms& forms, bool showPreview);
    // "Náhled navrchu": stays above other windows while on.
    void SetStayOnTop(bool onTop);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};

class THistogram : public TCanvasWindow {
public:
    // FormCreate: shown when the "ShowHistogram" setting is on.
    THistogram(TCore& core, TForms& forms, bool showHistogram);
    // The largest bar count, written by the "Histogram" step; the note that
    // says which step draws the window goes once the step has drawn.
    void RefreshLabel();
    // After a method switch: whether the running method (named) has a
    // "Histogram" step; until that step draws, the window says so.
    void ShowWhoDraws(const std::string& method, bool hasStep);

    QLabel* Label1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Note = nullptr;  // which step draws the bars, while none has

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TCore& core_;
    std::uint64_t labelVersion_ = 0;
    std::uint64_t drawnSince_ = 0;  // the label's version when the note was set
};

}  // namespace poloha::ui
