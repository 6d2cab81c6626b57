/*
 * Collects reports of unexpected errors and of crash records left by earlier runs, shows them one
 * at a time and starts a worker for each when its dialog closes. A report passes from Offer into
 * waiting_, through ShowNext into Report and the window, and through Submit into sending_, after
 * which a fresh Report takes its place. Errors raised before the dialog exists wait in gEarly, and
 * nothing is shown until BeginReporting has been called. A timer also publishes the program's
 * state whenever it differs from the one published last.
 */
#include "ui/UErrorReport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "app/Core.h"
#include "app/CrashRecord.h"
#include "app/Version.h"
#include "platform/Registry.h"
#include "ui/Application.h"
#include "video/UOptions.h"

namespace poloha::ui {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Label1 for an error of this run, and for crashes of earlier runs.
constexpr const char* kErrorNow =
    "V aplikaci došlo k neočekávané chybě. Informace o chybě bude zapsána do souboru a pokud jste připojeni k "
    "internetu, tak i zaslána autorovi.";
constexpr const char* kCrashBefore =
    "Při předchozím spuštění program neočekávaně skončil. Informace o chybě bude zapsána do souboru a pokud jste "
    "připojeni k internetu, tak i zaslána autorovi.";
QString CrashesBefore(std::size_t count) {
    // For several crashes at once: a count of 3 puts "3krát" into the sentence.
    return Text("Při předchozích spuštěních program %1krát neočekávaně skončil. Informace budou zapsány do "
                "souboru a pokud jste připojeni k internetu, tak i zaslány autorovi.")
        .arg(count);
}

// The dialog of the running program; reports raised before it exists wait here.
TOsetreniVyjimek* gDialog = nullptr;
std::vector<std::vector<TRadekInfoVyjimky>> gEarly;

// What tells one report from another: the rows before "Verze" (what, type
// and place of an error; for a crash also its thread and time).
std::string ReportKey(const std::vector<TRadekInfoVyjimky>& rows) {
    // The two control characters mark the end of a label and of a row, so that "ab" with "c" and
    // "a" with "bc" do not run together into one key. Rows from "Verze" on are left out because
    // the same error met in another program state would otherwise pass for a new one. Without a
    // "Verze" row the whole report counts.
    std::string key;
    for (const TRadekInfoVyjimky& row : rows) {
        if (row.Label == "Verze") break;
        key += row.Label + '\x1f' + row.Value + '\x1e';
    }
    return key;
}

}  // namespace

TOsetreniVyjimek::TOsetreniVyjimek() : QDialog(nullptr), AppTitle(kAppTitle) {
    setWindowTitle(Text("Hlášení o chybě"));
    setFixedSize(ClientWidth, ClientHeight);
    // Modal for the windows, shown without a nested event loop: the handler
    // that failed returns at once.
    setWindowModality(Qt::ApplicationModal);

    Image1 = new QLabel(this);
    Image1->setGeometry(8, 12, 33, 33);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    Label1 = new QLabel(Text(kErrorNow), this);
    Label1->setGeometry(48, 8, 241, 49);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2 = new QLabel(Text("Zde můžete napsat doplňující informace o vzniku chyby:"), this);
    Label2->move(8, 56);
    Label2->adjustSize();
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(8, 72, 281, 21);
    Button2 = new QPushButton(Text("Zpráva"), this);
    Button2->setGeometry(136, 96, 75, 25);
    // Keeps this button from taking over the default role when it gets the focus; that role stays
    // with Button1.
    Button2->setAutoDefault(false);
    Button1 = new QPushButton(Text("Zavřít"), this);
    Button1->setGeometry(216, 96, 75, 25);
    Button1->setDefault(true);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(8, 128, 281, 113);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabOrder(Edit1, Button2);
    setTabOrder(Button2, Button1);

    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { close(); });

    // Created here but started by BeginReporting.
    stateTimer_ = new QTimer(this);
    stateTimer_->setInterval(500);
    connect(stateTimer_, &QTimer::timeout, this, [this] { Guarded([this] { RefreshState(); }); });

    NewReport();
    // From now on ReportUnexpectedError delivers to this dialog. The early reports are queued in
    // the order they were raised and go through the same duplicate test as later ones.
    gDialog = this;
    for (std::vector<TRadekInfoVyjimky>& rows : gEarly) Offer(std::move(rows));
    gEarly.clear();
}

TOsetreniVyjimek::~TOsetreniVyjimek() {
    if (gDialog == this) gDialog = nullptr;
    stateTimer_->stop();
    // Nothing is lost: what is shown or waiting goes to the report file.
    if (showing_) Submit();
    while (!waiting_.empty()) {
        TWaiting next = std::move(waiting_.front());
        waiting_.pop_front();
        for (TRadekInfoVyjimky& row : next.Rows) Report->AddRow(std::move(row.Label), std::move(row.Value));
        shownRecords_ = std::move(next.Records);
        // The note belongs to the report that was on screen; left in place, Submit would attach it
        // to the waiting ones too.
        Edit1->clear();
        Submit();
    }
    // The workers keep their files; their network gives up now.
    for (auto& report : sending_) report->SendThread.Cancel();
    // By now Cancel has reached all the workers, before the first report is destroyed.
    sending_.clear();
}

void TOsetreniVyjimek::NewReport() {
    Report = std::make_unique<TErrorReport>(AppTitle);
    // The worker's texts are shown on the UI thread.
    Report->ShowMessage = [this](const std::string& text) {
        // Posted with the dialog as its context, so the call runs in the dialog's thread and is
        // dropped if the dialog is gone by then.
        QMetaObject::invokeMethod(this, [text] { ui::ShowMessage(text); }, Qt::QueuedConnection);
    };
    if (Configure) Configure(*Report);
}

bool TOsetreniVyjimek::Offer(std::vector<TRadekInfoVyjimky> rows, std::vector<TReportRecord> records) {
    // The insertion is test and record in one step. A key stays for the rest of the run, so an
    // error repeated in a loop yields one report, and the caller gets false for the repetitions.
    if (!offered_.insert(ReportKey(rows)).second) {
        // Already reported in this run; its crash records are kept by that report.
        for (const TReportRecord& r : records) {
            // With an error code a file that cannot be deleted raises no exception and does not
            // stop the others from being removed.
            std::error_code ec;
            std::filesystem::remove(r.File, ec);
        }
        return false;
    }
    waiting_.push_back({std::move(rows), std::move(records)});
    // Shown from the event loop, not from here, since the caller may be a failing handler. If a
    // report is already on screen, done() brings up the next one; before BeginReporting the queue
    // just grows.
    if (reporting_ && !showing_) QTimer::singleShot(0, this, [this] { ShowNext(); });
    return true;
}

void TOsetreniVyjimek::BeginReporting(const std::filesystem::path& crashFolder) {
    reporting_ = true;
    std::vector<TCrashRecord> found = FindCrashRecords(crashFolder);
    if (found.size() == 1) {
        // The flag beside the file says whether the report's rows hold the whole record. It is
        // false for a cut record and, in the joint report below, also for records whose rows are
        // not listed.
        Offer(std::move(found[0].Rows), {{found[0].File, !found[0].Cut}});
    } else if (!found.empty()) {
        // One report for them all: each record's rows under a row naming it.
        std::vector<TRadekInfoVyjimky> rows;
        std::vector<TReportRecord> records;
        const std::string count = std::to_string(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Records from index kRecordsShown on contribute their heading row alone, such as "7 z
            // 9: " and the file name, which keeps the report's length in bounds. Their files are
            // still handed over with the rest.
            const bool shown = i < kRecordsShown;
            std::string name = std::to_string(i + 1) + " z " + count + ": " + found[i].File.filename().string();
            if (!shown) name += " (celý jen v souboru s hlášeními)";
            rows.push_back({"Záznam", std::move(name)});
            if (shown)
                for (TRadekInfoVyjimky& row : found[i].Rows) rows.push_back(std::move(row));
            records.push_back({found[i].File, shown && !found[i].Cut});
        }
        Offer(std::move(rows), std::move(records));
    }
    // Publishes a state at once instead of leaving the first 500 ms without one.
    RefreshState();
    stateTimer_->start();
    // Brings up reports that were queued before reporting began, even when no crash records were
    // found. If Offer has posted a call as well, the second one finds showing_ set and returns.
    QTimer::singleShot(0, this, [this] { ShowNext(); });
}

// The rows must be in Report before show(), because showEvent leads to FormShow, which writes the
// memo from Report->Rows().
void TOsetreniVyjimek::ShowNext() {
    if (showing_ || waiting_.empty()) return;
    TWaiting next = std::move(waiting_.front());
    waiting_.pop_front();
    for (TRadekInfoVyjimky& row : next.Rows) Report->AddRow(std::move(row.Label), std::move(row.Value));
    // The number of crash records chooses the text: none means an error of this run, one a single
    // earlier crash, more the sentence with the count.
    Label1->setText(next.Records.empty()       ? Text(kErrorNow)
                    : next.Records.size() == 1 ? Text(kCrashBefore)
                                               : CrashesBefore(next.Records.size()));
    shownRecords_ = std::move(next.Records);
    showing_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    activateWindow();
}

void TOsetreniVyjimek::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TOsetreniVyjimek::FormShow() {
    // The height without details. Button2Click and FormClose both return to it, so the dialog has
    // to be collapsed whenever it is shown.
    SavedHeight = height();
    Memo1->clear();
    for (const TRadekInfoVyjimky& row : Report->Rows()) Memo1->appendPlainText(QString::fromStdString(row.Label + ": " + row.Value));
    if (const std::string hint = ServerHint(); !hint.empty()) {
        Memo1->appendPlainText(QString());
        Memo1->appendPlainText(QString::fromStdString(hint));
    }
    // Appending leaves the view at the end; the reader should start with the first row.
    Memo1->moveCursor(QTextCursor::Start);
    Edit1->clear();
    Button1->setFocus();
}

// An empty result means a server is set and there is nothing to tell. Settings that cannot be read
// become a text of their own, so a registry error does not keep the report from being shown.
std::string TOsetreniVyjimek::ServerHint() const {
    std::string server;
    try {
        server = ReadReportConfig(Report->HivePath).ReportServer;
    } catch (const ERegistryError& e) {
        return std::string("Nastavení hlášení nelze přečíst: ") + e.what() + ".";
    }
    if (!server.empty()) return {};
    // An empty HivePath stands for the default one, so the hint names the actual file to edit.
    const std::filesystem::path hive = Report->HivePath.empty() ? DefaultHivePath() : Report->HivePath;
    return "Hlášení se neodešle, protože není nastaven server pro hlášení. Nastavíte jej hodnotou \"ReportServer\" v klíči " +
           std::string(kReportKey) + " (soubor " + hive.string() + ").";
}

void TOsetreniVyjimek::Button2Click() {
    // The current height is the toggle's whole state: at SavedHeight the details open, at any
    // other height they close.
    setFixedHeight(height() == SavedHeight ? SavedHeight + DetailsHeight : SavedHeight);
}

// The "Zavřít" button, Escape and the window's close box end up here. The dialog is hidden before
// the report is submitted, and the next one is posted, so it appears after this close has
// finished.
void TOsetreniVyjimek::done(int result) {
    FormClose();
    QDialog::done(result);
    if (showing_) Submit();
    if (!waiting_.empty()) QTimer::singleShot(0, this, [this] { ShowNext(); });
}

void TOsetreniVyjimek::FormClose() { setFixedHeight(SavedHeight); }

// Hands Report over to its worker. The note becomes the last row, and rows and records have to be
// complete before Start, as the worker uses them from then on.
void TOsetreniVyjimek::Submit() {
    showing_ = false;
    const QString note = Edit1->text().trimmed();
    if (!note.isEmpty()) Report->AddRow(kNoteLabel, note.toStdString());
    // The worker removes the records once the report file keeps them.
    Report->Records = std::move(shownRecords_);
    // A vector that has been moved from has unspecified content; clearing it keeps these records
    // out of the next report.
    shownRecords_.clear();
    Report->SendThread.Start();
    // Reports whose worker has finished are released here, when another one is submitted. The rest
    // must stay owned by sending_ while their threads run.
    std::erase_if(sending_, [](const std::unique_ptr<TErrorReport>& r) { return r->SendThread.Finished(); });
    sending_.push_back(std::move(Report));
    // Report is null after the move, and the next ShowNext adds its rows to it.
    NewReport();
}

bool TOsetreniVyjimek::Sending() const {
    // Finished reports can linger in sending_ until the next Submit, so the threads are asked
    // instead of testing whether the list is empty.
    for (const auto& r : sending_)
        if (!r->SendThread.Finished()) return true;
    return false;
}

void TOsetreniVyjimek::RefreshState() {
    if (!StateProvider) return;
    TProgramState state = StateProvider();
    if (state == published_) return;
    PublishCrashState(state);
    // Stored after publishing: if that throws, the old value stays and the next tick tries again.
    published_ = std::move(state);
}

TProgramState TOsetreniVyjimek::State() const { return StateProvider ? StateProvider() : TProgramState{}; }

void ReportUnexpectedError(const std::exception_ptr& error) {
    const TErrorText text = DescribeError(error);
    std::vector<TRadekInfoVyjimky> rows;
    // These three rows tell errors apart in ReportKey, so they must come before the "Verze" row.
    rows.push_back({"Chyba", text.What});
    rows.push_back({"Druh chyby", text.Type});
    rows.push_back({"Místo", CurrentPlace()});
    if (gDialog == nullptr) {
        // Before the dialog exists (the main window's start-up) nothing
        // describes the program yet but its version.
        rows.push_back({"Verze", ProgramVersion()});
        gEarly.push_back(std::move(rows));
        return;
    }
    for (TRadekInfoVyjimky& row : StateRows(gDialog->State(), LastStep())) rows.push_back(std::move(row));
    // The result is ignored: a repeated error is dropped without a word to the user.
    gDialog->Offer(std::move(rows));
}

TProgramState DescribeProgram(const TCore& core, const TVideoOptions& video) {
    TProgramState state;
    const int selected = core.MethodList.Selected();
    // With no valid selection the method, its index and its steps keep their defaults; source and
    // frame size are filled in regardless.
    if (selected >= 0 && selected < static_cast<int>(core.Methods.size())) {
        const TMetoda& m = core.Methods[static_cast<std::size_t>(selected)];
        state.Method = m.Name;
        state.MethodIndex = selected;
        for (const TStep& step : m.Steps)
            state.Steps.push_back(step.DefIndex >= 0 && step.DefIndex < static_cast<int>(core.StepDefs.size())
                                      ? core.StepDefs[static_cast<std::size_t>(step.DefIndex)]->Name
                                      : std::string("?"));
    }
    // SourceType chooses between camera and file. A DeviceIndex outside the list of names, such as
    // -1, gives "Kamera: žádná".
    if (video.SourceType) {
        const std::vector<std::string> names = video.DeviceNames();
        state.Source = "Kamera: " + (video.DeviceIndex >= 0 && video.DeviceIndex < static_cast<int>(names.size())
                                         ? names[static_cast<std::size_t>(video.DeviceIndex)]
                                         : std::string("žádná"));
    } else {
        state.Source = "Soubor: " + video.SourceFilename;
    }
    state.FrameWidth = core.Detekce.FrameWidth;
    state.FrameHeight = core.Detekce.FrameHeight;
    return state;
}

}  // namespace poloha::ui
