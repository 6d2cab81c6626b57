#include "ui/Application.h"

#include <QFont>
#include <QMessageBox>
#include <QTimer>

#include "engine/Errors.h"

namespace poloha::ui {

const char* const kAppTitle = "Poloha Velmira";

namespace {
int gBusyWaitDepth = 0;
}

void ShowMessage(const std::string& text, QWidget* parent) {
    if (MessageHook) {
        MessageHook(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppTitle), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
}

void ReportError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    } catch (...) {
        ShowMessage("Neznámá chyba");
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The title goes into the message boxes; as the display name the toolkit
    // would also append it to every window's caption.
    setApplicationName("poloha");
    // The windows are laid out in pixels for a compact 8-point face; Liberation
    // Sans has the widths of the face the layout was made for.
    QFont face(QStringLiteral("Liberation Sans"));
    face.setPixelSize(11);
    setFont(face);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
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
