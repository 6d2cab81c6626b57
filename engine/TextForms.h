// Text forms of numbers, booleans and colours, as the method file and the step
// list hold them. Reals always use "." whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace poloha {

// Decimal with optional sign, or "$" / "0x" hexadecimal (32 bits, wrapping
// into the signed range). Leading blanks are skipped. EConvertError
// "'%s' is not a valid integer value" otherwise.
std::int32_t StrToInt(std::string_view s);
std::optional<std::int32_t> TryStrToInt(std::string_view s);

// Decimal number with "." and optional exponent; blanks around it are allowed;
// "INF", "-INF" and "NAN" read back what FloatToStr writes for them.
// EConvertError "'%s' is not a valid floating point value" otherwise.
double StrToFloat(std::string_view s);
std::optional<double> TryStrToFloat(std::string_view s);

// A number (0 false, anything else true) or "True" / "False" in any case.
// EConvertError "'%s' is not a valid boolean value" otherwise.
bool StrToBool(std::string_view s);

std::string IntToStr(std::int64_t v);
// General form: at most 15 significant digits, no trailing zeros, "." as the
// decimal point, "E" and the exponent outside 1E-5 <= |v| < 1E15.
std::string FloatToStr(double v);
// "-1" for true, "0" for false.
std::string BoolToStr(bool v);

// The colour's name from the table of 52, or "$" and eight upper-case hex digits.
std::string ColorToString(std::uint32_t color);
// A name of the table in any case, or an integer as StrToInt reads it.
std::uint32_t StringToColor(std::string_view s);
std::optional<std::uint32_t> IdentToColor(std::string_view s);

}  // namespace poloha
