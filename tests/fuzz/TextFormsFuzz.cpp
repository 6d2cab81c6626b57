// Fuzz target for every number, colour and boolean form the method file
// accepts. Any text either converts or fails with the conversion error (no
// other exception, no crash), and:
//   - an integer that reads writes back (decimal and "$" hexadecimal) to the
//     same number, and a decimal text reads as the C library reads it;
//   - a real that reads writes a text that reads back to that text;
//   - a boolean is a number's truth or "True" / "False";
//   - a colour that reads writes back to the same colour.
// The first bytes also give raw integers, reals and colours whose written
// forms must read back.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Errors.h"
#include "engine/TextForms.h"

using namespace poloha;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

template <class F>
auto Converted(F read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

bool IsDecimal(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    s.remove_prefix(first);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s.empty() || s.size() > 30) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void CheckInteger(std::int32_t v) {
    Check(StrToInt(IntToStr(v)) == v);
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", static_cast<std::uint32_t>(v));
    Check(StrToInt(hex) == v);
}

void CheckReal(double v) {
    const std::string text = FloatToStr(v);
    const double back = StrToFloat(text);
    Check(FloatToStr(back) == text);
    if (std::isfinite(v) && v != 0) Check(std::fabs(back - v) <= std::fabs(v) * 1e-14);
}

void CheckColor(std::uint32_t c) { Check(StringToColor(ColorToString(c)) == c); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::optional<std::int32_t> i = Converted([&] { return StrToInt(text); });
    Check(i == TryStrToInt(text));
    if (i) CheckInteger(*i);
    if (IsDecimal(text)) {
        const std::string copy(text);
        errno = 0;
        const long long c = std::strtoll(copy.c_str(), nullptr, 10);
        const bool fits = errno == 0 && c >= INT32_MIN && c <= INT32_MAX;
        Check(i.has_value() == fits);
        if (fits) Check(*i == c);
    }

    const std::optional<double> r = Converted([&] { return StrToFloat(text); });
    Check(r.has_value() == TryStrToFloat(text).has_value());
    if (r) CheckReal(*r);

    const std::optional<bool> b = Converted([&] { return StrToBool(text); });
    if (r) Check(b == (*r != 0.0));
    if (b) Check(StrToBool(BoolToStr(*b)) == *b);

    const std::optional<std::uint32_t> c = Converted([&] { return StringToColor(text); });
    if (i) Check(c == static_cast<std::uint32_t>(*i) || IdentToColor(text).has_value());
    if (c) CheckColor(*c);

    if (size >= 8) {
        double d;
        std::memcpy(&d, data, sizeof d);
        CheckReal(d);
        std::int32_t n;
        std::memcpy(&n, data, sizeof n);
        CheckInteger(n);
        CheckColor(static_cast<std::uint32_t>(n));
    }
    return 0;
}
