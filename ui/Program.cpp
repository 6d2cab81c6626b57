#include "ui/Program.h"

#include <QApplication>
#include <QDialog>
#include <QProgressDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "app/CrashRecord.h"
#include "app/UserFolder.h"
#include "app/Version.h"
#include "ui/Application.h"
#include "ui/DisplayWindows.h"
#include "ui/UEdit.h"
#include "ui/UErrorReport.h"
#include "ui/UMainWindow.h"
#include "ui/UOptionsForm.h"
#include "ui/Saving.h"
#include "ui/UPropertiesForm.h"
#include "ui/UTransform.h"
#include "tools/CodecWriter.h"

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
    main->Observers().Add(tracker_.get());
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
    // --record and --stream, as their controls, before "Hrát".
    if (!options_.Record.empty()) Guarded([this] { Forms.MainWindow->RecordTo(options_.Record); });
    if (!options_.Stream.empty()) Guarded([this] { Forms.MainWindow->StreamTo(options_.Stream); });
    if (options_.Play) {
        QTimer::singleShot(0, Forms.MainWindow, [this] {
            if (Forms.MainWindow) Guarded([this] { Forms.MainWindow->Button2Click(); });
        });
    }
}

namespace {

int gSignalPipe[2] = {-1, -1};
QSocketNotifier* gSignalNotifier = nullptr;
TProgram* gSignalTarget = nullptr;
bool gCloseRequested = false;
constexpr int kClosingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

void CloseOnSignal() {
    gCloseRequested = true;
    // What the user answers about a save decides what is kept: after it.
    if (Asking()) {
        QTimer::singleShot(200, qApp, [] { CloseOnSignal(); });
        return;
    }
    if (gSignalTarget == nullptr || gSignalTarget->Forms.MainWindow == nullptr) {
        // The windows are being made: the boxes of the start-up go, and the
        // program closes once it is up.
        for (int i = 0; i < 16; ++i) {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (box == nullptr) break;
            box->reject();
        }
        return;
    }
    gSignalTarget->Forms.MainWindow->close();
}

}  // namespace

void CloseOnTerminationSignals(TProgram* program) {
    gSignalTarget = program;
    if (gSignalNotifier != nullptr) return;
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gSignalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(gSignalNotifier, &QSocketNotifier::activated, gSignalNotifier, [] {
        char buffer[16];
        while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        CloseOnSignal();
    });
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kClosingSignals) ::sigaction(sig, &action, nullptr);
}

bool CloseRequestedBySignal() { return gCloseRequested; }

void StopClosingOnTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kClosingSignals) ::sigaction(sig, &action, nullptr);
    delete gSignalNotifier;
    gSignalNotifier = nullptr;
    gSignalTarget = nullptr;
    gCloseRequested = false;
}

namespace {

void Usage(std::FILE* to) {
    std::fputs("Použití: poloha [--data-folder] [--video SOUBOR] [--play] [--record SOUBOR.csv] [--stream ADRESA]\n"
               "              | --version | --help\n"
               "  --data-folder    pracuje ve složce ~/.local/share/poloha (XDG_DATA_HOME), kterou první\n"
               "                   spuštění naplní ukázkovými metodami a ukázkovým videem oka\n"
               "  --video SOUBOR   zdrojem videa bude tento soubor, jako by byl vybrán v okně \"Nastavení\"\n"
               "  --play           po spuštění stiskne \"Hrát\"\n"
               "  --record SOUBOR  nahrává polohu oka v každém snímku do tohoto souboru (\"Nahrávat\")\n"
               "  --stream ADRESA  vysílá polohu oka živě (\"Vysílat\"): tcp://127.0.0.1:5570 (ZeroMQ PUB)\n"
               "                   nebo udp://počítač:port (řádky JSON)\n"
               "  --version        vypíše verzi programu\n",
               to);
}

// The sample eye video of the first start: the generator's standard eye,
// 300 frames of 640 x 480 at 30 frames per second, stored as MJPEG (about
// 6 MB where the uncompressed video would take 280 MB), on a worker thread
// while a progress box keeps the UI thread alive.
void MakeSampleVideoWithProgress(const std::filesystem::path& folder) {
    const synth::TSynthOptions options = synth::OptionsOf(*synth::FindCondition("standard"), 1, 300);
    QProgressDialog box(QString::fromUtf8("Připravuji ukázkové video oka %1 (jen při prvním spuštění)...")
                            .arg(QString::fromUtf8(kSampleVideo)),
                        QString(), 0, options.Frames);
    box.setWindowTitle(QString::fromUtf8(kAppTitle));
    box.setMinimumDuration(0);
    box.setValue(0);
    MakeSampleVideo(folder, [&](const std::filesystem::path& video, const std::filesystem::path& truth) {
        std::atomic<int> done{0};
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                synth::WriteEyeVideoFile(options, synth::TCodec::Mjpeg, video.string(), truth.string(),
                                         [&](int frames) { done.store(frames); });
            } catch (...) {
                error = std::current_exception();
            }
            done.store(options.Frames + 1);
        });
        while (done.load() <= options.Frames) {
            box.setValue(std::min(done.load(), options.Frames));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        worker.join();
        if (error) std::rethrow_exception(error);
    });
}

// --data-folder: the user's data folder becomes the current one, with the
// sample methods and the sample video in it from the first start on. What
// cannot be made there is told, and the program goes on with what there is.
void EnterDataFolder() {
    const std::filesystem::path folder = UserDataFolder();
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    try {
        const bool videoNeeded = PrepareUserFolder(folder, InstalledSampleMethods(program));
        std::filesystem::current_path(folder);
        if (videoNeeded) MakeSampleVideoWithProgress(folder);
    } catch (const std::exception& e) {
        ShowMessage(std::string("Pracovní složku programu nelze připravit. ") + e.what());
    }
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
    bool dataFolder = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == "--video" && i + 1 < args.size()) {
            options.Video = args[++i].toStdString();
        } else if (arg.startsWith("--video=")) {
            options.Video = arg.mid(8).toStdString();
        } else if (arg == "--play") {
            options.Play = true;
        } else if (arg == "--data-folder") {
            dataFolder = true;
        } else if ((arg == "--record" || arg == "--stream") && i + 1 < args.size()) {
            (arg == "--record" ? options.Record : options.Stream) = args[++i].toStdString();
        } else if (arg.startsWith("--record=")) {
            options.Record = arg.mid(9).toStdString();
        } else if (arg.startsWith("--stream=")) {
            options.Stream = arg.mid(9).toStdString();
        } else {
            std::fprintf(stderr, "poloha: neznámý parametr %s\n", arg.toLocal8Bit().constData());
            Usage(stderr);
            return 2;
        }
    }

    // Before the windows: a signal during the start-up (its message boxes
    // included) closes the program as soon as it is up.
    CloseOnTerminationSignals(nullptr);
    // Before the windows: the method file is found in the current folder.
    if (dataFolder) EnterDataFolder();
    TProgram program(options);
    CloseOnTerminationSignals(&program);
    if (CloseRequestedBySignal()) {
        program.Forms.MainWindow->close();
        return 0;
    }
    program.Show();
    return app.exec();
}

}  // namespace poloha::ui
