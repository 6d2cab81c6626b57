// A desktop program that dies on purpose, for the crash-record tests. It
// starts as the program does (crash handler, windows, the methods of the
// working folder, the video file given), sets a frame size as a started video
// would, and dies in the way its first argument names:
//   step       a fault in the frame run, as step 2 begins, on a thread of its own
//   ui         a fault on the UI thread, in a timer's handler
//   terminate  an exception nobody catches, on a thread of its own
//   kill       SIGSEGV sent to it by a process (itself), as "kill -SEGV" does
// It returns 3 when it did not die.
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/CrashRecord.h"
#include "ui/Application.h"
#include "ui/Program.h"
#include "ui/UErrorReport.h"
#include "ui/UMainWindow.h"

namespace {

// A real fault at address 0: the sanitizers must not stop the program before
// it happens, and the compiler must not know the address (a store it can
// prove goes to null is dropped as unreachable).
__attribute__((no_sanitize("address", "undefined"), noinline)) void Fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Passes every step on to the program's tracker, and faults as one step begins.
class TFaultAtStep : public poloha::IStepObserver {
public:
    TFaultAtStep(poloha::IStepObserver* inner, int step) : inner_(inner), step_(step) {}
    void BeforeStep(int stepIndex) override {
        if (inner_) inner_->BeforeStep(stepIndex);
        if (stepIndex == step_) Fault();
    }
    void AfterStep(int stepIndex) override {
        if (inner_) inner_->AfterStep(stepIndex);
    }

private:
    poloha::IStepObserver* inner_;
    int step_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    poloha::InstallCrashHandler(poloha::DefaultReportFolder());
    poloha::ui::TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    poloha::ui::TProgramOptions options;
    options.Video = argv[2];
    poloha::ui::TProgram program(options);
    program.Show();
    poloha::TCore& core = program.Forms.MainWindow->Core();
    core.Detekce.FrameWidth = 64;
    core.Detekce.FrameHeight = 48;
    program.Forms.OsetreniVyjimek->RefreshState();

    if (mode == "step") {
        TFaultAtStep fault(core.Observer, 2);
        core.Observer = &fault;
        std::vector<std::uint8_t> frame(64 * 48 * 3, 100);
        std::thread([&] { core.SampleGrabber1Buffer(0.0, frame.data(), static_cast<std::int32_t>(frame.size())); })
            .join();
    } else if (mode == "ui") {
        QTimer::singleShot(10, [] { Fault(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
        app.exec();
    } else if (mode == "terminate") {
        std::thread([] { throw std::logic_error("Zkouška pádu"); }).join();
    } else if (mode == "kill") {
        ::kill(::getpid(), SIGSEGV);
        QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
        app.exec();
    }
    return 3;
}
