// The millisecond clock of the step timing, from the monotonic clock.
#pragma once

#include <cstdint>

namespace poloha {

// Counter ticks and their frequency (ticks per second). A microsecond counter
// keeps c x 1000 far inside 64 bits for centuries of uptime.
std::int64_t PerformanceCounter();
constexpr std::int64_t PerformanceFrequency = 1'000'000;

// c x 1000 div f in checked 64-bit arithmetic. The result is 64-bit, so that
// the clock does not run out after 24.9 days of uptime.
std::int64_t GetMilliseconds();

// Finer reading for the headless runner's timings.
std::int64_t GetMicroseconds();

}  // namespace poloha
