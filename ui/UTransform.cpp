/*
 * Shows the calibration mapping as a list of pairs, a label and a picture of two grids. FormPaint
 * computes one view from core_.Aproximace and fills the list, the label and picture_ from it, so
 * they agree with each other. TTransformPicture only copies picture_ to the screen, which keeps a
 * repaint cheap. The constructor must have built the child widgets and loaded the default pairs
 * before FormPaint runs, which showEvent does each time the window is shown.
 */
#include "ui/UTransform.h"

#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QTimer>

#include <cstring>

#include "app/Core.h"
#include "pointer/TransformView.h"
#include "ui/Application.h"

namespace poloha::ui {

namespace {
constexpr int kBoxWidth = 465, kBoxHeight = 441;
}

// The paint box: shows the picture FormPaint drew.
class TTransformPicture : public QWidget {
public:
    TTransformPicture(TCanvas& canvas, QWidget* parent) : QWidget(parent), canvas_(canvas) {
        // Qt does not clear the background before paintEvent, so the picture appears without
        // flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        TCanvas::TLocked locked = canvas_.Lock();
        // The image wraps the canvas's own pixels without a copy, so locked has to live until the
        // drawing is done.
        const QImage image(reinterpret_cast<const uchar*>(locked.Bits()), locked.Width(), locked.Height(),
                           locked.Width() * 4, QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
    }

private:
    TCanvas& canvas_;
};

TTransform::TTransform(TCore& core)
    : QWidget(nullptr, Qt::Window),
      core_(core),
      picture_(kBoxWidth + TCanvas::FrameExtraWidth, kBoxHeight + TCanvas::FrameExtraHeight, RgbWhite) {
    setWindowTitle(QString::fromUtf8("Geometrická transformace"));
    // 674 x 499 with its frame, at (161, 91).
    setGeometry(161, 91, 674 - TCanvas::FrameExtraWidth, 499 - TCanvas::FrameExtraHeight);
    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->move(8, 8);
    Label1->adjustSize();
    Label2 = new QLabel(this);
    Label2->setGeometry(300, 8, 357, 14);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ListView1 = new QTreeWidget(this);
    ListView1->setGeometry(8, 24, 177, 441);
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({"X0", "Y0", "X1", "Y1"});
    for (int i = 0; i < 4; ++i) ListView1->setColumnWidth(i, 40);
    ListView1->setRootIsDecorated(false);
    ListView1->setIndentation(0);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PaintBox2 = new TTransformPicture(picture_, this);
    PaintBox2->setGeometry(192, 24, kBoxWidth, kBoxHeight);

    LoadDefaultPairs(core_.Aproximace);
}

TTransform::~TTransform() = default;

void TTransform::FormPaint() {
    const QString point = QLocale().decimalPoint();
    // The separator is a single char, so a decimal point that is longer or not ASCII falls back to
    // a full stop; a Czech locale gives a comma.
    const char separator = point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode()) : '.';
    const TTransformView view = ComputeTransformView(core_.Aproximace, separator);

    ListView1->setUpdatesEnabled(false);
    ListView1->clear();
    for (const auto& row : view.Rows) {
        auto* item = new QTreeWidgetItem(ListView1);
        for (int c = 0; c < 4; ++c) item->setText(c, QString::fromStdString(row[static_cast<std::size_t>(c)]));
    }
    ListView1->setUpdatesEnabled(true);
    Label1->setText(QString::fromStdString(view.Label));
    Label1->adjustSize();
    const std::optional<TValidation>& validation = core_.Mouse.Validation;
    Label2->setText(validation ? QString::fromUtf8("Ověření: ") +
                                     QString::fromStdString(ValidationSummary(*validation, separator))
                               : QString());

    // Asks for the repaint in its destructor. It is declared before locked and so destroyed after
    // it: the update comes once the canvas is released, and also when the drawing throws, so the
    // part drawn so far is shown.
    struct TRepaint {
        QWidget* box;
        ~TRepaint() { box->update(); }
    } repaint{PaintBox2};
    TCanvas::TLocked locked = picture_.Lock();
    const TPoint screen = core_.Mouse.Cursor().ScreenSize();
    DrawTransformGrids(locked, view, core_.Aproximace, screen);
    if (validation) DrawValidation(locked, *validation, screen);
}

void TTransform::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A mapping that cannot be drawn is reported once the window is up, not
    // from inside its showing.
    try {
        FormPaint();
    } catch (...) {
        // current_exception keeps the exception alive beyond this handler, because Qt's event
        // dispatch must not have one thrown through it.
        QTimer::singleShot(0, [error = std::current_exception()] { ReportError(error); });
    }
}

}  // namespace poloha::ui
