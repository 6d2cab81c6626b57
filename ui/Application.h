// The desktop program's application object: the title every message box
// carries, the one way message boxes are shown, and the general error handler
// that reports an error escaping a handler and lets the program go on.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace poloha::ui {

// "Poloha Velmira": the application title.
extern const char* const kAppTitle;

// A modal message box titled with the application title and one OK button.
// Tests put a function into MessageHook to receive the texts instead.
void ShowMessage(const std::string& text, QWidget* parent = nullptr);
inline std::function<void(const std::string&)> MessageHook;

// A modal question with the given buttons (texts with their "&" keys), the
// first one the default; Esc chooses the last one. Returns the index of the
// button chosen. Tests put a function into QuestionHook to answer instead.
int AskQuestion(const std::string& text, const std::vector<std::string>& buttons, QWidget* parent = nullptr);
inline std::function<int(const std::string& text, const std::vector<std::string>& buttons)> QuestionHook;

// The handlers' common error path. The program's own errors (EPolohaError
// and its kinds) show their text in a message box; any other error was not
// expected and becomes an error report (ui/UErrorReport.h). The program goes on.
void ReportError(const std::exception_ptr& error);

// Where the UI thread is, for error reports: the object whose event is being
// delivered (innermost), its text and window, and the event's kind.
std::string CurrentPlace();

// Runs f and reports whatever it throws; for handlers connected to signals,
// where an exception must not unwind through the toolkit.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    // Catches an error that escapes an event handler.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Processes the UI thread's pending events once (the Busy waits). While one
// such wait is under way, InBusyWait() is true: a message box is then put off
// until the wait ends, so that a wait never sits inside a modal box.
void ProcessPendingEvents();
bool InBusyWait();

}  // namespace poloha::ui
