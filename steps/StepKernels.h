// Small helpers shared by the step bodies of the acquisition, filter and
// locator groups: the choice between fast and reference paths, and the error
// for a property outside the range in which a step can work.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/Catalogue.h"
#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "engine/Values.h"

namespace poloha::steps {

// True when a loop whose indices were all checked up front may run unchecked.
inline bool TakeFastPath(bool indicesInsideBuffer) {
    return indicesInsideBuffer && !ForceReferencePaths.load(std::memory_order_relaxed);
}

// Some fast paths have a second kernel in 256-bit vectors (AVX2), chosen
// when the processor has them; both give the same bytes. Tests clear this to
// run the 128-bit kernels on a processor that has both.
inline std::atomic<bool> AllowWideVectors{true};

inline bool WideVectors() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has && AllowWideVectors.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// True when rows y0..y1 and columns x0..x1 (both included) lie inside the image
// buffer, or when either range is empty. Bodies skip their loops altogether
// when a range is empty: a loop over rows with no columns touches nothing, and
// a frame size of 2^31 - 1 must not cost two billion empty rounds.
inline bool RangeInsideBuffer(std::int64_t y0, std::int64_t y1, std::int64_t x0, std::int64_t x1) {
    if (y1 < y0 || x1 < x0) return true;
    return y0 >= 0 && x0 >= 0 && y1 < TScanImage::MaxHeight && x1 < TScanImage::MaxWidth;
}

// Ends the body with an error that names the property (by its catalogue
// name) and the offending value; the frame run puts the step in front:
//   Krok 2 "Kontrastní přechody": Vlastnost "Rozmach" má hodnotu -3, musí být alespoň 0.
[[noreturn]] inline void ThrowPropertyError(TDetekce& ctx, int property, const std::string& value,
                                            const std::string& requirement) {
    const TStepDef& def = CurrentDefOf(ctx);
    const std::string name = property >= 0 && property < static_cast<int>(def.Properties.size())
                                 ? def.Properties[static_cast<std::size_t>(property)].Name
                                 : std::to_string(property);
    throw EPropertyError("Vlastnost \"" + name + "\" má hodnotu " + value + ", " + requirement + ".");
}

// |a - b| of two grey values; written as larger minus smaller, which
// vectorises to three byte operations (pmaxub, pminub, psubb).
inline std::uint8_t AbsDiff(std::uint8_t a, std::uint8_t b) {
    const std::uint8_t larger = a > b ? a : b, smaller = a > b ? b : a;
    return static_cast<std::uint8_t>(larger - smaller);
}

}  // namespace poloha::steps
