// Czech 8-bit code pages: Windows-1250 of the method file and ISO-8859-2 of the
// error report, converted from and to the UTF-8 that the program holds in memory.
#pragma once

#include <string>
#include <string_view>

namespace poloha {

std::string Cp1250ToUtf8(std::string_view bytes);
// A character the code page cannot hold becomes "?" and sets *lossy.
std::string Utf8ToCp1250(std::string_view utf8, bool* lossy = nullptr);

std::string Latin2ToUtf8(std::string_view bytes);
std::string Utf8ToLatin2(std::string_view utf8, bool* lossy = nullptr);

// UTF-8 helpers; a malformed sequence yields kInvalidCodePoint and skips one byte.
constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
void AppendUtf8(std::string& out, char32_t cp);
char32_t NextUtf8(std::string_view s, std::size_t& i);
// Whether s is UTF-8 as the toolkit reads it without change: no malformed or
// overlong sequence, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

}  // namespace poloha
