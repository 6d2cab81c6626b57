/*
 * Leaves a text record when the program crashes and reads such records back on a later start. In
 * normal running the state is formatted into one of two static slots, whose index is then
 * published. On a fatal signal the handler joins that slot with the last step and the signal's
 * details, writes the file, adds the stack and lets the signal end the process. An uncaught
 * exception first passes the terminate handler, which keeps its text for the record written at the
 * abort. InstallCrashHandler has to run first, as it fills the buffers the handler relies on.
 */
#include "app/CrashRecord.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "app/Version.h"
#include "engine/Files.h"
#include "platform/Registry.h"

extern "C" {
// The executable's first and last code bytes (GNU linker): a fault inside it
// is given as an offset that the build's symbols resolve.
extern const char __executable_start;
extern const char __etext;
}

namespace poloha {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kRowsBytes = 4096;
// Steps beyond this many have no prepared text. WriteRecord gives only their number, so step 70 is
// shown as "70".
constexpr int kMaxSteps = 64;
constexpr std::size_t kStepBytes = 160;
constexpr int kMaxFrames = 48;

// One published picture of the state: the rows before and after "Krok" and
// the values of "Krok" for every step of the method.
struct TCrashSlot {
    char Head[kRowsBytes];
    char Tail[kRowsBytes];
    // Compared with the method in the step tracker, so that a step of another method is not given
    // a name from this slot.
    int MethodIndex;
    int StepCount;
    char Steps[kMaxSteps][kStepBytes];
};

// Two slots: the UI thread fills the one the handler is not told about, then
// publishes it.
TCrashSlot gSlots[2];
// -1 until the first PublishCrashState; a record written before that carries the version in place
// of the state rows.
std::atomic<int> gPublished{-1};
// Guards publishers against each other only. The handler must not take it, because the interrupted
// thread may be holding it.
std::mutex gPublishMutex;

char gFolder[PATH_MAX];
char gProgramName[64];
char gTerminateText[1024];
// Set after gTerminateText is complete, so WriteRecord reads the text only when it is whole.
std::atomic<bool> gTerminateNoted{false};
std::atomic<int> gCrashing{0};
std::terminate_handler gPreviousTerminate = nullptr;
alignas(16) char gAltStack[64 * 1024];
// The signal handler uses these atomics. One built on a lock could hang there if the interrupted
// thread held that lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Copies at most size - 1 bytes and a terminating zero, never cutting a UTF-8
// sequence in two.
void CopyText(char* to, std::size_t size, std::string_view from) {
    // The size must be at least 1, or the subtraction wraps. When the text is cut, from[n] is the
    // first byte left out, and stepping back while it is a continuation byte drops the whole
    // character. "má" is the bytes 6D C3 A1; with a size of 3, n goes from 2 to 1 and only "m" is
    // kept.
    std::size_t n = std::min(from.size(), size - 1);
    if (n < from.size())
        while (n > 0 && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// A start past the last row gives an empty text, which PublishCrashState relies on when there is
// no "Krok" row.
std::string RowsText(const std::vector<TRadekInfoVyjimky>& rows, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < rows.size(); ++i) text += rows[i].Label + ": " + rows[i].Value + "\n";
    return text;
}

// ---- What the handler uses: fixed buffers, write(2), nothing that allocates ----

class TWriter {
public:
    explicit TWriter(int fd) : fd_(fd) {}
    TWriter& Text(const char* s) {
        while (*s != '\0') Put(*s++);
        return *this;
    }
    // Digits come out lowest first, are padded with zeros and then written backwards: 7 with width
    // 2 gives "07". The width must not exceed the 24 places of the buffer.
    TWriter& Dec(std::uint64_t v, int width = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n < width) digits[n++] = '0';
        while (n > 0) Put(digits[--n]);
        return *this;
    }
    TWriter& Hex(std::uintptr_t v) {
        Text("0x");
        char digits[2 * sizeof v];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        while (n > 0) Put(digits[--n]);
        return *this;
    }
    // write may take only part of the bytes, so the loop goes on from where it stopped and repeats
    // a call broken by a signal. After another failure the rest is dropped, so a full disk cannot
    // keep the handler looping. No destructor does this: the owner must call it before the
    // descriptor is closed.
    void Flush() {
        std::size_t done = 0;
        while (done < len_) {
            const ssize_t n = ::write(fd_, buf_ + done, len_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        len_ = 0;
    }

private:
    void Put(char c) {
        if (len_ == sizeof buf_) Flush();
        buf_[len_++] = c;
    }
    int fd_;
    char buf_[512];
    std::size_t len_ = 0;
};

// A path in a fixed buffer.
class TPath {
public:
    // Text that does not fit is cut without notice, but the buffer stays terminated. Its size
    // leaves 64 bytes beyond PATH_MAX for the file name after the folder.
    TPath& Text(const char* s) {
        while (*s != '\0' && len_ + 1 < sizeof buf_) buf_[len_++] = *s++;
        buf_[len_] = '\0';
        return *this;
    }
    TPath& Dec(std::uint64_t v, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n < width) digits[n++] = '0';
        char s[2] = {0, 0};
        while (n > 0) {
            s[0] = digits[--n];
            Text(s);
        }
        return *this;
    }
    const char* Get() const { return buf_; }

private:
    char buf_[PATH_MAX + 64] = {};
    std::size_t len_ = 0;
};

// Civil date and time (UTC) of seconds since 1970.
struct TCivil {
    std::int64_t Year;
    unsigned Month, Day, Hour, Minute, Second;
};
// Uses integer arithmetic only, so it is fit for a signal handler. Years are counted from 1 March,
// which puts the leap day at the end of the year.
TCivil ToCivil(std::int64_t seconds) {
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a correction: -1 second becomes day
    // -1 with 86399 seconds, that is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves the day count to start at 1 March of year 0 and splits it into 400-year eras of 146097
    // days. For day 0, z is 719468, era is 4 and doe is 135080; this leads to yoe 369 and doy 306.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 306 gives mp 10, so d is 1 and m is 1, January.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1: 369 + 4 * 400
    // + 1 = 1970.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d, static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "?";
    }
}

const char* SignalMeaning(int sig) {
    switch (sig) {
        case SIGSEGV: return "neplatný přístup do paměti";
        case SIGBUS: return "chyba sběrnice";
        case SIGFPE: return "aritmetická chyba";
        case SIGILL: return "neplatná instrukce";
        case SIGABRT: return "program byl přerušen";
        default: return "?";
    }
}

// Returns 0 when the address is not known, and WriteRecord then leaves out the row with the place.
std::uintptr_t InstructionAddress(void* context) {
    if (context == nullptr) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Writes under a ".part" name and renames once the main rows are on disk. FindCrashRecords takes
// only names ending in ".txt", so it does not pick up a record broken off earlier. The rows about
// the error and the state come first and the stack last, because walking a damaged stack may
// itself fail.
void WriteRecord(int sig, const siginfo_t* info, void* context) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const TCivil t = ToCivil(now.tv_sec);
    const auto pid = static_cast<std::uint64_t>(::getpid());

    ::mkdir(gFolder, 0700);
    TPath final;
    final.Text(gFolder).Text("/crash-").Dec(static_cast<std::uint64_t>(t.Year), 4).Dec(t.Month, 2).Dec(t.Day, 2);
    final.Text("-").Dec(t.Hour, 2).Dec(t.Minute, 2).Dec(t.Second, 2).Text("-").Dec(pid, 1).Text(".txt");
    TPath part;
    part.Text(final.Get()).Text(".part");
    const int fd = ::open(part.Get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    TWriter w(fd);

    // An abort is raised on purpose, so it has no fault address or faulting instruction to report.
    const bool fault = sig != SIGABRT;
    if (gTerminateNoted.load()) {
        w.Text("Chyba: Pád programu: neošetřená výjimka ").Text(gTerminateText).Text("\n");
    } else {
        w.Text("Chyba: Pád programu: signál ").Dec(static_cast<unsigned>(sig)).Text(" ").Text(SignalName(sig));
        w.Text(" (").Text(SignalMeaning(sig));
        // A signal sent by another process (kill) carries its sender, not a fault address.
        if (info != nullptr && info->si_code <= 0)
            w.Text(", poslal proces ").Dec(static_cast<std::uint64_t>(info->si_pid), 1);
        else if (fault && info != nullptr)
            w.Text(", adresa ").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        w.Text(")\n");
    }
    if (const std::uintptr_t ip = fault ? InstructionAddress(context) : 0; ip != 0) {
        w.Text("Místo: ");
        // Subtracting the start makes the offset independent of where the program was loaded: with
        // a start of 0x5000, address 0x5a10 is written as "+0xa10".
        const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
        const auto end = reinterpret_cast<std::uintptr_t>(&__etext);
        if (ip >= start && ip < end)
            w.Text(gProgramName).Text("+").Hex(ip - start);
        else
            w.Hex(ip);
        w.Text("\n");
    }
    const auto tid = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    char threadName[17] = {};
    ::prctl(PR_GET_NAME, threadName, 0, 0, 0);
    w.Text("Vlákno: ").Dec(tid).Text(" \"").Text(threadName).Text("\"");
    // On Linux the main thread's id equals the process id.
    w.Text(tid == pid ? " (hlavní vlákno s okny)\n" : "\n");
    w.Text("Čas pádu: ").Dec(static_cast<std::uint64_t>(t.Year), 4).Text("-").Dec(t.Month, 2).Text("-").Dec(t.Day, 2);
    w.Text(" ").Dec(t.Hour, 2).Text(":").Dec(t.Minute, 2).Text(":").Dec(t.Second, 2).Text(" UTC\n");

    // Read once, so that all rows come from the same slot even if another is published meanwhile.
    const int published = gPublished.load();
    if (published < 0) {
        w.Text("Verze: ").Text(ProgramVersion()).Text("\n");
    } else {
        const TCrashSlot& slot = gSlots[published];
        w.Text(slot.Head).Text("Krok: ");
        const TLastStep last = LastStep();
        if (last.Step < 0 || last.Method < 0 || last.Method != slot.MethodIndex)
            w.Text(kNoStepYet);
        else if (last.Step < slot.StepCount)
            w.Text(slot.Steps[last.Step]);
        else
            w.Dec(static_cast<unsigned>(last.Step));
        w.Text("\n").Text(slot.Tail);
    }
    w.Flush();
    ::fsync(fd);
    // The record is whole from here on, even if the stack below cannot be read.
    ::rename(part.Get(), final.Get());

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 1; i < count; ++i) {  // 0 is this function
        w.Text("Zásobník ").Dec(static_cast<unsigned>(i)).Text(": ");
        // backtrace_symbols_fd writes straight to the descriptor, so the buffered label must go
        // out first to stand before its frame. The descriptor still leads to the same file after
        // the rename.
        w.Flush();
        ::backtrace_symbols_fd(&frames[i], 1, fd);
    }
    ::fsync(fd);
    ::close(fd);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    // Only the first thread to get here sees 0 and goes on, so two crashing threads do not mix
    // their records.
    if (gCrashing.exchange(1) != 0) {
        // Another thread writes the record and then ends the process.
        for (;;) ::pause();
    }
    const int savedErrno = errno;
    // Reading the stack takes the loader's lock: should that hang, the
    // alarm still ends the process.
    ::alarm(10);
    WriteRecord(sig, info, context);
    struct sigaction dfl {};
    // Without the default action the raised signal would come back to this handler, find gCrashing
    // set and wait in pause until the alarm.
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    ::raise(sig);  // delivered when this handler returns
}

// Only notes the exception. The record itself is written by OnFatalSignal when the abort raises
// SIGABRT. With no current exception the flag stays unset and the record names the signal instead.
// Describing the error may throw as well; that is swallowed so that the abort still follows.
[[noreturn]] void OnTerminate() {
    if (std::exception_ptr error = std::current_exception()) {
        try {
            const TErrorText text = DescribeError(error);
            CopyText(gTerminateText, sizeof gTerminateText, text.Type + ": " + text.What);
            gTerminateNoted.store(true);
        } catch (...) {
        }
    }
    if (gPreviousTerminate != nullptr) gPreviousTerminate();  // says it on standard error, then aborts
    std::abort();
}

}  // namespace

std::filesystem::path DefaultReportFolder() { return DefaultReportFile().parent_path(); }

void InstallCrashHandler(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Copied into static buffers now, since the handler must not allocate to build these strings.
    CopyText(gFolder, sizeof gFolder, folder.string());
    CopyText(gProgramName, sizeof gProgramName, program_invocation_short_name);
    // The first backtrace loads the unwinder, which allocates; later ones do not.
    void* frames[2];
    ::backtrace(frames, 2);

    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    ::sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // While one record is written, a second fault ends the process at once.
    ::sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) ::sigaddset(&action.sa_mask, sig);
    for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);

    const std::terminate_handler previous = std::set_terminate(&OnTerminate);
    // On a second call the previous handler is OnTerminate itself; keeping it would make
    // OnTerminate call itself without end.
    if (previous != &OnTerminate) gPreviousTerminate = previous;
}

void PublishCrashState(const TProgramState& state) {
    std::lock_guard lock(gPublishMutex);
    // Takes the slot that is not published: -1 leads to 0, then 1, then 0 again.
    const int next = gPublished.load() == 0 ? 1 : 0;
    TCrashSlot& slot = gSlots[next];
    // The value of "Krok" made here is thrown away. The step is known only at the crash, so the
    // rows around it are kept apart and WriteRecord puts the step between them.
    const std::vector<TRadekInfoVyjimky> rows = StateRows(state, {});
    std::size_t krok = 0;
    while (krok < rows.size() && rows[krok].Label != "Krok") ++krok;
    CopyText(slot.Head, sizeof slot.Head, RowsText(rows, 0, krok));
    CopyText(slot.Tail, sizeof slot.Tail, RowsText(rows, krok + 1, rows.size()));
    slot.MethodIndex = state.MethodIndex;
    slot.StepCount = std::min(kMaxSteps, static_cast<int>(state.Steps.size()));
    // Each step is formatted as if it had been the last to run, so the handler only has to pick
    // the text by index.
    for (int i = 0; i < slot.StepCount; ++i)
        CopyText(slot.Steps[i], kStepBytes, StepRowValue(state, {state.MethodIndex, i}));
    // Stored last, after the slot is filled.
    gPublished.store(next);
}

std::vector<TRadekInfoVyjimky> ParseCrashRecord(std::string_view text) {
    std::vector<TRadekInfoVyjimky> rows;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty()) continue;
        // Only the first separator counts: "Chyba: Pád programu: signál 11" gives the label
        // "Chyba" and keeps the second colon in the value. A later line of an exception text that
        // holds ": " starts a row of its own.
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) {
            if (rows.empty())
                rows.push_back({"Záznam", std::string(line)});
            else
                rows.back().Value += " " + std::string(line);
            continue;
        }
        rows.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))});
    }
    return rows;
}

std::vector<TCrashRecord> FindCrashRecords(const std::filesystem::path& folder) {
    std::vector<TCrashRecord> records;
    std::error_code ec;
    // Errors go to ec instead of being thrown, so a missing folder gives an empty list and a
    // failed step ends the search with what was found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("crash-") || !name.ends_with(".txt")) continue;
        TCrashRecord record{it->path(), {}, 0, false};
        std::string head;
        try {
            if (!ReadRegularFileHead(record.File, kCrashRecordHead, head, &record.Size)) continue;
        } catch (const EInOutError&) {
            continue;  // not a record of ours (a folder, a pipe): left alone
        }
        record.Cut = record.Size > head.size();
        // The head ends with the last whole line it holds.
        if (record.Cut && head.rfind('\n') != std::string::npos) head.erase(head.rfind('\n') + 1);
        record.Rows = ParseCrashRecord(head);
        if (record.Cut)
            record.Rows.push_back({"Zkráceno", "zobrazeno prvních " + std::to_string(head.size()) + " z " +
                                                   std::to_string(record.Size) +
                                                   " bajtů záznamu; celý záznam se zapíše do souboru s hlášeními"});
        records.push_back(std::move(record));
    }
    // Names hold the UTC time from year to second, padded with zeros, so ordering by name orders
    // by time. Within one second the process id decides, compared as text.
    std::sort(records.begin(), records.end(),
              [](const TCrashRecord& a, const TCrashRecord& b) { return a.File.filename() < b.File.filename(); });
    return records;
}

}  // namespace poloha
