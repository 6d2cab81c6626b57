// Included once by each test program's main: the LeakSanitizer settings of
// the test programs and of the programs they start.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer: one allocation of GLib's that it abandons by design.
//
// GLib keeps the names it interns (quarks) in a table that grows by blocks of
// 2048 and abandons the old block whenever it grows, so that readers need no
// lock. The first block, 16,384 bytes, is allocated by GLib's own constructor
// while the program loads; loading the libav plugin (gstreamer1.0-libav,
// hundreds of elements with their properties) pushes the table past 2048
// names, and that block is reported once per process.
//
// The suppression matches only allocations made while a shared library's
// constructors run as it loads (_dl_init of the dynamic loader). Poloha's
// code never runs there: every allocation it makes, also through GStreamer's
// API, has Poloha's frames on its stack, is not matched, and is reported.
// Those frames are known only with the full unwinder; with the fast one the
// stack of GLib's allocations ends at g_malloc.
namespace {
constexpr char kLeakSuppressions[] = "leak:_dl_init\n";
constexpr char kLeakOptions[] = "fast_unwind_on_malloc=0";
}  // namespace
extern "C" const char* __lsan_default_suppressions() { return kLeakSuppressions; }
extern "C" const char* __lsan_default_options() { return kLeakOptions; }

namespace poloha::test {
// The programs a test starts (poloha, poloha-batch) load GStreamer too; they
// get the same suppression through their environment.
inline void PassLeakSuppressionsOn(const std::string& folder) {
    if (::getenv("LSAN_OPTIONS") != nullptr) return;
    const std::string file = folder + "/lsan-suppressions.txt";
    std::ofstream(file) << kLeakSuppressions;
    ::setenv("LSAN_OPTIONS", ("suppressions=" + file + ":" + kLeakOptions).c_str(), 1);
}
}  // namespace poloha::test
#else
namespace poloha::test {
inline void PassLeakSuppressionsOn(const std::string&) {}
}  // namespace poloha::test
#endif
