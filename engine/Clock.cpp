/*
 * Reads the monotonic clock in whole microseconds and derives milliseconds from it, dropping the
 * remainder, so 1,234,567 ticks give 1,234 ms.
 */
#include "engine/Clock.h"

#include <time.h>

#include "engine/Checked.h"

namespace poloha {

std::int64_t PerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return CheckedAdd<std::int64_t>(CheckedMul<std::int64_t>(ts.tv_sec, 1'000'000), ts.tv_nsec / 1000);
}

std::int64_t GetMilliseconds() {
    return CheckedDiv<std::int64_t>(CheckedMul<std::int64_t>(PerformanceCounter(), 1000), PerformanceFrequency);
}

std::int64_t GetMicroseconds() { return PerformanceCounter(); }

}  // namespace poloha
