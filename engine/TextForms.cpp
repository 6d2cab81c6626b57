/*
 * Converts integers, reals, booleans and colours to text and back. The Try functions and
 * IdentToColor report failure as an empty optional; StrToInt, StrToFloat, StrToBool and
 * StringToColor build on them and end in an EConvertError that quotes the text. Booleans go
 * through the real-number parser first and colours fall back to the integer parser, so a change to
 * either parser affects them too.
 */
#include "engine/TextForms.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdlib.h>

#include "engine/Errors.h"

namespace poloha {

namespace {

struct TColorName {
    const char* Name;
    std::uint32_t Value;
};

constexpr std::uint32_t Sys = 0xFF000000u;

// Searched from the front, by value in ColorToString and by name in IdentToColor. The values are
// all different, so a written name reads back as the same colour. Red is in the low byte (clRed is
// 0x0000FF), and the top byte of Sys keeps clScrollBar, Sys + 0x00, apart from clBlack.
constexpr std::array<TColorName, 52> kColors = {{
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    {"clActiveBorder", Sys + 0x0A}, {"clActiveCaption", Sys + 0x02}, {"clAppWorkSpace", Sys + 0x0C},
    {"clBackground", Sys + 0x01}, {"clBtnFace", Sys + 0x0F}, {"clBtnHighlight", Sys + 0x14},
    {"clBtnShadow", Sys + 0x10}, {"clBtnText", Sys + 0x12}, {"clCaptionText", Sys + 0x09},
    {"clGradientActiveCaption", Sys + 0x1B}, {"clGradientInactiveCaption", Sys + 0x1C},
    {"clGrayText", Sys + 0x11}, {"clHighlight", Sys + 0x0D}, {"clHighlightText", Sys + 0x0E},
    {"clHotLight", Sys + 0x1A}, {"clInactiveBorder", Sys + 0x0B}, {"clInactiveCaption", Sys + 0x03},
    {"clInactiveCaptionText", Sys + 0x13}, {"clInfoBk", Sys + 0x18}, {"clInfoText", Sys + 0x17},
    {"clMenu", Sys + 0x04}, {"clMenuBar", Sys + 0x1E}, {"clMenuHighlight", Sys + 0x1D},
    {"clMenuText", Sys + 0x07}, {"clScrollBar", Sys + 0x00}, {"cl3DDkShadow", Sys + 0x15},
    {"cl3DLight", Sys + 0x16}, {"clWindow", Sys + 0x05}, {"clWindowFrame", Sys + 0x06},
    {"clWindowText", Sys + 0x08}, {"clNone", 0x1FFFFFFF}, {"clDefault", 0x20000000},
}};

// Folds only ASCII letters, so the result does not depend on the locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void ThrowConvert(std::string_view s, const char* kind) {
    throw EConvertError("'" + std::string(s) + "' is not a valid " + kind + " value");
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The unsigned target makes from_chars refuse a further sign, so "--5" and "$-1" fail.
    // Requiring the end of the text also rejects trailing blanks, which TryStrToFloat allows.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFull) return std::nullopt;
        auto bits = static_cast<std::uint32_t>(magnitude);
        // Hexadecimal stands for a 32-bit pattern: "$FFFFFFFF" is -1, and "-$1" wraps to the same
        // value.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not. The
    // negation is done in 64 bits because that magnitude does not fit 32 signed bits.
    if (negative) {
        if (magnitude > 2147483648ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 2147483647ull) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

std::int32_t StrToInt(std::string_view s) {
    if (auto v = TryStrToInt(s)) return *v;
    ThrowConvert(s, "integer");
}

std::optional<double> TryStrToFloat(std::string_view text) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars accepts a '-' of its own, so without this check "+-5" would read as -5.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    if (EqualsIgnoreCase(s, "INF")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (EqualsIgnoreCase(s, "NAN")) return std::nan("");
    // Only decimal digits, one ".", and an exponent may appear.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
        // Too small for a normal double: take the subnormal (or zero) that the
        // text stands for. Too large: only the 15-digit form of the largest
        // double (which rounds up past it) reads back, as that double.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        // strtod_l needs a terminating zero, which a view does not promise.
        std::string copy(s);
        v = strtod_l(copy.c_str(), nullptr, cLocale);
        if (std::isinf(v)) {
            // FloatToStr writes the largest double, 1.7976931348623157E308, as
            // "1.79769313486232E308", and that text overflows to infinity above. The limit lets it
            // pass and refuses 1.8E308.
            if (strtold_l(copy.c_str(), nullptr, cLocale) > 1.79769313486232E308L) return std::nullopt;
            v = std::numeric_limits<double>::max();
        }
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

double StrToFloat(std::string_view s) {
    if (auto v = TryStrToFloat(s)) return *v;
    ThrowConvert(s, "floating point");
}

bool StrToBool(std::string_view s) {
    // Tried first, so BoolToStr's "-1" and "0" are settled here. "INF" and "NAN" count as true,
    // since neither equals 0.
    if (auto v = TryStrToFloat(s)) return *v != 0.0;
    if (EqualsIgnoreCase(Trim(s), "True")) return true;
    if (EqualsIgnoreCase(Trim(s), "False")) return false;
    ThrowConvert(s, "boolean");
}

std::string IntToStr(std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // Also catches -0.0, which compares equal to 0, so its sign is not written.
    if (v == 0.0) return "0";
    // 15 significant digits, correctly rounded: d.dddddddddddddde±x
    char buf[40];
    // Rounding comes before the exponent is read, so a carry is already counted: 999999999999999.9
    // prints as 1.00000000000000e+15 and takes the E form below.
    std::snprintf(buf, sizeof buf, "%.14e", v);
    const char* p = buf;
    std::string sign;
    if (*p == '-') {
        sign = "-";
        ++p;
    }
    std::string digits;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits.push_back(*p);
    int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = sign;
    // 0.0001 has exponent -4 and stays plain, while 0.00001 becomes "1E-5". From 1E15 on the
    // integer part has more digits than the 15 kept.
    if (exponent >= 15 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += IntToStr(exponent);
    } else if (exponent < 0) {
        out += "0.";
        // For 0.0012 the digits are "12" and the exponent is -3, so two zeros follow the point.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // 1234.5 has digits "12345" and exponent 3, so the point goes after four digits. 1200 has
        // only "12" left after trimming and gets its two zeros back.
        auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += '.';
            out.append(digits, intDigits, std::string::npos);
        }
    }
    return out;
}

std::string BoolToStr(bool v) { return v ? "-1" : "0"; }

std::string ColorToString(std::uint32_t color) {
    for (const TColorName& c : kColors)
        if (c.Value == color) return c.Name;
    char buf[12];
    std::snprintf(buf, sizeof buf, "$%08X", color);
    return buf;
}

std::optional<std::uint32_t> IdentToColor(std::string_view s) {
    for (const TColorName& c : kColors)
        if (EqualsIgnoreCase(s, c.Name)) return c.Value;
    return std::nullopt;
}

std::uint32_t StringToColor(std::string_view s) {
    if (auto v = IdentToColor(s)) return *v;
    // A colour above 0x7FFFFFFF comes back from StrToInt as a negative number and the cast
    // restores its bits, so "$FF000020" gives 0xFF000020 again.
    return static_cast<std::uint32_t>(StrToInt(s));
}

}  // namespace poloha
