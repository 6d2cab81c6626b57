#include "app/UExceptions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/CodePage.h"

namespace poloha {

namespace {

std::filesystem::path HiveOr(const std::filesystem::path& hive) { return hive.empty() ? DefaultHivePath() : hive; }

std::string WithCause(const ERegistryError& e) {
    return e.Cause.empty() ? std::string(e.what()) : std::string(e.what()) + " (" + e.Cause + ")";
}

// Appends one entry under an exclusive flock, so that entries of two program
// instances never mix. Throws EInOutError.
void AppendToFile(const std::filesystem::path& file, std::string_view entry) {
    std::error_code ec;
    if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw MakeInOutError(ec.value());
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw MakeInOutError(errno);
    const auto fail = [&](int e) {
        ::close(fd);
        throw MakeInOutError(e);
    };
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) fail(errno);
    std::size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    ::close(fd);
}

}  // namespace

void InitReportSettings(const std::filesystem::path& hive) {
    TRegistry reg(HiveOr(hive));
    reg.OpenKey(kReportKey, true);
    for (const char* name : {"ReportServer", "ReportRecipient", "ReportSender"})
        if (!reg.ValueExists(name)) reg.WriteString(name, "");
    if (!reg.KeyExists(kInternetSettingsKey)) {
        reg.OpenKey(kInternetSettingsKey, true);
        reg.WriteInteger("ProxyEnable", 0);
        reg.WriteString("ProxyServer", "");
    }
    reg.CloseKey();
}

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

std::string BuildReportBody(const TReportConfig& config, std::string_view appTitle,
                            const std::vector<TRadekInfoVyjimky>& rows) {
    std::string text = "&TO=" + config.ReportRecipient + "&SUBJECT=Chyba aplikace " + std::string(appTitle) +
                       "&From=" + config.ReportSender + "&Dopis=" + "\r\n";
    for (const TRadekInfoVyjimky& row : rows) text += row.Label + ": " + row.Value + "\r\n";
    text.pop_back();  // the final LF: the body ends with CR
    std::string bytes = Utf8ToLatin2(text);
    std::replace(bytes.begin(), bytes.end(), ' ', '+');
    return bytes;
}

std::string BuildReportRequest(std::string_view reportServer, bool viaProxy, std::string_view body) {
    const std::string server = Utf8ToLatin2(reportServer);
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

std::vector<TRadekInfoVyjimky> TErrorReport::Rows() const {
    std::lock_guard lock(rowsMutex_);
    return rows_;
}

void TErrorReport::Tell(const std::string& text) {
    if (ShowMessage) ShowMessage(text);
}

void TErrorReport::SendReport() {
    const std::vector<TRadekInfoVyjimky> rows = Rows();
    // Removes the rows taken above; rows added meanwhile belong to the next report.
    const auto removeTaken = [&] {
        std::lock_guard lock(rowsMutex_);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), rows_.size())));
    };

    // The file first, so that the report survives whatever the network does.
    const std::filesystem::path file = ReportFile.empty() ? DefaultReportFile() : ReportFile;
    bool inFile = true;
    try {
        AppendToFile(file, ReportFileEntry(std::time(nullptr), AppTitle, rows));
    } catch (const EPolohaError& e) {
        inFile = false;
        Tell("Hlášení o chybě se nepodařilo zapsat do souboru " + file.string() + ": " + e.what());
    }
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

    // The proxy settings; a missing key or "ProxyEnable" ends the run here,
    // with the rows kept.
    bool proxyOn = false;
    std::string proxyServer;
    {
        TRegistry reg(HiveOr(HivePath));
        if (!reg.OpenKey(kInternetSettingsKey, false))
            throw FailedToGetData("ProxyEnable", "klíč " + std::string(kInternetSettingsKey) + " neexistuje");
        proxyOn = reg.ReadBool("ProxyEnable");
        if (reg.ValueExists("ProxyServer")) proxyServer = reg.ReadString("ProxyServer");
    }

    const std::string request = BuildReportRequest(config.ReportServer, proxyOn, BuildReportBody(config, AppTitle, rows));
    std::string host, port;
    if (proxyOn) {
        SplitProxyServer(proxyServer, host, port);
    } else {
        host = config.ReportServer;
        port = DirectPort;
    }
    TTcpClient client(&SendThread.CancelSignal());
    if (client.Connect(host, port, ConnectTimeout)) {
        // Errors while sending are not reported; no answer is read.
        client.Send(request, SendTimeout);
        client.Close();
    } else if (!SendThread.CancelSignal().Raised()) {
        Tell(std::string(kConnectFailed));
    }
    removeTaken();
}

// ---- TOdeslani ----

TOdeslani::~TOdeslani() {
    Cancel();
    Join();
}

bool TOdeslani::Start() {
    std::lock_guard joining(joinMutex_);
    std::lock_guard lock(mutex_);
    if (started_) return false;
    started_ = true;
    thread_ = std::thread([this] {
        try {
            owner_.SendReport();
        } catch (...) {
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
