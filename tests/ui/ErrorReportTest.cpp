// The error report as a user meets it: the dialog "Hlášení o chybě" with its
// rows, note and heights; the errors that bring it up; the report on a
// loopback server, directly and through the proxy, or only in the report file;
// and crash records left by a program that died, offered at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/CrashRecord.h"
#include "app/UExceptions.h"
#include "app/Version.h"
#include "engine/Errors.h"
#include "platform/Registry.h"
#include "support/LoopbackServer.h"
#include "ui/Application.h"
#include "ui/ProgramFixture.h"
#include "ui/UErrorReport.h"
#include "ui/UMainWindow.h"

namespace poloha {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One method of two steps: "Načti snímek" and "Prahování".
constexpr const char* kMethod = "Prvni:>0(-1,)>1,;1,>18(13,70,)>2,;\r\n";

// A file that cannot be opened gives an empty string, so a test on a missing report file fails on
// its text and not with an exception. Binary mode keeps the line ends as they were written.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first row with the label wins. A missing label comes back as "(no row Krok)", for instance,
// so a failed comparison prints which row was absent instead of an empty value.
std::string Row(const std::vector<TRadekInfoVyjimky>& rows, const std::string& label) {
    for (const TRadekInfoVyjimky& row : rows)
        if (row.Label == label) return row.Value;
    return "(no row " + label + ")";
}

// A widget whose handler of user events lets an error escape, as a faulty
// handler would; the application's notify catches it.
class TFailingWidget : public QWidget {
public:
    // Must be set before the widget gets a QEvent::User: calling an empty std::function would
    // throw std::bad_function_call in place of the error under test.
    std::function<void()> Fail;

protected:
    // Other event types pass straight to QWidget, so Fail cannot fire by accident. When Fail
    // throws, the base handler is not reached and the error leaves through Qt's event delivery.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) Fail();
        return QWidget::event(e);
    }
};

class ErrorReport : public test::TProgramFixture {
protected:
    // The path serves as text in the "Zdroj videa" row; nothing in this fixture creates a file
    // there.
    void SetUp() override {
        TProgramFixture::SetUp();
        video = Folder() / "oko.avi";
    }

    // The method file has to be in place before Start, which loads it. The frame run then goes
    // through both steps of kMethod, so the report has a method, a last step and a frame size to
    // name.
    ui::TProgram& StartWithFrame() {
        WriteMethodFile(kMethod);
        ui::TProgramOptions options;
        options.Video = video.string();
        ui::TProgram& program = Start(options);
        // A frame run on this thread, as a 64 x 48 video would bring it.
        Core().Detekce.FrameWidth = 64;
        Core().Detekce.FrameHeight = 48;
        // Three bytes for each pixel: 64 * 48 * 3 = 9216 bytes, all 100. The size has to agree
        // with the width and height set just above.
        std::vector<std::uint8_t> frame(64 * 48 * 3, 100);
        Core().SampleGrabber1Buffer(0.0, frame.data(), static_cast<std::int32_t>(frame.size()));
        return program;
    }

    // Valid only between Start and CloseProgram, since it reaches the dialog through the running
    // program.
    ui::TOsetreniVyjimek& Dialog() { return *Program->Forms.OsetreniVyjimek; }
    bool WaitForDialog() { return PumpUntil([this] { return Dialog().isVisible(); }, 5s); }
    // The split keeps blank lines, so indexes count them too: after two rows at 0 and 1, the hint
    // about the server is expected at 3. Even an empty memo gives one (empty) line.
    std::vector<std::string> MemoLines() {
        std::vector<std::string> lines;
        for (const QString& line : Dialog().Memo1->toPlainText().split('\n')) lines.push_back(line.toStdString());
        return lines;
    }
    // Closes the report shown with the note, waits until it is sent (or not)
    // and the worker's texts reached the UI thread.
    void CloseDialog(const std::string& note = {}) {
        // The note is set before the click because the click closes the report with whatever the
        // box holds. The default empty note also wipes text left in the box.
        Dialog().Edit1->setText(QString::fromStdString(note));
        Dialog().Button1->click();
        // A failed ASSERT here leaves only this helper, not the calling test, which goes on with
        // its next line.
        ASSERT_FALSE(Dialog().isVisible());
        // The limit of 20 s exceeds the 5 s to connect plus 5 s to send that the server test
        // configures, so a send that times out still ends inside the wait.
        ASSERT_TRUE(PumpUntil([this] { return !Dialog().Sending(); }, 20s));
        Pump(20ms);
    }
    // The argument is the number of the step's definition as written after ">" in the method file
    // (18 in kMethod), not the step's position in the method.
    std::string StepName(int def) { return Core().StepDefs[static_cast<std::size_t>(def)]->Name; }

    std::filesystem::path video;
};

TEST_F(ErrorReport, DialogLayoutRowsAndTheHeightOfTheDetails) {
    Start();
    ui::TOsetreniVyjimek& d = Dialog();
    EXPECT_FALSE(d.isVisible());  // created at start, shown for a report only
    EXPECT_EQ(d.windowTitle().toStdString(), "Hlášení o chybě");
    EXPECT_EQ(d.Label1->text().toStdString(),
              "V aplikaci došlo k neočekávané chybě. Informace o chybě bude zapsána do souboru a pokud jste připojeni "
              "k internetu, tak i zaslána autorovi.");
    EXPECT_EQ(d.Label2->text().toStdString(), "Zde můžete napsat doplňující informace o vzniku chyby:");
    EXPECT_EQ(d.Button2->text().toStdString(), "Zpráva");
    EXPECT_EQ(d.Button1->text().toStdString(), "Zavřít");
    EXPECT_EQ(d.Image1->geometry(), QRect(8, 12, 33, 33));
    EXPECT_EQ(d.Label1->geometry(), QRect(48, 8, 241, 49));
    EXPECT_EQ(d.Label2->pos(), QPoint(8, 56));
    EXPECT_EQ(d.Edit1->geometry(), QRect(8, 72, 281, 21));
    EXPECT_EQ(d.Button2->geometry(), QRect(136, 96, 75, 25));
    EXPECT_EQ(d.Button1->geometry(), QRect(216, 96, 75, 25));
    EXPECT_EQ(d.Memo1->geometry(), QRect(8, 128, 281, 113));
    EXPECT_TRUE(d.Memo1->isReadOnly());

    ASSERT_TRUE(d.Offer({{"Chyba", "první"}, {"Verze", "1"}}));
    ASSERT_TRUE(WaitForDialog());
    // At 126 the buttons, which end at 96 + 25 = 121, fit, while the memo, starting at 128, lies
    // wholly below the edge. At 248 the memo shows in full, as it ends at 128 + 113 = 241. Moving
    // a control means checking both heights.
    EXPECT_EQ(d.size(), QSize(296, 126));
    EXPECT_EQ(d.focusWidget(), d.Button1);
    const std::vector<std::string> lines = MemoLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Chyba: první");
    EXPECT_EQ(lines[1], "Verze: 1");
    // No report server is set: the dialog says where to set one.
    EXPECT_THAT(lines[3], AllOf(HasSubstr("\"ReportServer\""), HasSubstr(std::string(kReportKey)),
                                HasSubstr(DefaultHivePath().string())));

    // "Zpráva" uncovers the details and covers them again, as often as pressed.
    for (int height : {248, 126, 248}) {
        // Three presses end at 248, so the dialog is closed with its details open, which is the
        // state the checks after the closing start from.
        d.Button2->click();
        EXPECT_EQ(d.height(), height);
        EXPECT_EQ(d.width(), 296);
    }
    // Closed with the details shown: the next showing has the first height again,
    // the rows of its own report and an empty note.
    CloseDialog("poznámka");
    // The height goes back on closing already, not just at the next showing.
    EXPECT_EQ(d.height(), 126);
    ASSERT_TRUE(d.Offer({{"Chyba", "druhá"}, {"Verze", "1"}}));
    ASSERT_TRUE(WaitForDialog());
    EXPECT_EQ(d.height(), 126);
    EXPECT_EQ(d.SavedHeight, 126);
    EXPECT_EQ(MemoLines()[0], "Chyba: druhá");
    EXPECT_TRUE(d.Edit1->text().isEmpty());
    d.Button2->click();
    EXPECT_EQ(d.height(), 248);
    d.Button2->click();
    EXPECT_EQ(d.height(), 126);
    CloseDialog();
}

TEST_F(ErrorReport, UnexpectedErrorsInHandlersBringUpTheReportTheProgramsOwnStayMessages) {
    StartWithFrame();
    TFailingWidget failing;
    failing.setObjectName("Zkušební");
    failing.setWindowTitle("Okno zkoušky");

    // An empty error marks the program's own exceptions: for them one message box is expected and
    // no dialog, and the type is not looked at.
    struct Case {
        const char* what;
        std::function<void()> raise;
        bool viaButton;  // a handler connected to a button's click (Guarded), else an event handler
        std::string error, type;
    };
    const Case cases[] = {
        {"logic error in a click handler", [] { throw std::logic_error("Zkouška chyby"); }, true, "Zkouška chyby",
         "std::logic_error"},
        {"failed allocation in an event handler", [] { throw std::bad_alloc(); }, false, "Nedostatek paměti",
         "std::bad_alloc"},
        {"not an exception class", [] { throw 42; }, false, "Neznámá chyba", "int"},
        {"the program's own error", [] { throw EConvertError("'x' is not a valid integer value"); }, false, "", ""},
        {"the program's own error in a click handler", [] { throw ERangeError(); }, true, "", ""},
    };
    // One connection serves all the cases and calls whatever this variable holds at the moment of
    // the click. Connecting anew for each case would run the earlier handlers again too.
    std::function<void()> clickFailure;
    QObject::connect(Main().Button9, &QAbstractButton::clicked, Main().Button9,
                     [&] { ui::Guarded([&] { clickFailure(); }); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the count of one below belongs to this error alone.
        Messages.clear();
        if (c.viaButton) {
            clickFailure = c.raise;
            // Sends a press and a release. Qt emits clicked() on the release, which is why the
            // expected place names the event MouseButtonRelease.
            QTest::mouseClick(Main().Button9, Qt::LeftButton);
            clickFailure = [] {};
        } else {
            failing.Fail = c.raise;
            QEvent user(QEvent::User);
            // sendEvent delivers before it returns, so an event on the stack is fine and the error
            // has already been caught when the checks begin.
            QApplication::sendEvent(&failing, &user);
        }
        if (c.error.empty()) {
            ASSERT_EQ(Messages.size(), 1u);  // a plain message box with the error's text
            // A dialog that must not come can only be shown by waiting: the pump gives a wrongly
            // queued one time to appear.
            Pump(50ms);
            EXPECT_FALSE(Dialog().isVisible());
            continue;
        }
        ASSERT_TRUE(WaitForDialog());
        EXPECT_TRUE(Messages.empty());
        const std::vector<TRadekInfoVyjimky> rows = Dialog().Report->Rows();
        EXPECT_EQ(Row(rows, "Chyba"), c.error);
        EXPECT_EQ(Row(rows, "Druh chyby"), c.type);
        // The place is made of the receiver's class and name, the title of its window and the
        // event. The failing widget has no parent and so is its own window, hence both names come
        // from the top of this test.
        EXPECT_EQ(Row(rows, "Místo"),
                  c.viaButton ? "QPushButton \"Transformace\" v okně \"Detekce polohy Velmira\", událost MouseButtonRelease"
                              : "QWidget \"Zkušební\" v okně \"Okno zkoušky\", událost User");
        EXPECT_EQ(Row(rows, "Verze"), ProgramVersion());
        EXPECT_EQ(Row(rows, "Metoda"), "Prvni");
        // Steps count from 0: kMethod runs definition 0 as step 0 and definition 18 as step 1, so
        // the row reads 1 with the name of definition 18.
        EXPECT_EQ(Row(rows, "Krok"), "1 \"" + StepName(18) + "\"");  // the last step the frame run began
        EXPECT_EQ(Row(rows, "Zdroj videa"), "Soubor: " + video.string());
        EXPECT_EQ(Row(rows, "Velikost snímku"), "64 x 48");
        EXPECT_EQ(MemoLines()[0], "Chyba: " + c.error);
        CloseDialog();
    }
}

TEST_F(ErrorReport, TheSameErrorAgainIsNotReportedAgainOthersWaitTheirTurn) {
    Start();
    // Really throws and catches, because std::current_exception() gives a null pointer outside a
    // handler.
    const auto raise = [](const char* text) {
        try {
            throw std::out_of_range(text);
        } catch (...) {
            ui::ReportError(std::current_exception());
        }
    };
    // The first report is shown, the second waits and the third, equal to the first, is dropped:
    // one waiting, not two. The first text raised once more after both dialogs are closed still
    // brings up nothing, so closing a report does not make its error new again.
    raise("první");
    raise("druhá");
    raise("první");
    ASSERT_TRUE(WaitForDialog());
    EXPECT_EQ(MemoLines()[0], "Chyba: první");
    EXPECT_EQ(Dialog().Waiting(), 1u);
    CloseDialog();
    ASSERT_TRUE(WaitForDialog());
    EXPECT_EQ(MemoLines()[0], "Chyba: druhá");
    CloseDialog();
    raise("první");
    Pump(50ms);
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Dialog().Waiting(), 0u);
    // Two reports, each once, in the report file.
    const std::string file = ReadFile(DefaultReportFile());
    EXPECT_NE(file.find("Chyba: první"), std::string::npos);
    // Equal first and last positions mean a single occurrence. They would also be equal if the
    // text were absent (both npos), so the check before this one is needed.
    EXPECT_EQ(file.find("Chyba: první"), file.rfind("Chyba: první"));
}

TEST_F(ErrorReport, ReportWithTheUsersNoteReachesTheServerDirectlyAndThroughTheProxy) {
    for (const bool viaProxy : {false, true}) {
        SCOPED_TRACE(viaProxy ? "through the proxy" : "directly");
        test::TLoopbackServer server;
        // Through the proxy the host name never has to resolve here: the loopback server plays the
        // proxy, and the name only appears in the request.
        const std::string reportServer = viaProxy ? "reports.example.cz" : "127.0.0.1";
        {
            // Settings are written before Start so that the program finds them. ProxyEnable is
            // written in both passes, as 0 for the direct one, so the choice does not hang on a
            // default.
            TRegistry reg;
            reg.OpenKey(kReportKey, true);
            reg.WriteString("ReportServer", reportServer);
            reg.WriteString("ReportRecipient", "poloha@example.cz");
            reg.WriteString("ReportSender", "poloha@example.cz");
            reg.OpenKey(kInternetSettingsKey, true);
            reg.WriteInteger("ProxyEnable", viaProxy ? 1 : 0);
            reg.WriteString("ProxyServer", "127.0.0.1:" + server.Port());
            reg.CloseKey();
        }
        Start();
        // The hook holds the server by reference, so the program has to be closed before this pass
        // of the loop ends and the server goes away.
        Dialog().Configure = [&](TErrorReport& r) {
            r.DirectPort = server.Port();
            r.ConnectTimeout = 5s;
            r.SendTimeout = 5s;
        };
        // The hook is also run by hand on the report object that exists already, so its port and
        // timeouts are set before anything is offered.
        Dialog().Configure(*Dialog().Report);
        ASSERT_TRUE(Dialog().Offer({{"Chyba", "Zkouška hlášení"}, {"Verze", ProgramVersion()}}));
        ASSERT_TRUE(WaitForDialog());
        EXPECT_EQ(MemoLines().size(), 2u);  // a server is set: no hint
        // The rows are copied while the report is on screen. The note is no part of them yet; the
        // test appends it as the last row, where the sent report must have it.
        std::vector<TRadekInfoVyjimky> rows = Dialog().Report->Rows();
        // Has to come before the dialog is closed, since closing it starts the sending.
        server.ReceiveOne();
        CloseDialog("Stalo se to po stisku Hrát");
        rows.push_back({"Poznámka uživatele", "Stalo se to po stisku Hrát"});
        const TReportConfig config{reportServer, "poloha@example.cz", "poloha@example.cz"};
        // The expected text comes from the program's own builders, so this proves the rows, the
        // choice of route and the transfer, but not the format of the request itself.
        EXPECT_EQ(server.Received(),
                  BuildReportRequest(reportServer, viaProxy, BuildReportBody(config, "Poloha Velmira", rows)));
        EXPECT_TRUE(Messages.empty());
        EXPECT_THAT(ReadFile(DefaultReportFile()), HasSubstr("Chyba: Zkouška hlášení\nVerze: " + std::string(ProgramVersion()) +
                                                             "\nPoznámka uživatele: Stalo se to po stisku Hrát\n"));
        // Closing comes before the removal, so nothing the program writes while it ends survives
        // into the second pass. That pass must find neither the settings nor the report file of
        // the first.
        CloseProgram();
        std::filesystem::remove_all(DefaultHivePath().parent_path());
        std::filesystem::remove_all(DefaultReportFolder());
    }
}

TEST_F(ErrorReport, WithoutAServerNothingIsSentAndTheFileKeepsTheReport) {
    Start();
    ASSERT_TRUE(Dialog().Offer({{"Chyba", "Bez serveru"}}));
    ASSERT_TRUE(WaitForDialog());
    CloseDialog("moje poznámka");
    // With no server the outcome reaches the user as a message box, which names both the setting
    // to fill in and the file where the report was kept.
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_THAT(Messages[0], AllOf(StartsWith("Hlášení o chybě nebylo odesláno"), HasSubstr("\"ReportServer\""),
                                   HasSubstr(DefaultReportFile().string())));
    EXPECT_THAT(ReadFile(DefaultReportFile()), HasSubstr("Chyba: Bez serveru\nPoznámka uživatele: moje poznámka\n\n"));
}

TEST_F(ErrorReport, ClosingTheProgramWithAReportOnScreenKeepsIt) {
    Start();
    ASSERT_TRUE(Dialog().Offer({{"Chyba", "Na obrazovce"}}));
    ASSERT_TRUE(Dialog().Offer({{"Chyba", "Čeká"}}));
    ASSERT_TRUE(WaitForDialog());
    // The note is typed but "Zavřít" is not pressed: closing the program must save it all the
    // same.
    Dialog().Edit1->setText("rozepsáno");
    CloseProgram();
    const std::string file = ReadFile(DefaultReportFile());
    EXPECT_THAT(file, HasSubstr("Chyba: Na obrazovce\nPoznámka uživatele: rozepsáno\n\n"));
    // This report was still waiting and had no chance of a note, so the blank line that ends a
    // report follows its error row directly.
    EXPECT_THAT(file, HasSubstr("Chyba: Čeká\n\n"));
}

// Runs the crashing program in the fixture's folder; returns its wait status.
int RunCrashingChild(const std::string& mode, const std::string& video) {
    // The parent may have other threads, and only the calling one exists after a fork, so the
    // child does nothing but exec or _exit. If exec fails the child ends with 127, which the
    // caller's check prints as the exit status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(POLOHA_CRASH_CHILD, POLOHA_CRASH_CHILD, mode.c_str(), video.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Polls for at most 1200 * 50 ms = 60 s, so a child that hangs cannot block the whole test
    // run.
    for (int i = 0; i < 1200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Records the failure without returning. The status handed back then says SIGKILL, which
    // matches none of the expected signals.
    ADD_FAILURE() << "the crashing program hangs";
    return status;
}

TEST_F(ErrorReport, CrashLeavesARecordThatTheNextStartOffersOnce) {
    // Three steps with the definitions 0, 18 and 5. The crash in a step is expected in the last,
    // at position 2 counted from 0.
    WriteMethodFile("Rychla:>0(-1,)>1,;1,>18(13,70,)>2,;2,>5(-0.5,200,0,)>3,;\r\n");
    // An empty thread means the crash must not be put down to the main thread; otherwise the text
    // has to occur in the row.
    struct Case {
        const char* mode;
        int signal;
        std::string error, thread, step;
    };
    const Case cases[] = {
        {"step", SIGSEGV, "Pád programu: signál 11 SIGSEGV (neplatný přístup do paměti, adresa 0x0)", "", "2 \"Změna jasu a kontrastu\""},
        {"ui", SIGSEGV, "Pád programu: signál 11 SIGSEGV (neplatný přístup do paměti, adresa 0x0)",
         "(hlavní vlákno s okny)", kNoStepYet},
        // A signal another process sends names its sender, not a fault address.
        {"kill", SIGSEGV, "Pád programu: signál 11 SIGSEGV (neplatný přístup do paměti, poslal proces ", "", kNoStepYet},
        {"terminate", SIGABRT, "Pád programu: neošetřená výjimka std::logic_error: Zkouška pádu", "", kNoStepYet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Emptied before each crash, so that exactly one record is found and, after the loop, the
        // one left is that of the "terminate" case.
        std::filesystem::remove_all(DefaultReportFolder());
        const int status = RunCrashingChild(c.mode, video.string());
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const std::vector<TCrashRecord> records = FindCrashRecords(DefaultReportFolder());
        ASSERT_EQ(records.size(), 1u);
        const std::vector<TRadekInfoVyjimky>& rows = records[0].Rows;
        // The sender's process number differs from run to run, so only the start and end of the
        // error are compared. The thread and the place of the crash are left unchecked, as the
        // signal may land anywhere.
        const bool sent = std::string(c.mode) == "kill";  // by any thread, from any process
        if (sent)
            EXPECT_THAT(Row(rows, "Chyba"), AllOf(StartsWith(c.error), ::testing::EndsWith(")")));
        else
            EXPECT_EQ(Row(rows, "Chyba"), c.error);
        if (sent) {
        } else if (c.thread.empty())
            EXPECT_THAT(Row(rows, "Vlákno"), ::testing::Not(HasSubstr("hlavní")));
        else
            EXPECT_THAT(Row(rows, "Vlákno"), HasSubstr(c.thread));
        EXPECT_THAT(Row(rows, "Čas pádu"), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC"));
        EXPECT_EQ(Row(rows, "Verze"), ProgramVersion());
        EXPECT_EQ(Row(rows, "Metoda"), "Rychla");
        EXPECT_EQ(Row(rows, "Krok"), c.step);
        EXPECT_EQ(Row(rows, "Zdroj videa"), "Soubor: " + video.string());
        EXPECT_EQ(Row(rows, "Velikost snímku"), "64 x 48");
        EXPECT_THAT(rows.back().Label, StartsWith("Zásobník"));
        if (c.signal == SIGSEGV && !sent) {
            EXPECT_THAT(Row(rows, "Místo"), StartsWith("poloha_crash_child+0x"));
        }
    }

    // The next start offers the last record as a report, once.
    const std::filesystem::path record = FindCrashRecords(DefaultReportFolder()).at(0).File;
    Start();
    ASSERT_TRUE(WaitForDialog());
    EXPECT_THAT(Dialog().Label1->text().toStdString(), StartsWith("Při předchozím spuštění program neočekávaně skončil."));
    EXPECT_EQ(MemoLines()[0], "Chyba: Pád programu: neošetřená výjimka std::logic_error: Zkouška pádu");
    EXPECT_EQ(Dialog().Waiting(), 0u);
    CloseDialog("spadlo to");
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_THAT(ReadFile(DefaultReportFile()), AllOf(HasSubstr("Chyba: Pád programu: neošetřená výjimka"),
                                                     HasSubstr("Poznámka uživatele: spadlo to\n")));
    CloseProgram();
    // A second start with the record already handled: nothing may be offered.
    Start();
    Pump(100ms);
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Dialog().Waiting(), 0u);
}

// Thirty crashes, one of them with a record of 5 MB: one dialog for all, the
// big one shown by its head, and the report file keeps every record whole.
TEST_F(ErrorReport, SeveralCrashRecordsComeInOneDialogBoundedAndAreKeptWhole) {
    const std::filesystem::path folder = DefaultReportFolder();
    // The records are laid down by hand before Start, which looks for them, so the folder has to
    // be created here.
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> records;
    for (int i = 0; i < 30; ++i) {
        char name[64];
        // The zero-padded seconds make the names sort in the order of i: record 1 is
        // crash-20240101-000001-101.txt and record 29 ends in 000029-129.txt.
        std::snprintf(name, sizeof name, "crash-20240101-0000%02d-%d.txt", i, 100 + i);
        records.push_back(folder / name);
        std::string text = "Chyba: Pád programu: signál 11 SIGSEGV (číslo " + std::to_string(i) + ")\nVerze: 1\n";
        if (i == 1) {
            // Lines are added until the text has 5,000,000 bytes. The closing line after them can
            // reach the report file only if the record was copied to its very end.
            for (int k = 0; text.size() < 5'000'000; ++k) text += "Zásobník " + std::to_string(k) + ": /usr/bin/poloha(+0x1234) [0x5678]\n";
            text += "Zásobník poslední: KONEC-ZAZNAMU\n";
        }
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before the next one and before Start.
        std::ofstream(records.back(), std::ios::binary) << text;
    }
    Start();
    ASSERT_TRUE(WaitForDialog());
    EXPECT_EQ(Dialog().Waiting(), 0u);
    EXPECT_THAT(Dialog().Label1->text().toStdString(),
                StartsWith("Při předchozích spuštěních program 30krát neočekávaně skončil."));
    const std::vector<std::string> lines = MemoLines();
    EXPECT_EQ(lines[0], "Záznam: 1 z 30: crash-20240101-000000-100.txt");
    EXPECT_EQ(lines[1], "Chyba: Pád programu: signál 11 SIGSEGV (číslo 0)");
    EXPECT_THAT(lines, Contains("Záznam: 30 z 30: crash-20240101-000029-129.txt (celý jen v souboru s hlášeními)"));
    EXPECT_THAT(lines, Contains(HasSubstr("Zkráceno: zobrazeno prvních")));
    // Thirty records share less room than twenty heads would take, so the memo is bounded as a
    // whole and not just for each record.
    EXPECT_LT(Dialog().Memo1->toPlainText().size(), 20 * static_cast<int>(kCrashRecordHead));
    CloseDialog();
    const std::string file = ReadFile(DefaultReportFile());
    EXPECT_THAT(file, HasSubstr("Zásobník poslední: KONEC-ZAZNAMU\n"));
    // Record 30 is cut short in the dialog, yet the report file must hold it whole under a heading
    // with its path.
    EXPECT_THAT(file, HasSubstr("--- Celý záznam " + records[29].string() + " ---\nChyba: Pád programu: signál 11 SIGSEGV (číslo 29)\n"));
    for (const auto& r : records) EXPECT_FALSE(std::filesystem::exists(r)) << r;
    EXPECT_GT(file.size(), 5'000'000u);
}

TEST(CrashRecordText, RowsAndLinesWithoutALabel) {
    // The label ends at the first colon, so "Chyba: Pád: signál" gives the value "Pád: signál".
    // The blank line yields no row, and "pokračování", having no label, is joined to the row
    // before it with a space.
    EXPECT_THAT(ParseCrashRecord("Chyba: Pád: signál\nVlákno: 12 \"x\"\n\nZásobník 1: /bin/p(+0x1) [0x2]\npokračování\n"),
                ElementsAre(::testing::FieldsAre("Chyba", "Pád: signál"), ::testing::FieldsAre("Vlákno", "12 \"x\""),
                            ::testing::FieldsAre("Zásobník 1", "/bin/p(+0x1) [0x2] pokračování")));
}

}  // namespace
}  // namespace poloha
