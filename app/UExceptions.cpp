/*
 * Turns collected rows about an error into an entry of a local file and an HTTP POST to a
 * configured server, on a thread of its own. SendReport takes a copy of the rows, appends them to
 * the file, reads the settings, checks the server's name, builds body and request, and sends them
 * directly or through a proxy. The file comes first, so that the later steps can give up and still
 * point to the saved text. One mutex guards the rows, which may grow while a report is under way,
 * and another the state of the thread.
 */
#include "app/UExceptions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/CodePage.h"
#include "engine/Files.h"

namespace poloha {

namespace {

std::filesystem::path HiveOr(const std::filesystem::path& hive) { return hive.empty() ? DefaultHivePath() : hive; }

std::string WithCause(const ERegistryError& e) {
    return e.Cause.empty() ? std::string(e.what()) : std::string(e.what()) + " (" + e.Cause + ")";
}

// Copies a whole crash record after the entry, in pieces: a record can be
// far larger than is worth holding in memory.
void CopyRecord(int fd, const std::filesystem::path& record) {
    const std::string head = "--- Celý záznam " + record.string() + " ---\n";
    // Written before the record is opened, so that even an unreadable one leaves its name in the
    // report.
    WriteAll(fd, head);
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, and O_NOFOLLOW refuses a
    // path whose last part is a symbolic link.
    const int in = ::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        // Noted in the text instead of thrown, so that one unreadable record does not stop the
        // others.
        WriteAll(fd, "(záznam nelze přečíst: " + DescribeIoError(MakeInOutError(errno)) + ")\n\n");
        return;
    }
    char buf[65536];
    bool endsWithLine = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        WriteAll(fd, std::string_view(buf, static_cast<std::size_t>(n)));
        // n is at least 1 here. The last piece decides how the blank line after the record is
        // made: "abc" needs two line feeds, "abc\n" one.
        endsWithLine = buf[n - 1] == '\n';
    }
    ::close(in);
    WriteAll(fd, endsWithLine ? "\n" : "\n\n");
}

// Appends one entry (and the records named) under an exclusive flock, so
// that entries of two program instances never mix. Throws EInOutError.
void AppendToFile(const std::filesystem::path& file, std::string_view entry, const std::vector<TReportRecord>& records) {
    std::error_code ec;
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw MakeInOutError(ec.value());
    // O_APPEND puts each write at the end of the file as it is then, even if another instance has
    // added to it since the open. Mode 0600 applies when the file is created and leaves it to its
    // owner alone.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw MakeInOutError(errno);
    try {
        // A signal can interrupt the wait, which then starts again. No unlock is needed: the lock
        // goes when the descriptor is closed, and O_CLOEXEC keeps programs started by exec from
        // holding it longer.
        while (::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) throw MakeInOutError(errno);
        WriteAll(fd, entry);
        for (const TReportRecord& r : records)
            if (!r.Whole) CopyRecord(fd, r.File);
        // SendReport deletes the record files once this function returns, so the data must be on
        // the disk by then; a failure throws and the records stay.
        if (::fsync(fd) != 0) throw MakeInOutError(errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

}  // namespace

// Values already present are kept, so this can run at every start.
void InitReportSettings(const std::filesystem::path& hive) {
    TRegistry reg(HiveOr(hive));
    reg.OpenKey(kReportKey, true);
    for (const char* name : {"ReportServer", "ReportRecipient", "ReportSender"})
        if (!reg.ValueExists(name)) reg.WriteString(name, "");
    // Filled only when the whole key is absent. SendReport cannot get past its proxy step without
    // ProxyEnable, hence the explicit 0.
    if (!reg.KeyExists(kInternetSettingsKey)) {
        reg.OpenKey(kInternetSettingsKey, true);
        reg.WriteInteger("ProxyEnable", 0);
        reg.WriteString("ProxyServer", "");
    }
    reg.CloseKey();
}

// Opens without creating: a missing key or value gives empty text, which SendReport takes as no
// server being set. Registry errors pass to the caller.
TReportConfig ReadReportConfig(const std::filesystem::path& hive) {
    TReportConfig config;
    TRegistry reg(HiveOr(hive));
    if (!reg.OpenKey(kReportKey, false)) return config;
    const auto read = [&](const char* name) { return reg.ValueExists(name) ? reg.ReadString(name) : std::string(); };
    config.ReportServer = read("ReportServer");
    config.ReportRecipient = read("ReportRecipient");
    config.ReportSender = read("ReportSender");
    return config;
}

namespace {

// Appends a text of the body in ISO-8859-2, form-encoded (see BuildReportBody).
// Runs of plain ASCII are copied whole: a report may carry megabytes.
void AppendFormText(std::string& out, std::string_view utf8) {
    static const char* const kHex = "0123456789ABCDEF";
    // Takes one byte of the converted text. The five characters with a meaning in a form are
    // escaped beside the control bytes: '&' is 0x26, whose halves 2 and 6 give "%26".
    const auto append = [&](unsigned char b) {
        if (b == ' ') {
            out.push_back('+');
        } else if (b < 0x20 || (b >= 0x7F && b < 0xA0) || b == '%' || b == '&' || b == '+' || b == ';' || b == '=') {
            const char hex[3] = {'%', kHex[b >> 4], kHex[b & 15]};
            out.append(hex, 3);
        } else {
            out.push_back(static_cast<char>(b));
        }
    };
    // run is where the plain bytes not yet copied begin, i the place of reading. For "ab c" the
    // loop passes a and b, copies both at the space, adds '+' and sets run to 3; the c goes out
    // after the loop.
    std::size_t run = 0, i = 0;
    while (i < utf8.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b > 0x20 && b < 0x7F && b != '%' && b != '&' && b != '+' && b != ';' && b != '=') {
            ++i;
            continue;
        }
        out.append(utf8, run, i - run);
        if (b < 0x80) {
            append(b);
            ++i;
        } else {
            const std::size_t start = i;
            // Moves i past one whole character, so that the conversion never gets half of a
            // multi-byte sequence.
            NextUtf8(utf8, i);
            for (const char c : Utf8ToLatin2(utf8.substr(start, i - start))) append(static_cast<unsigned char>(c));
        }
        run = i;
    }
    // After a text ending in an encoded character run equals the size, and nothing is added.
    out.append(utf8, run, std::string_view::npos);
}

// Spelled out because isalnum depends on the locale and is undefined for negative char values. The
// underscore is accepted too.
bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The host part of a server text: "name", "1.2.3.4" or "[v6]", and the rest
// (":port" or nothing).
void SplitHostPort(std::string_view server, std::string_view& host, std::string_view& rest) {
    // A bracketed address is cut after its bracket, as its own colons separate no port: "[::1]:80"
    // gives "[::1]" and ":80". Without a closing bracket all of it becomes the host, which
    // ReportServerFault then refuses.
    std::size_t end = server.size();
    if (!server.empty() && server[0] == '[') {
        const std::size_t close = server.find(']');
        end = close == std::string_view::npos ? server.size() : close + 1;
    } else {
        // find gives npos when there is no colon; min turns that into the whole length.
        end = std::min(server.find(':'), server.size());
    }
    host = server.substr(0, end);
    rest = server.substr(end);
}

}  // namespace

// An empty result means the text can be used. The characters of the whole text are tested first,
// so the later tests meet printable ASCII only.
std::string ReportServerFault(std::string_view server) {
    const auto fault = [&](const std::string& why) {
        std::string shown;
        for (const char c : server) {
            const unsigned char b = static_cast<unsigned char>(c);
            // A line feed is shown as \x0A, so that the message stays on one line and the user can
            // see what is wrong.
            if (b < 0x20 || b == 0x7F) {
                static const char* const kHex = "0123456789ABCDEF";
                shown += "\\x";
                shown.push_back(kHex[b >> 4]);
                shown.push_back(kHex[b & 15]);
            } else {
                shown.push_back(c);
            }
        }
        return "Název serveru pro hlášení \"" + shown + "\" (hodnota \"ReportServer\" v klíči " + std::string(kReportKey) +
               ") nelze použít: " + why + ". Zadejte název počítače nebo adresu, případně s dvojtečkou a číslem portu "
               "(například chyby.example.cz nebo 192.0.2.10:8080).";
    };
    std::string_view host, rest;
    SplitHostPort(server, host, rest);
    for (const char c : server) {
        const unsigned char b = static_cast<unsigned char>(c);
        // BuildReportRequest puts this text unescaped into the request line and the Host header,
        // where a space or a line break would change the request's structure.
        if (b <= 0x20 || b == 0x7F) return fault("obsahuje mezeru nebo řídicí znak");
        if (b >= 0x80) return fault("obsahuje znak mimo ASCII (název s diakritikou zadejte v podobě xn--)");
    }
    if (host.empty()) return fault("chybí název počítače");
    if (host[0] == '[') {
        // The size test keeps a lone "[" from making the length wrap below zero. For "[::1]" three
        // characters are taken, "::1"; the copy gives inet_pton its terminated string.
        const std::string inner(host.substr(1, host.size() >= 2 && host.back() == ']' ? host.size() - 2 : 0));
        in6_addr a{};
        if (host.back() != ']' || ::inet_pton(AF_INET6, inner.c_str(), &a) != 1) return fault("neplatná adresa IPv6");
    } else {
        // A lone "." keeps its dot and is refused below as an empty label.
        if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);  // a fully qualified name
        if (host.size() > 253) return fault("název je delší než 253 znaků");
        std::size_t start = 0;
        // The equality lets the loop see an empty last label: "a.." is cut to "a.", whose second
        // label starts at 2, the size, and is refused. After a good last label start is size + 1
        // and the loop ends.
        while (start <= host.size()) {
            std::size_t dot = host.find('.', start);
            if (dot == std::string_view::npos) dot = host.size();
            const std::string_view label = host.substr(start, dot - start);
            if (label.empty() || label.size() > 63) return fault("prázdná nebo příliš dlouhá část názvu mezi tečkami");
            for (const char c : label)
                if (!IsLabelChar(c)) return fault(std::string("nepovolený znak \"") + c + "\"");
            if (label.front() == '-' || label.back() == '-') return fault("část názvu začíná nebo končí pomlčkou");
            start = dot + 1;
        }
    }
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        // What follows a bracketed address need not be a colon, as in "[::1]80". Five digits at
        // most keep value within 99999, so it cannot overflow; 65536 passes here and fails the
        // range test.
        if (rest[0] != ':' || port.empty() || port.size() > 5) return fault("neplatný port");
        int value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return fault("neplatný port");
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return fault("port musí být 1 až 65535");
    }
    return {};
}

// Expects a text that ReportServerFault accepts. "[::1]:8080" gives "::1" and "8080", without the
// brackets, which belong to the notation and not to the address; a name alone gets defaultPort.
void SplitReportServer(std::string_view server, std::string_view defaultPort, std::string& host, std::string& port) {
    std::string_view h, rest;
    SplitHostPort(server, h, rest);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    host = std::string(h);
    port = rest.size() > 1 ? std::string(rest.substr(1)) : std::string(defaultPort);
}

std::string BuildReportBody(const TReportConfig& config, std::string_view appTitle,
                            const std::vector<TRadekInfoVyjimky>& rows) {
    std::string body = "&TO=";
    AppendFormText(body, config.ReportRecipient);
    body += "&SUBJECT=Chyba+aplikace+";
    AppendFormText(body, appTitle);
    body += "&From=";
    AppendFormText(body, config.ReportSender);
    body += "&Dopis=\r\n";
    // Only labels and values are encoded, the separators go in raw. A '&' or a line break within a
    // value therefore cannot pass for a new field or row.
    for (const TRadekInfoVyjimky& row : rows) {
        AppendFormText(body, row.Label);
        body += ":+";
        AppendFormText(body, row.Value);
        body += "\r\n";
    }
    // Without rows this is the LF after "Dopis=", so there is always one to remove.
    body.pop_back();  // the final LF: the body ends with CR
    return body;
}

std::string BuildReportRequest(std::string_view reportServer, bool viaProxy, std::string_view body) {
    // Tested here too, although SendReport has done so, because the name is about to go into the
    // request as it stands.
    if (const std::string fault = ReportServerFault(reportServer); !fault.empty()) throw EPolohaError(fault);
    const std::string server(reportServer);
    // A proxy needs the absolute address to know where to pass the request; the server itself
    // needs only the path.
    std::string r = "POST " + (viaProxy ? "http://" + server : std::string()) + std::string(kReportPath) + " HTTP/1.0\r\n";
    r += "Accept: text/html\r\n";
    r += "Content-Type: text/plain; charset=\"iso-8859-2\"\r\n";
    r += "Content-length: " + std::to_string(body.size()) + "\r\n";
    if (viaProxy) r += "Host: " + server + "\r\n";
    r += "\r\n";
    r += body;
    r += "\r\n";
    return r;
}

void SplitProxyServer(std::string_view proxyServer, std::string& host, std::string& port) {
    const std::size_t colon = proxyServer.find(':');
    if (colon == std::string_view::npos) {
        host = port = std::string(proxyServer);
        return;
    }
    host = std::string(proxyServer.substr(0, colon));
    port = std::string(proxyServer.substr(colon + 1, 255));
}

std::filesystem::path DefaultReportFile() { return XdgDataHome() / "poloha" / "error-reports.txt"; }

std::string ReportFileEntry(std::time_t when, std::string_view appTitle, const std::vector<TRadekInfoVyjimky>& rows) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[64];
    // The offset from UTC tells apart the two equal local hours when summer time ends.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &local);
    std::string entry = "=== " + std::string(stamp) + " === " + std::string(appTitle) + "\n";
    for (const TRadekInfoVyjimky& row : rows) entry += row.Label + ": " + row.Value + "\n";
    entry += "\n";
    return entry;
}

// ---- TErrorReport ----

void TErrorReport::AddRow(std::string label, std::string value) {
    std::lock_guard lock(rowsMutex_);
    rows_.push_back(TRadekInfoVyjimky{std::move(label), std::move(value)});
}

// Returns a copy, so that the caller can use it without the lock.
std::vector<TRadekInfoVyjimky> TErrorReport::Rows() const {
    std::lock_guard lock(rowsMutex_);
    return rows_;
}

// Runs on the caller's thread, which is the worker when TOdeslani started the report, so
// ShowMessage must be fit for that.
void TErrorReport::Tell(const std::string& text) {
    if (ShowMessage) ShowMessage(text);
}

void TErrorReport::SendReport() {
    // Writing and sending work on this copy, so AddRow never waits for the disk or the network.
    const std::vector<TRadekInfoVyjimky> rows = Rows();
    // Removes the rows taken above; rows added meanwhile belong to the next report.
    const auto removeTaken = [&] {
        std::lock_guard lock(rowsMutex_);
        // AddRow appends, so the rows taken are the first ones: with 3 taken and 5 present, the
        // first 3 go. min covers a list that has become shorter meanwhile.
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), rows_.size())));
    };

    // The file first, so that the report survives whatever the network does.
    const std::filesystem::path file = ReportFile.empty() ? DefaultReportFile() : ReportFile;
    bool inFile = true;
    try {
        AppendToFile(file, ReportFileEntry(std::time(nullptr), AppTitle, rows), Records);
        // The file keeps them now.
        for (const TReportRecord& r : Records) {
            std::error_code ec;
            std::filesystem::remove(r.File, ec);
        }
    } catch (const EPolohaError& e) {
        // Sending is still tried after a failed write.
        inFile = false;
        Tell("Hlášení o chybě se nepodařilo zapsat do souboru " + file.string() + ": " + e.what() +
             (Records.empty() ? std::string() : " Záznamy o pádu zůstávají a program je nabídne při příštím spuštění."));
    }
    // Empty after a failed write, so that no later message claims the file holds the report.
    const std::string kept = inFile ? " Informace o chybě jsou uloženy v souboru " + file.string() + "." : std::string();

    TReportConfig config;
    try {
        config = ReadReportConfig(HivePath);
    } catch (const ERegistryError& e) {
        Tell("Hlášení o chybě nebylo odesláno: nastavení hlášení nelze přečíst: " + WithCause(e) + "." + kept);
        removeTaken();
        return;
    }
    if (config.ReportServer.empty()) {
        Tell("Hlášení o chybě nebylo odesláno, protože není nastaven server pro hlášení (hodnota \"ReportServer\" v klíči " +
             std::string(kReportKey) + ")." + kept);
        removeTaken();
        return;
    }
    if (const std::string fault = ReportServerFault(config.ReportServer); !fault.empty()) {
        Tell("Hlášení o chybě nebylo odesláno. " + fault + kept);
        removeTaken();
        return;
    }

    // The proxy settings; a missing key or "ProxyEnable" ends the run here,
    // with the rows kept.
    bool proxyOn = false;
    std::string proxyServer;
    {
        // What is thrown here reaches the worker's catch in TOdeslani::Start and is kept for
        // Error().
        TRegistry reg(HiveOr(HivePath));
        if (!reg.OpenKey(kInternetSettingsKey, false))
            throw FailedToGetData("ProxyEnable", "klíč " + std::string(kInternetSettingsKey) + " neexistuje");
        proxyOn = reg.ReadBool("ProxyEnable");
        if (reg.ValueExists("ProxyServer")) proxyServer = reg.ReadString("ProxyServer");
    }

    const std::string request = BuildReportRequest(config.ReportServer, proxyOn, BuildReportBody(config, AppTitle, rows));
    std::string host, port;
    if (proxyOn) {
        // The connection then goes to the proxy, and the report server is named only in the
        // request.
        SplitProxyServer(proxyServer, host, port);
    } else {
        SplitReportServer(config.ReportServer, DirectPort, host, port);
    }
    TTcpClient client(&SendThread.CancelSignal());
    if (client.Connect(host, port, ConnectTimeout)) {
        // Errors while sending are not reported; no answer is read.
        client.Send(request, SendTimeout);
        client.Close();
    } else if (!SendThread.CancelSignal().Raised()) {
        // Reached only when connecting failed of itself; a cancelled attempt ends without a
        // message.
        Tell(std::string(kConnectFailed));
    }
    removeTaken();
}

// ---- TOdeslani ----

TOdeslani::~TOdeslani() {
    // Cancelling first keeps Join from waiting out the network timeouts. The join cannot be left
    // out: destroying a std::thread that is still joinable ends the program.
    Cancel();
    Join();
}

bool TOdeslani::Start() {
    // Held so that Join cannot look at thread_ while it is being assigned. A worker that finishes
    // at once waits for mutex_ until Start returns.
    std::lock_guard joining(joinMutex_);
    std::lock_guard lock(mutex_);
    if (started_) return false;
    started_ = true;
    thread_ = std::thread([this] {
        try {
            owner_.SendReport();
        } catch (...) {
            // An exception leaving the thread's function would end the program. It is stored
            // before finished_ is set, so whoever sees Finished() true gets the final Error().
            std::lock_guard lock(mutex_);
            error_ = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
    });
    return true;
}

void TOdeslani::Join() {
    // The worker never takes joinMutex_, so holding it while joining is safe.
    std::lock_guard joining(joinMutex_);
    // False before a start and after the first join, so Join may be called at either time and
    // repeated.
    if (thread_.joinable()) thread_.join();
}

bool TOdeslani::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool TOdeslani::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::exception_ptr TOdeslani::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace poloha
