// Overflow-checked integer arithmetic and the rounding conventions of the engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/Errors.h"

namespace poloha {

template <class T>
inline T CheckedAdd(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

template <class T>
inline T CheckedSub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

template <class T>
inline T CheckedMul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow();
    return r;
}

// Integer division truncating toward zero; division by zero and MIN / -1 are errors.
template <class T>
inline T CheckedDiv(T a, T b) {
    if (b == 0) throw EIntOverflow("Division by zero");
    if constexpr (std::numeric_limits<T>::is_signed) {
        if (a == std::numeric_limits<T>::min() && b == T(-1)) throw EIntOverflow();
    }
    return a / b;
}

// Narrowing that must not lose the value (a range error otherwise).
template <class To, class From>
inline To CheckedNarrow(From v) {
    if (!std::in_range<To>(v)) throw ERangeError();
    return static_cast<To>(v);
}

// Round to nearest with ties to even, into a signed 32-bit integer (range error outside).
inline std::int32_t RoundToInt32(long double v) {
    if (std::isnan(v)) throw EInvalidOp();
    long double r = std::nearbyintl(v);  // the default rounding mode is to nearest, ties to even
    if (r < -2147483648.0L || r > 2147483647.0L) throw ERangeError();
    return static_cast<std::int32_t>(r);
}

// Round to nearest with ties to even, into a signed 64-bit integer (range error outside).
inline std::int64_t RoundToInt64(long double v) {
    if (std::isnan(v)) throw EInvalidOp();
    long double r = std::nearbyintl(v);
    if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) throw ERangeError();
    return static_cast<std::int64_t>(r);
}

// Conversion toward zero into a signed 32-bit integer (range error outside).
inline std::int32_t TruncToInt32(long double v) {
    if (std::isnan(v)) throw EInvalidOp();
    long double r = std::truncl(v);
    if (r < -2147483648.0L || r > 2147483647.0L) throw ERangeError();
    return static_cast<std::int32_t>(r);
}

}  // namespace poloha
