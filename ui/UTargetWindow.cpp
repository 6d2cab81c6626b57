/*
 * Shows a full-screen calibration by targets and leaves its logic to sequence_. Begin starts the
 * sequence and a 15 ms timer; each tick hands the time and the mouse control to the sequence,
 * publishes the current target in shown_ and asks for a repaint, and painting only reads the
 * sequence's state. A run ends through Finish, whether it completes, is cancelled by Esc or is
 * closed from outside, and the result then stays until a key or the timeout closes the window.
 * OnFinished is therefore called before OnClosed, each at most once.
 */
#include "ui/UTargetWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QScreen>

#include <climits>
#include <cmath>

#include "engine/Clock.h"
#include "pointer/MouseControl.h"
#include "ui/Controls.h"

namespace poloha::ui {

namespace {

// Read as a packed point this would be X = -2147483648, Y = 0, which no screen reaches, so it
// cannot be mistaken for a target.
constexpr std::int64_t kNone = LLONG_MIN;
const QColor kBackground(0x2b, 0x2b, 0x2b);
const QColor kText(0xe8, 0xe8, 0xe8);
const QColor kDim(0x9a, 0x9a, 0x9a);

// Qt gives the geometry in device-independent pixels; multiplying by the ratio gives the pixels
// the sequence works in, so a width of 1280 at ratio 1.5 becomes 1920. ToWidget converts back and
// must use the same ratio.
TScreenArea AreaOf(QScreen* screen, double ratio) {
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    return TScreenArea{static_cast<int>(std::lround(g.left() * ratio)), static_cast<int>(std::lround(g.top() * ratio)),
                       static_cast<int>(std::lround(g.width() * ratio)), static_cast<int>(std::lround(g.height() * ratio))};
}

// ValidationSummary takes a single char, so a locale whose decimal point is longer or outside
// ASCII falls back to the comma.
char DecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point[0].unicode() < 128 ? static_cast<char>(point[0].unicode()) : ',';
}

// The buffer is read under the mouse control's lock. The constructor asks once, so the sequence
// gets the length as it was when the window was created.
int AverageLength(TMouseControl& mouse) {
    std::lock_guard lock(mouse.Lock);
    return static_cast<int>(mouse.AverageBuffer.size());
}

}  // namespace

// Members are initialised in the order the class declares them, so area_ must be declared before
// sequence_, which is built from it. Without a screen the ratio is 1 and the window gets no
// geometry here.
TTargetWindow::TTargetWindow(TMouseControl& mouse, int targetCount, const TTargetTiming& timing, QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mouse_(mouse),
      area_(AreaOf(screen, screen ? screen->devicePixelRatio() : 1.0)),
      ratio_(screen ? screen->devicePixelRatio() : 1.0),
      sequence_(targetCount, area_, timing, AverageLength(mouse)),
      timing_(timing) {
    setWindowTitle(Text("Kalibrace terči"));
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::BlankCursor);  // the eye, not the pointer, finds the targets
    setFocusPolicy(Qt::StrongFocus);
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    timer_.setInterval(15);  // a smooth ring; the phases need no finer clock
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

TTargetWindow::~TTargetWindow() { timer_.stop(); }

// Every time in this window, including those handed to the sequence, comes from this millisecond
// clock, so the differences between them are meaningful.
std::int64_t TTargetWindow::Now() const { return GetMilliseconds(); }

void TTargetWindow::Begin() {
    startedAt_ = Now();
    // The counters keep running outside this window; the values at the start are subtracted later,
    // so the countdown reports only frames that came since Begin.
    framesAtStart_ = mouse_.EyeFrames();
    foundAtStart_ = mouse_.EyeFramesWithPupil();
    sequence_.Start(startedAt_);
    showFullScreen();
    raise();
    activateWindow();
    setFocus();
    timer_.start();
}

std::optional<TPoint> TTargetWindow::ShownTarget() const {
    const std::int64_t v = shown_.load();
    if (v == kNone) return std::nullopt;
    // The upper half is X and the lower half Y. The low word 0xFFFFFFFB, for instance, turns back
    // into Y = -5 through the signed cast.
    return TPoint{static_cast<std::int32_t>(v >> 32), static_cast<std::int32_t>(static_cast<std::uint32_t>(v))};
}

void TTargetWindow::Tick() {
    const std::int64_t now = Now();
    if (!finished_) {
        sequence_.Tick(now, mouse_);
        const std::optional<TScreenPoint> t = sequence_.CurrentTarget();
        // Y goes through an unsigned 32-bit value so that a negative one, on a screen above the
        // main one, is not sign-extended over the half that holds X.
        shown_.store(t ? (static_cast<std::int64_t>(std::lround(t->X)) << 32) |
                             static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(t->Y)))
                       : kNone);
        if (sequence_.Finished()) Finish();
    } else if (now - finishedAt_ >= timing_.ResultMs) {
        close();
        return;
    }
    update();
}

void TTargetWindow::Finish() {
    // Tick, Esc and closeEvent can all lead here. The flag is set before the callback and before
    // close(), because closeEvent would otherwise take the run for unfinished and cancel it.
    if (finished_) return;
    finished_ = true;
    finishedAt_ = Now();
    shown_.store(kNone);
    if (OnFinished) OnFinished(sequence_);
    // A cancelled calibration needs no result: the window goes at once.
    if (sequence_.Phase() == TTargetPhase::Cancelled) close();
}

void TTargetWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool confirm = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (finished_) {
        if (confirm || key == Qt::Key_Escape) close();
        return;
    }
    if (key == Qt::Key_Escape) {
        sequence_.Cancel();
        Finish();
    } else if (confirm) {
        sequence_.SkipCountdown(Now());
        update();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TTargetWindow::closeEvent(QCloseEvent* event) {
    if (!finished_) {
        // Closed by the window manager or the program: as Esc.
        sequence_.Cancel();
        Finish();
    }
    timer_.stop();
    event->accept();
    mouse_.TakeEyeSamples();  // a sequence cut short keeps no frames for nobody
    // A further close event must not report the closing again.
    if (!closed_) {
        closed_ = true;
        if (OnClosed) OnClosed();
    }
}

QPointF TTargetWindow::ToWidget(const TScreenPoint& p) const {
    const QRect g = geometry();
    return {p.X / ratio_ - g.left(), p.Y / ratio_ - g.top()};
}

void TTargetWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), kBackground);
    QFont big = font(), normal = font(), small = font();
    big.setPixelSize(28);
    normal.setPixelSize(18);
    small.setPixelSize(14);
    const int w = width(), h = height();
    // Draws wrapped text centred in the middle three quarters of the width and returns the y just
    // below it, so that paragraphs stack whatever number of lines they take; callers add the gap.
    // The measuring needs the same font and flags as the drawing.
    auto paragraph = [&](const QFont& f, const QColor& c, int top, const QString& text) {
        painter.setFont(f);
        painter.setPen(c);
        const QRect r(w / 8, top, w * 3 / 4, h - top);
        painter.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text, nullptr);
        return top + painter.boundingRect(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text).height();
    };
    const std::int64_t now = Now();
    const TTargetPhase phase = sequence_.Phase();

    if (phase == TTargetPhase::Countdown) {
        int y = h / 4;
        y = paragraph(big, kText, y, Text("Kalibrace ukazatele")) + 16;
        y = paragraph(normal, kText, y,
                      Text("Dívejte se vždy na terč, dokud se kroužek nestáhne do tečky, a sledujte ho, dokud "
                           "nezmizí. Hlavou nehýbejte.")) + 12;
        y = paragraph(normal, kText, y,
                      QString::fromUtf8("Terčů: %1 a %2 ověřovací. Mezerník nebo Enter začne hned, Esc zruší.")
                          .arg(sequence_.CalibrationCount())
                          .arg(sequence_.TargetTotal() - sequence_.CalibrationCount())) + 30;
        // The seconds are rounded up: 2001 ms left shows 3, and 0 appears only when nothing is
        // left.
        const std::int64_t left = sequence_.CountdownLeft(now);
        y = paragraph(big, kText, y, QString::fromUtf8("Začátek za %1 s").arg((left + 999) / 1000)) + 30;
        // Whether the camera's frames arrive and show the pupil.
        const std::uint64_t frames = mouse_.EyeFrames() - framesAtStart_;
        // The share is whole-number division, so 2 of 3 frames shows 66 %. Zero frames takes its
        // own branch, which also avoids dividing by zero, and stays silent for the first second.
        const std::uint64_t found = mouse_.EyeFramesWithPupil() - foundAtStart_;
        QString camera;
        if (frames == 0)
            camera = now - startedAt_ < 1000 ? QString()
                                             : Text("Z kamery nepřicházejí snímky se zpracovaným bodem: běží video "
                                                    "(\"Hrát\") a obsahuje metoda krok \"Použít zjištěný bod 2\"?");
        else
            camera = QString::fromUtf8("Snímků z kamery: %1, zornice nalezena v %2 %")
                         .arg(frames)
                         .arg(static_cast<int>(100 * found / frames));
        paragraph(small, kDim, y, camera);
        return;
    }

    if (const std::optional<TScreenPoint> t = sequence_.CurrentTarget()) {
        const QPointF c = ToWidget(*t);
        const double p = sequence_.SettleProgress(now);
        if (phase == TTargetPhase::Settle) {
            // The ring shrinks from radius 60 at progress 0 through 34.5 at 0.5 to 9 at 1, just
            // outside the dot of radius 7.
            const double radius = 9 + (60 - 9) * (1 - p);
            painter.setPen(QPen(Qt::white, 3));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(c, radius, radius);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xff, 0x40, 0x30));
        painter.drawEllipse(c, 7, 7);
        painter.setBrush(Qt::white);
        painter.drawEllipse(c, 2, 2);
        painter.setFont(small);
        painter.setPen(kDim);
        // Validation targets follow the calibration ones in the same index. With 9 calibration
        // targets of 13 in total, index 9 is shown as 1 of 4.
        QString which = sequence_.IsValidationTarget()
                            ? QString::fromUtf8("Ověřovací terč %1 z %2")
                                  .arg(sequence_.TargetIndex() - sequence_.CalibrationCount() + 1)
                                  .arg(sequence_.TargetTotal() - sequence_.CalibrationCount())
                            : QString::fromUtf8("Terč %1 z %2").arg(sequence_.TargetIndex() + 1).arg(sequence_.CalibrationCount());
        if (sequence_.Repeating()) which += Text(" (znovu)");
        painter.drawText(QRect(0, h - 40, w, 30), Qt::AlignCenter, which);
        return;
    }

    // The result, between the rows of validation targets (30 % and 70 %).
    int y = h * 36 / 100;
    QString notes;
    for (const std::string& n : sequence_.Notes()) notes += QString::fromStdString(n) + QLatin1Char('\n');
    if (phase == TTargetPhase::Done) {
        y = paragraph(big, kText, y, Text("Kalibrace hotova")) + 16;
        if (const auto& v = sequence_.Validation()) {
            y = paragraph(normal, kText, y,
                          Text("Ukazatel se od ověřovacích terčů odchýlil: ") +
                              QString::fromStdString(ValidationSummary(*v, DecimalSeparator())) + QLatin1Char('.')) +
                6;
            y = paragraph(small, kDim, y, Text("Zelené kroužky: ověřovací terče; fialové křížky: kde v průměru byl ukazatel.")) + 12;
            // The validation targets (green rings) and where the pointer was (magenta crosses).
            for (const TValidationPoint& vp : v->Points) {
                const QPointF t = ToWidget(vp.Target);
                painter.setPen(QPen(QColor(0x30, 0xd0, 0x30), 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(t, 10, 10);
                // Without frames there is no mean pointer position to draw, so such a target keeps
                // only its ring.
                if (vp.Frames == 0) continue;
                const QPointF q = ToWidget(vp.Pointer);
                painter.drawLine(t, q);
                painter.setPen(QPen(QColor(0xe0, 0x40, 0xe0), 2));
                painter.drawLine(q + QPointF(-6, -6), q + QPointF(6, 6));
                painter.drawLine(q + QPointF(-6, 6), q + QPointF(6, -6));
            }
        }
    } else if (phase == TTargetPhase::Failed) {
        y = paragraph(big, kText, y, Text("Kalibrace se nezdařila")) + 16;
        y = paragraph(normal, kText, y, QString::fromStdString(sequence_.Problem())) + 12;
    } else {
        y = paragraph(big, kText, y, Text("Kalibrace zrušena; platí dosavadní kalibrace.")) + 16;
    }
    // Notes are shown whatever the outcome. Trimming drops the newline after the last one, which
    // would add an empty line to the height.
    if (!notes.isEmpty()) y = paragraph(small, kDim, y, notes.trimmed()) + 12;
    // A paint can come after the time is up but before the tick that closes the window, so the
    // remainder is held at zero.
    const std::int64_t left = std::max<std::int64_t>(0, timing_.ResultMs - (now - finishedAt_));
    paragraph(small, kDim, y + 12,
              QString::fromUtf8("Enter, mezerník nebo Esc okno zavře (samo se zavře za %1 s).").arg((left + 999) / 1000));
}

}  // namespace poloha::ui
