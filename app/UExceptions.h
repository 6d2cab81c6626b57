// The error report, without its dialog: the information lines of an
// unexpected error, written to the report file and sent as a short message to
// the mail gateway of a report server over HTTP, directly or through the proxy
// of the user's Internet settings, from a worker thread of its own.
//
// Settings (strings under kReportKey, written empty by InitReportSettings so
// that the user can find and fill them):
//   "ReportServer"     host name or address of the report server, with an
//                      optional ":port" (default 80); empty: reports are only
//                      written to the report file. Anything else (blanks,
//                      control characters, a bad port) is refused before
//                      anything is sent.
//   "ReportRecipient"  mail address that receives the report
//   "ReportSender"     mail address given as the report's sender
// Proxy (kInternetSettingsKey): "ProxyEnable" DWORD (non-zero: on) and
// "ProxyServer" string "host:port".
// Report file: XdgDataHome()/poloha/error-reports.txt, UTF-8, one entry per
// report with its time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "platform/TcpClient.h"

namespace poloha {

inline constexpr std::string_view kReportKey = "\\Software\\Brennhald\\Detekce polohy Velmira\\ErrorReport";
inline constexpr std::string_view kInternetSettingsKey =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::string_view kReportPath = "/cgi-bin/pl/mailer.new.cgi";
inline constexpr std::string_view kConnectFailed = "Nepodařilo se připojit k serveru";

// One information line, shown and sent as Label + ": " + Value (UTF-8).
struct TRadekInfoVyjimky {
    std::string Label;
    std::string Value;
};

// A crash record a report carries. The report file gets the record whole
// where the report shows only its head (Whole false); once the report file
// keeps the report, the record is removed.
struct TReportRecord {
    std::filesystem::path File;
    bool Whole = true;
};

struct TReportConfig {
    std::string ReportServer;
    std::string ReportRecipient;
    std::string ReportSender;
};

// Writes the report settings that are missing (empty), and, when the user
// has no Internet settings key at all, creates it with the proxy off
// ("ProxyEnable" 0, "ProxyServer" ""), as a fresh system has it. The program
// calls it once at start. Throws ERegistryError.
void InitReportSettings(const std::filesystem::path& hive = {});
// The report settings; a missing value reads as empty. Throws ERegistryError
// for a value of the wrong type or a store that cannot be read.
TReportConfig ReadReportConfig(const std::filesystem::path& hive = {});

// Why a "ReportServer" text cannot be used (Czech, for the user); empty when
// it can. Accepted: a host name (letters, digits, "-" and "_" in labels
// separated by "."), an IPv4 address, or an IPv6 address in brackets, each
// with an optional ":" and a port 1..65535.
std::string ReportServerFault(std::string_view reportServer);
// The host and the port of a direct connection to the report server (the port
// is defaultPort when the text names none; brackets of an IPv6 address go).
void SplitReportServer(std::string_view reportServer, std::string_view defaultPort, std::string& host,
                       std::string& port);

// The request body in ISO-8859-2: "&TO=" recipient "&SUBJECT=Chyba aplikace "
// title "&From=" sender "&Dopis=" CR LF, then Label ": " Value CR LF per row;
// the last character (the final LF) removed and every blank turned into "+".
// The texts (recipient, title, sender, labels and values) are form-encoded:
// "%", "&", "+", ";", "=" and the control characters (below 0x20, 0x7F,
// 0x80..0x9F) become "%" and two upper-case hex digits, so that no text can
// start a field of its own or a header line of the mail; their other bytes,
// Czech letters included, are sent as they are. A character that ISO-8859-2
// lacks becomes "?".
std::string BuildReportBody(const TReportConfig& config, std::string_view appTitle,
                            const std::vector<TRadekInfoVyjimky>& rows);
// The whole request for a body: through a proxy the request line carries
// "http://" + server before the path, and a Host line follows "Content-length".
// Throws EPolohaError (with ReportServerFault's text) for a server name that
// cannot be used, so that no such request is ever built.
std::string BuildReportRequest(std::string_view reportServer, bool viaProxy, std::string_view body);
// The proxy's host and port from "ProxyServer": the text before the first
// ":" and at most 255 characters after it; without ":" the whole text is both.
void SplitProxyServer(std::string_view proxyServer, std::string& host, std::string& port);

// XdgDataHome()/poloha/error-reports.txt
std::filesystem::path DefaultReportFile();
// One entry of the report file: a line with the time (local, with its UTC
// offset) and the title, the rows, and an empty line.
std::string ReportFileEntry(std::time_t when, std::string_view appTitle, const std::vector<TRadekInfoVyjimky>& rows);

class TErrorReport;

// The worker that sends one report: created idle with its owner, started at
// most once, runs SendReport of its owner and ends. Its destructor cancels a
// send in progress and joins, so it never outlives the owner.
class TOdeslani {
public:
    explicit TOdeslani(TErrorReport& owner) : owner_(owner) {}
    ~TOdeslani();
    TOdeslani(const TOdeslani&) = delete;
    TOdeslani& operator=(const TOdeslani&) = delete;

    // False when it was started before.
    bool Start();
    // Waits for the run to end (nothing when it was never started).
    void Join();
    // Makes a connect or send in progress give up at once.
    void Cancel() { cancel_.Raise(); }
    bool Started() const;
    // True once a started run has ended (Join then returns at once).
    bool Finished() const;
    // The error that ended the run (a registry error), after Join; null when
    // the run ended normally.
    std::exception_ptr Error() const;
    const TCancelSignal& CancelSignal() const { return cancel_; }

private:
    TErrorReport& owner_;
    TCancelSignal cancel_;
    std::mutex joinMutex_;        // held by Start and Join: guards thread_
    mutable std::mutex mutex_;    // guards started_, finished_ and error_
    std::thread thread_;
    bool started_ = false;
    bool finished_ = false;
    std::exception_ptr error_;
};

class TErrorReport {
public:
    explicit TErrorReport(std::string appTitle) : AppTitle(std::move(appTitle)) {}
    // Cancels and joins the worker (it is the last member).
    ~TErrorReport() = default;

    // The rows of the current report. Any thread; the worker sends the rows
    // present when SendReport begins and removes exactly those.
    void AddRow(std::string label, std::string value);
    std::vector<TRadekInfoVyjimky> Rows() const;

    // Runs on SendThread: appends the rows to the report file (with the
    // records that are not Whole copied in full, then removes every record
    // once the file keeps it), reads the report settings and the proxy
    // settings, connects, sends the request without reading an answer, and
    // removes the rows it took, sent or not.
    // Tells the user through ShowMessage when no server is set, when the
    // server name cannot be used (nothing is sent), when the connection fails
    // (kConnectFailed) or when the file cannot be written.
    // A missing Internet settings key or "ProxyEnable" value (or a value of
    // the wrong type there) ends it with ERegistryError: nothing is sent and
    // the rows stay.
    void SendReport();

    // The application's title, taken when the dialog is created.
    const std::string AppTitle;
    // Empty: DefaultHivePath() and DefaultReportFile().
    std::filesystem::path HivePath;
    std::filesystem::path ReportFile;
    // The port of a direct connection when "ReportServer" names none.
    std::string DirectPort = "80";
    // The crash records of this report; set before SendThread starts.
    std::vector<TReportRecord> Records;
    std::chrono::milliseconds ConnectTimeout{10'000};
    std::chrono::milliseconds SendTimeout{10'000};
    // Called on the worker thread with a text for the user; must return at
    // once (the dialog posts it to the user-interface thread).
    std::function<void(const std::string&)> ShowMessage;

private:
    void Tell(const std::string& text);

    mutable std::mutex rowsMutex_;
    std::vector<TRadekInfoVyjimky> rows_;

public:
    // Declared last, so that it is destroyed (joined) before everything it uses.
    TOdeslani SendThread{*this};
};

}  // namespace poloha
