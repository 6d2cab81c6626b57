// The program's windows, created once in their fixed order and destroyed in
// the reverse one; the desktop program holds one, and so does every test that
// drives the whole program.
#pragma once

#include <memory>

#include "app/ReportState.h"
#include "ui/Forms.h"

namespace poloha::ui {

class TProgram {
public:
    // Creates the nine windows; the main window's creation is the start-up.
    explicit TProgram(const TProgramOptions& options);
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    // Shows the main window (its FormShow), then the reports waiting (raised
    // during the start-up or left by a crash) and, with --play, presses
    // "Hrát" once it is up.
    void Show();

    TForms Forms;

private:
    TProgramOptions options_;
    std::unique_ptr<TStepTracker> tracker_;
};

// SIGINT (Ctrl+C), SIGTERM (the session ending) and SIGHUP (the terminal
// closed) close the main window as its close button does, so the settings and
// the methods are saved as on every other end; also while the video waits for
// its source or a message box is open. A question about a save waits for its
// answer first. Installed once the application object exists; program is the
// one to close (null while its windows are being made: it closes as soon as
// they are there, see CloseRequestedBySignal).
void CloseOnTerminationSignals(TProgram* program);
bool CloseRequestedBySignal();
// The signals' own actions again (tests).
void StopClosingOnTerminationSignals();

// The desktop program: command line, application object, windows, message loop.
int RunProgram(int argc, char** argv);

}  // namespace poloha::ui
