#include "ui/Program.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/CrashRecord.h"
#include "app/Version.h"
#include "ui/Application.h"
#include "ui/DisplayWindows.h"
#include "ui/UEdit.h"
#include "ui/UErrorReport.h"
#include "ui/UMainWindow.h"
#include "ui/UOptionsForm.h"
#include "ui/UPropertiesForm.h"
#include "ui/UTransform.h"

namespace poloha::ui {

TProgram::TProgram(const TProgramOptions& options) : options_(options) {
    auto* main = new TMainWindow(Forms, options_);
    Forms.Options = new TOptions(main->Video());
    TCore& core = main->Core();
    Forms.Preview = new TPreview(core, Forms, main->Settings().ShowPreview);
    Forms.Progress = new TProgress();
    Forms.Edit = new TEdit(core);
    Forms.PropertiesForm = new TPropertiesForm(core, Forms, main->CheckBox4->isChecked());
    Forms.OsetreniVyjimek = new TOsetreniVyjimek();
    // The reports describe the program: the step the frame run began last,
    // and what the main window shows.
    tracker_ = std::make_unique<TStepTracker>(core);
    core.Observer = tracker_.get();
    Forms.OsetreniVyjimek->StateProvider = [this] {
        return Forms.MainWindow ? DescribeProgram(Forms.MainWindow->Core(), Forms.MainWindow->Video()) : TProgramState{};
    };
    Forms.Transform = new TTransform(core);  // loads the nine built-in pairs
    main->RestoreCalibration();               // the user's own, when stored
    Forms.Histogram = new THistogram(core, Forms, main->Settings().ShowHistogram);
    main->ConnectForms();
    if (!options_.Video.empty()) Forms.Options->SetFileSource(options_.Video);
}

TProgram::~TProgram() {
    // The main window goes first: its closing stops the video before the
    // windows the frame run draws into are gone.
    delete Forms.MainWindow;
    delete Forms.Histogram;
    Forms.Histogram = nullptr;
    delete Forms.Transform;
    Forms.Transform = nullptr;
    delete Forms.OsetreniVyjimek;
    Forms.OsetreniVyjimek = nullptr;
    delete Forms.PropertiesForm;
    Forms.PropertiesForm = nullptr;
    delete Forms.Edit;
    Forms.Edit = nullptr;
    delete Forms.Progress;
    Forms.Progress = nullptr;
    delete Forms.Preview;
    Forms.Preview = nullptr;
    delete Forms.Options;
    Forms.Options = nullptr;
}

void TProgram::Show() {
    Forms.MainWindow->show();
    // Reports raised during the start-up and those left by a crash come now.
    Forms.OsetreniVyjimek->BeginReporting(DefaultReportFolder());
    if (options_.Play) {
        QTimer::singleShot(0, Forms.MainWindow, [this] {
            if (Forms.MainWindow) Guarded([this] { Forms.MainWindow->Button2Click(); });
        });
    }
}

namespace {

// SIGINT (Ctrl+C in the terminal that started the program) and SIGTERM (the
// session ending) close the main window as its close button does, so the
// settings and the methods are written as on every other end.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

void CloseOnTerminationSignals(TProgram& program) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, program.Forms.MainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&program] {
        char buffer[16];
        while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (program.Forms.MainWindow) program.Forms.MainWindow->close();
    });
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void Usage(std::FILE* to) {
    std::fputs("Použití: poloha [--video SOUBOR] [--play] | --version | --help\n"
               "  --video SOUBOR  zdrojem videa bude tento soubor, jako by byl vybrán v okně \"Nastavení\"\n"
               "  --play          po spuštění stiskne \"Hrát\"\n"
               "  --version       vypíše verzi programu\n",
               to);
}

}  // namespace

int RunProgram(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("poloha %s\n", ProgramVersion());
            return 0;
        }
    }
    InstallCrashHandler(DefaultReportFolder());
    // The application object takes the toolkit's own arguments (-platform,
    // -display, ...) out of the command line.
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the program ends when the main window closes

    TProgramOptions options;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == "--video" && i + 1 < args.size()) {
            options.Video = args[++i].toStdString();
        } else if (arg.startsWith("--video=")) {
            options.Video = arg.mid(8).toStdString();
        } else if (arg == "--play") {
            options.Play = true;
        } else {
            std::fprintf(stderr, "poloha: neznámý parametr %s\n", arg.toLocal8Bit().constData());
            Usage(stderr);
            return 2;
        }
    }

    TProgram program(options);
    CloseOnTerminationSignals(program);
    program.Show();
    return app.exec();
}

}  // namespace poloha::ui
