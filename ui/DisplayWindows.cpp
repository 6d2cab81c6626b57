#include "ui/DisplayWindows.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>

#include "app/Core.h"
#include "ui/Forms.h"

namespace poloha::ui {

TCanvasWindow::TCanvasWindow(TCanvas& canvas, TForms& forms, QWidget* parent)
    : QWidget(parent, Qt::Window), canvas_(canvas), forms_(forms) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    TCanvas::TLocked locked = canvas_.Lock();
    resize(locked.Width(), locked.Height());
}

void TCanvasWindow::FormPaint() {
    if (GraphExists && GraphExists() && RerunMethod) RerunMethod();
    contentOnly_ = true;
    update();
}

bool TCanvasWindow::Refresh() {
    if (canvas_.Version() == shownVersion_ || !isVisible()) return false;
    contentOnly_ = true;
    update();
    return true;
}

void TCanvasWindow::SetOuterSize(int width, int height) {
    resize(std::max(0, width - TCanvas::FrameExtraWidth), std::max(0, height - TCanvas::FrameExtraHeight));
}

void TCanvasWindow::CopyCanvas() {
    TCanvas::TLocked locked = canvas_.Lock();
    shownVersion_ = canvas_.Version();
    const int w = locked.Width(), h = locked.Height();
    if (picture_.width() != w || picture_.height() != h) picture_ = QImage(w, h, QImage::Format_RGB32);
    if (w > 0 && h > 0) std::memcpy(picture_.bits(), locked.Bits(), static_cast<std::size_t>(w) * h * 4);
}

void TCanvasWindow::paintEvent(QPaintEvent*) {
    // A paint the system asked for (not one for a picture just finished) is
    // the repaint that has the display steps redraw the window.
    if (!contentOnly_ && GraphExists && GraphExists() && RerunMethod) RerunMethod();
    contentOnly_ = false;
    CopyCanvas();
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
    if (picture_.width() < width()) painter.fillRect(picture_.width(), 0, width() - picture_.width(), height(), Qt::black);
    if (picture_.height() < height())
        painter.fillRect(0, picture_.height(), width(), height() - picture_.height(), Qt::black);
}

void TCanvasWindow::resizeEvent(QResizeEvent* event) {
    {
        TCanvas::TLocked locked = canvas_.Lock();
        if (locked.Width() != width() || locked.Height() != height()) locked.SetClientSize(width(), height());
    }
    QWidget::resizeEvent(event);
    contentOnly_ = false;  // the next paint is the resize's repaint
    update();
}

void TCanvasWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    contentOnly_ = false;
    update();
}

void TCanvasWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides the window; the main window's box follows.
    event->accept();
    if (OnClose) OnClose();
}

TPreview::TPreview(TCore& core, TForms& forms, bool showPreview) : TCanvasWindow(core.Display.PreviewCanvas, forms) {
    setWindowTitle(QString::fromUtf8("Náhled"));
    setMouseTracking(true);
    setVisible(showPreview);
}

void TPreview::SetStayOnTop(bool onTop) {
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);  // hides the window
    if (visible) show();
}

void TPreview::mouseMoveEvent(QMouseEvent* event) {
    std::uint32_t pixel;
    {
        TCanvas::TLocked locked = canvas_.Lock();
        pixel = locked.GetPixel(event->position().toPoint().x(), event->position().toPoint().y());
    }
    if (pixel == TCanvas::NoPixel) return;
    // The picture is grey: its red component is the grey level shown there.
    setWindowTitle(QString::fromUtf8("Náhled ") + QString::number((pixel >> 16) & 0xFF));
}

THistogram::THistogram(TCore& core, TForms& forms, bool showHistogram)
    : TCanvasWindow(core.Display.HistogramCanvas, forms), core_(core) {
    setWindowTitle(QString::fromUtf8("Histogram"));
    // The largest count: empty until the step has counted a picture.
    Label1 = new QLabel(this);
    Label1->move(264, 24);
    Label1->adjustSize();
    Note = new QLabel(this);
    Note->setGeometry(8, 8, 244, 72);
    Note->setWordWrap(true);
    Note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Note->setAutoFillBackground(true);  // over the bars' surface
    Note->setText(QString::fromUtf8("Sloupce kreslí krok \"Histogram\" běžící metody."));
    TrackBar1 = new QSlider(Qt::Vertical, this);
    TrackBar1->setRange(0, 100);
    TrackBar1->setValue(0);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBothSides);
    TrackBar1->setInvertedAppearance(true);  // 0 at the top, as the bars' scale reads
    TrackBar1->setGeometry(304, 0, 33, 121);
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int value) {
        core_.Ui.HistogramScale.store(value);
        FormPaint();  // the bars follow the new scale even while the video is paused
    });
    setVisible(showHistogram);
}

void THistogram::RefreshLabel() {
    const std::uint64_t version = core_.Ui.HistogramMax.Version();
    if (version == labelVersion_) return;
    labelVersion_ = version;
    Label1->setText(QString::fromStdString(core_.Ui.HistogramMax.Get()));
    Label1->adjustSize();
    if (version != drawnSince_) Note->hide();
}

void THistogram::ShowWhoDraws(const std::string& method, bool hasStep) {
    drawnSince_ = core_.Ui.HistogramMax.Version();
    const QString name = QString::fromStdString(method);
    Note->setText(hasStep ? QString::fromUtf8("Sloupce nakreslí krok \"Histogram\" metody \"%1\", jakmile poběží "
                                              "video.")
                                .arg(name)
                          : QString::fromUtf8("Sloupce kreslí krok \"Histogram\". Metoda \"%1\" jej nemá; "
                                              "přidejte jej do ní v okně \"Editace metod\".")
                                .arg(name));
    Note->show();
}

void THistogram::resizeEvent(QResizeEvent* event) {
    TCanvasWindow::resizeEvent(event);
    if (TrackBar1 == nullptr) return;
    // The track bar keeps to the top, right and bottom edges (342 x 129 at creation).
    TrackBar1->setGeometry(width() - (342 - 304), 0, 33, std::max(0, height() - (129 - 121)));
}

}  // namespace poloha::ui
