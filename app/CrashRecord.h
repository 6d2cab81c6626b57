// Crash records. When the program dies of a fatal signal (in any thread), a
// handler that only formats into fixed buffers and calls write(2) leaves a
// record in the report folder: rows "Label: Value", one per line, the same
// rows a report carries. The next start offers each record as a report.
//
// What the handler knows of the program's state (method, step names, video
// source, frame size) is formatted in advance on the UI thread
// (PublishCrashState); the step that ran comes from the step tracker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/ReportState.h"
#include "app/UExceptions.h"

namespace poloha {

// XdgDataHome()/poloha: the report file and the crash records.
std::filesystem::path DefaultReportFolder();

// Installs, for the whole process, the handler of SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT writing records into folder (created now), an alternate
// signal stack for the calling thread (so that a stack overflow of the UI
// thread is recorded too), and a terminate handler that notes the type and
// text of an exception nobody caught before the program aborts. After the
// record the signal takes its default action (the process ends as before).
void InstallCrashHandler(const std::filesystem::path& folder);

// The state the next crash record describes (UI thread).
void PublishCrashState(const TProgramState& state);

// How much of a record is read to be shown and sent: its first rows, where
// the place and the state are. A record can be huge (a deep stack, a long
// text of an exception); the report file keeps it whole.
inline constexpr std::size_t kCrashRecordHead = 16 * 1024;

// A record left by a crash.
struct TCrashRecord {
    std::filesystem::path File;
    std::vector<TRadekInfoVyjimky> Rows;  // of the record's head
    std::uintmax_t Size = 0;              // the whole record, in bytes
    bool Cut = false;                     // Rows hold only its first kCrashRecordHead bytes
};
// The records in folder ("crash-*.txt"), oldest first; of each only its head
// is read. A record that was cut ends with a row saying so.
std::vector<TCrashRecord> FindCrashRecords(const std::filesystem::path& folder);
// The rows of a record's text; a line without ": " continues the row before.
std::vector<TRadekInfoVyjimky> ParseCrashRecord(std::string_view text);

}  // namespace poloha
