// The error report dialog "Hlášení o chybě" and what brings it up.
//
// An error that escapes a handler and is not one of the program's own
// (EPolohaError and its kinds stay plain message boxes), a failed allocation
// among them, becomes a report: its rows say what happened and where, and
// describe the program (version, method, step, video source, frame size).
// A crash leaves a record (app/CrashRecord.h) that the next start offers,
// saying that it is about an earlier run; several records come in one
// report, each shown by its head, each kept whole in the report file.
// The dialog shows one report at a time, without blocking the handler that
// failed (it is modal for the windows, not a nested event loop); reports that
// come meanwhile wait their turn, and one already reported in this run is not
// offered again. Closing the dialog adds the user's note as a row, keeps the
// report in the report file and sends it on a worker thread of its own.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ReportState.h"
#include "app/UExceptions.h"

namespace poloha {
class TCore;
class TVideoOptions;
}  // namespace poloha

namespace poloha::ui {

class TOsetreniVyjimek : public QDialog {
public:
    static constexpr int ClientWidth = 296, ClientHeight = 126;
    // What "Zpráva" adds to the height: it uncovers Memo1.
    static constexpr int DetailsHeight = 122;
    static constexpr const char* kNoteLabel = "Poznámka uživatele";

    // FormCreate: the application's title, the first report with its idle
    // worker; reports raised before the dialog existed wait in it.
    TOsetreniVyjimek();
    // A report still shown or waiting is kept and sent as if closed; workers
    // still sending give up at once.
    ~TOsetreniVyjimek() override;

    // Controls, named as in the dialog's design.
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Edit1;  // the user's note
    QPushButton* Button2;  // "Zpráva"
    QPushButton* Button1;  // "Zavřít"
    QPlainTextEdit* Memo1;

    // The dialog's height when it was last shown.
    int SavedHeight = ClientHeight;
    const std::string AppTitle;
    // The report shown (its rows) and its worker, created idle.
    std::unique_ptr<TErrorReport> Report;

    void FormShow();
    void Button2Click();
    void FormClose();

    // Offers a report: shown when the dialog is free and the program is up,
    // otherwise after those before it. The crash records it carries are
    // removed once the report file keeps them. Returns false for a report
    // already offered in this run.
    bool Offer(std::vector<TRadekInfoVyjimky> rows, std::vector<TReportRecord> records = {});
    // The program is up: offers the crash records of folder (all of them in
    // one report) and shows the first report waiting.
    void BeginReporting(const std::filesystem::path& crashFolder);
    // Of the records offered together, how many show their rows; the others
    // are named, and the report file keeps them all whole.
    static constexpr std::size_t kRecordsShown = 10;
    std::size_t Waiting() const { return waiting_.size(); }

    // Describes the program for the rows (UI thread); set by the program.
    // Also kept, every half second, where a crash record can take it.
    std::function<TProgramState()> StateProvider;
    void RefreshState();
    TProgramState State() const;

    // Applied to every new report (tests point it at their server and files).
    std::function<void(TErrorReport&)> Configure;
    // True while a closed report's worker still runs.
    bool Sending() const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    struct TWaiting {
        std::vector<TRadekInfoVyjimky> Rows;
        std::vector<TReportRecord> Records;
    };
    void ShowNext();
    void NewReport();
    void Submit();
    std::string ServerHint() const;

    std::deque<TWaiting> waiting_;
    std::set<std::string> offered_;  // what, type and place of every report of this run
    std::vector<TReportRecord> shownRecords_;
    bool showing_ = false;     // a report is in the dialog and not yet kept
    bool reporting_ = false;   // the program is up
    std::vector<std::unique_ptr<TErrorReport>> sending_;
    QTimer* stateTimer_;
    TProgramState published_;
};

// The handlers' common error path, for an error that is not one of the
// program's own: builds the report's rows and offers it.
void ReportUnexpectedError(const std::exception_ptr& error);

// The state of the running program for its reports.
TProgramState DescribeProgram(const TCore& core, const TVideoOptions& video);

}  // namespace poloha::ui
