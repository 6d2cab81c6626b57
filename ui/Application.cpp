#include "ui/Application.h"

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include "engine/Errors.h"
#include "ui/UErrorReport.h"

namespace poloha::ui {

const char* const kAppTitle = "Poloha Velmira";

namespace {
int gBusyWaitDepth = 0;

// The events being delivered on this thread, innermost first.
struct TDelivery {
    QPointer<QObject> Receiver;
    QEvent::Type Type;
    TDelivery* Outer;
};
thread_local TDelivery* gDelivery = nullptr;

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

void ShowMessage(const std::string& text, QWidget* parent) {
    if (MessageHook) {
        MessageHook(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppTitle), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
}

int AskQuestion(const std::string& text, const std::vector<std::string>& buttons, QWidget* parent) {
    if (QuestionHook) return QuestionHook(text, buttons);
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kAppTitle), QString::fromStdString(text),
                    QMessageBox::NoButton, parent);
    std::vector<QAbstractButton*> added;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const bool last = i + 1 == buttons.size();
        added.push_back(box.addButton(QString::fromStdString(buttons[i]),
                                      last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (added.empty()) return -1;
    box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
    box.setEscapeButton(added.back());
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    return static_cast<int>(added.size()) - 1;
}

void ReportError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EPolohaError& e) {
        ShowMessage(e.what());
    } catch (...) {
        ReportUnexpectedError(error);
    }
}

std::string CurrentPlace() {
    if (gDelivery == nullptr) return "mimo zpracování událostí (spuštění nebo ukončení programu)";
    QObject* receiver = gDelivery->Receiver.data();
    const char* event = QMetaEnum::fromType<QEvent::Type>().valueToKey(gDelivery->Type);
    const QString kind = event != nullptr ? QString::fromLatin1(event) : QString::number(gDelivery->Type);
    if (receiver == nullptr) return (QString::fromUtf8("zrušený objekt, událost ") + kind).toStdString();
    QString place = QString::fromLatin1(receiver->metaObject()->className());
    if (auto* button = qobject_cast<QAbstractButton*>(receiver))
        place += QLatin1Char(' ') + Quoted(button->text().remove(QLatin1Char('&')));
    else if (!receiver->objectName().isEmpty())
        place += QLatin1Char(' ') + Quoted(receiver->objectName());
    QObject* o = receiver;
    while (o != nullptr && !o->isWidgetType()) o = o->parent();
    if (auto* widget = qobject_cast<QWidget*>(o)) {
        const QString title = widget->window()->windowTitle();
        if (!title.isEmpty()) place += QString::fromUtf8(" v okně ") + Quoted(title);
    }
    return (place + QString::fromUtf8(", událost ") + kind).toStdString();
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The title goes into the message boxes; as the display name the toolkit
    // would also append it to every window's caption.
    setApplicationName("poloha");
    // The desktop entry and the icon installed with the program.
    setDesktopFileName("poloha");
    setWindowIcon(QIcon::fromTheme("poloha"));
    // The windows are laid out in pixels for a compact 8-point face; Liberation
    // Sans has the widths of the face the layout was made for.
    QFont face(QStringLiteral("Liberation Sans"));
    face.setPixelSize(11);
    setFont(face);
    // Qt's own dialogs and buttons ("Open", "Cancel", "Select Color") speak
    // Czech as the rest of the program does, whatever the user's language
    // (Debian's qt6-translations-l10n); without the catalogue they stay English.
    auto* czech = new QTranslator(this);
    if (czech->load(QStringLiteral("qtbase_cs"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(czech);
    else
        delete czech;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    TDelivery delivery{receiver, event->type(), gDelivery};
    gDelivery = &delivery;
    struct TRestore {
        TDelivery* outer;
        ~TRestore() { gDelivery = outer; }
    } restore{delivery.Outer};
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportError(std::current_exception());
        return false;
    }
}

void ProcessPendingEvents() {
    ++gBusyWaitDepth;
    try {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } catch (...) {
        --gBusyWaitDepth;
        throw;
    }
    --gBusyWaitDepth;
}

bool InBusyWait() { return gBusyWaitDepth > 0; }

}  // namespace poloha::ui
