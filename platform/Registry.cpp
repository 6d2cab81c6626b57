/*
 * Keeps keys with typed values in one text file and serves them through TRegistry, which reads
 * from a snapshot taken at first use. A write changes the snapshot at once and is queued; Commit,
 * which CloseKey and the destructor also call, locks the hive, reads it again, replays the queue
 * over it and renames a new file into place. Lines that cannot be read are dropped with a reason,
 * and the damaged bytes are copied aside first unless damage is to be left alone. Reading takes
 * the lock only after damage was found. Names are compared without regard to case.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/CodePage.h"
#include "engine/Files.h"

namespace poloha {

namespace hive_test {
// Called by ReplaceHive when the next hive is written and flushed but not yet renamed, while the
// old file is still in place. Null means no call.
void (*BeforeRename)() = nullptr;
}  // namespace hive_test

// The message names the value; the cause travels apart from it in Cause, so a handler that shows
// the message alone leaves the reason out.
ERegistryError::ERegistryError(const std::string& message, std::string name, std::string cause)
    : EPolohaError(message), Name(std::move(name)), Cause(std::move(cause)) {}

ERegistryError InvalidDataType(std::string_view name) {
    return ERegistryError("Invalid data type for '" + std::string(name) + "'", std::string(name));
}
ERegistryError FailedToGetData(std::string_view name, std::string cause) {
    return ERegistryError("Failed to get data for '" + std::string(name) + "'", std::string(name), std::move(cause));
}
ERegistryError FailedToSetData(std::string_view name, std::string cause) {
    return ERegistryError("Failed to set data for '" + std::string(name) + "'", std::string(name), std::move(cause));
}

// Czech text for the user. With 25 dropped lines the first 20 are listed and the rest becomes "...
// a dalších 5 řádků". KeptAs is empty when no copy was made, and Repaired picks the sentence that
// says whether the file was rewritten already or will be at the next save.
std::string THiveDamage::Message() const {
    constexpr std::size_t kListed = 20;
    std::string text = "Soubor s nastavením " + Hive.string() + " je poškozen. ";
    text += Dropped.size() == 1 ? "Tento řádek nelze přečíst a byl vynechán:"
                                : "Tyto řádky nelze přečíst a byly vynechány:";
    for (std::size_t i = 0; i < Dropped.size() && i < kListed; ++i)
        text += "\n  řádek " + std::to_string(Dropped[i].Line) + ": " + Dropped[i].Text + " (" + Dropped[i].Reason + ")";
    if (Dropped.size() > kListed) text += "\n  ... a dalších " + std::to_string(Dropped.size() - kListed) + " řádků";
    text += "\nVšechny ostatní hodnoty zůstávají.";
    if (!KeptAs.empty()) text += " Poškozený soubor je beze změny uschován jako " + KeptAs.string() + ".";
    text += Repaired ? " Soubor s nastavením byl zapsán znovu bez vynechaných řádků."
                     : " Soubor s nastavením se bez vynechaných řádků zapíše při příštím uložení nastavení.";
    return text;
}

namespace {

using TValue = TRegistry::TValue;
using TKey = TRegistry::TKey;
using THiveData = TRegistry::THiveData;

// An empty HOME counts as unset, and the password database is asked next. pw_dir points into buf,
// so the path must be built from it before the function returns, which the return conversion does.
std::filesystem::path HomeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return "/";
}

// A variable that is unset, empty or relative falls back to the folder under home: with
// XDG_CONFIG_HOME=conf the result is still .config in the home folder.
std::filesystem::path XdgDir(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    if (value && *value) {
        std::filesystem::path p(value);
        if (p.is_absolute()) return p;
    }
    return HomeDir() / underHome;
}

// ---- Names compared without regard to case ----

char32_t LowerLatin(char32_t c) {
    // Lower case for Latin letters up to U+017E, by the layout of each range. Á U+00C1 gains 0x20.
    // From U+0100 and U+014A capitals are even, so Č U+010C becomes U+010D by setting the low bit;
    // from U+0139 and U+0179 they are odd, so Ž U+017D becomes U+017E by adding one. The
    // multiplication sign and the dotted and dotless i are left out because they do not pair this
    // way. Other scripts come back unchanged, so their case still counts in comparisons.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x137 && c != 0x130 && c != 0x131) return c | 1;
    if (c >= 0x139 && c <= 0x148 && (c & 1)) return c + 1;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && (c & 1)) return c + 1;
    return c;
}

// Makes the form in which names and paths are compared; it is not stored, so the spelling in the
// hive survives. "Šířka" and "ŠÍŘKA" both give "šířka". Bytes that are not UTF-8 are copied as
// they are, which keeps two names with different bad bytes apart.
std::string Fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        const std::size_t start = i;
        const char32_t cp = NextUtf8(s, i);
        const char32_t lower = cp == kInvalidCodePoint ? cp : LowerLatin(cp);
        if (lower == cp)
            out.append(s.substr(start, i - start));
        else
            AppendUtf8(out, lower);
    }
    return out;
}

// "\a\\b\" -> "a\b": the parts between backslashes, empty parts dropped.
std::string NormalisePath(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('\\', i);
        if (end == std::string_view::npos) end = path.size();
        if (end > i) {
            if (!out.empty()) out.push_back('\\');
            out.append(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

// ---- The hive in memory ----

TKey* FindKey(THiveData& data, std::string_view path) {
    // A linear scan that folds each stored path. EnsureKey adds a key only after this finds none,
    // so no two keys differ just in case.
    const std::string folded = Fold(path);
    for (TKey& k : data)
        if (Fold(k.Path) == folded) return &k;
    return nullptr;
}

// The key and all its parents; returns the key.
TKey& EnsureKey(THiveData& data, std::string_view path) {
    if (path.empty()) {
        if (TKey* root = FindKey(data, "")) return *root;
        data.push_back(TKey{});
        return data.back();
    }
    std::size_t end = 0;
    TKey* key = nullptr;
    // Walks the prefixes from the top: for A\B\C end is 1, then 3, then npos, giving A, A\B and
    // the whole path. Searching from end + 1 skips no separator, because NormalisePath leaves no
    // leading or double backslash. A key that already exists keeps its own spelling.
    while (end != std::string_view::npos) {
        end = path.find('\\', end + 1);
        const std::string_view part = path.substr(0, end);
        key = FindKey(data, part);
        if (!key) {
            data.push_back(TKey{std::string(part), {}});
            key = &data.back();
        }
    }
    return *key;
}

// The root exists even in a hive with no record of it, in step with OpenKey, which opens it
// without creating anything.
bool KeyExistsIn(THiveData& data, std::string_view path) { return path.empty() || FindKey(data, path) != nullptr; }

TValue* FindValueIn(TKey& key, std::string_view name) {
    const std::string folded = Fold(name);
    for (TValue& v : key.Values)
        if (Fold(v.Name) == folded) return &v;
    return nullptr;
}

void SetValueIn(TKey& key, const TValue& value) {
    if (TValue* old = FindValueIn(key, value.Name)) {
        // The stored spelling of the name stays.
        old->Type = value.Type;
        // Both payload fields are replaced together with the type, so a value that changes from
        // text to a number keeps no old bytes.
        old->DWord = value.DWord;
        old->Bytes = value.Bytes;
    } else {
        key.Values.push_back(value);
    }
}

// ---- Text form ----

struct TParseError {
    int Line;
    std::string Reason;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value 0 to 15, or -1 for any other character, so callers must test the sign before they use
// the result.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one line from left to right. Each reader starts at pos_ and leaves it just past what it
// took. pos_ never goes beyond the end of the line, and Take relies on that, because substr throws
// for a start past the end.
class TLineParser {
public:
    TLineParser(std::string_view line, int lineNo) : s_(line), line_(lineNo) {}

    // Ends the work on this line only: ParseHiveText catches the error line by line, so one bad
    // line does not stop the rest of the hive from being read.
    [[noreturn]] void Fail(const std::string& reason) const { throw TParseError{line_, reason}; }
    void SkipBlanks() {
        while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
    }
    bool AtEnd() const { return pos_ >= s_.size(); }
    // The zero at the end lets a caller compare without testing AtEnd first.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    // Moves on only when the word stands here in full; otherwise pos_ stays, so ParseValueLine can
    // try one type prefix after another.
    bool Take(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::string Quoted() {
        if (!Take("\"")) Fail("očekáván text v uvozovkách");
        std::string out;
        for (;;) {
            if (AtEnd()) Fail("neukončený text (chybí uvozovka)");
            const char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (AtEnd()) Fail("neukončený text (chybí uvozovka)");
            const char e = s_[pos_++];
            switch (e) {
                case '\\': out.push_back('\\'); break;
                case '"': out.push_back('"'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'x': {
                    const int hi = pos_ < s_.size() ? HexDigit(s_[pos_]) : -1;
                    const int lo = pos_ + 1 < s_.size() ? HexDigit(s_[pos_ + 1]) : -1;
                    // Exactly two digits are taken, so \x0ab is a line feed followed by the letter
                    // b. Both are checked before pos_ moves over them.
                    if (hi < 0 || lo < 0) Fail("za \\x v textu musí následovat dvě šestnáctkové číslice");
                    out.push_back(static_cast<char>(hi * 16 + lo));
                    pos_ += 2;
                    break;
                }
                default: Fail(std::string("neznámá sekvence \\") + e + " v textu");
            }
        }
    }

    // Accepts decimal numbers from -2147483648 to 4294967295, and 0x with one to eight hex digits.
    // A negative number is stored as its 32-bit two's complement: -1 becomes 4294967295, which
    // ReadInteger turns back into -1. HiveText writes the unsigned form.
    std::uint32_t DWord() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !IsBlank(s_[pos_])) ++pos_;
        const std::string_view t = s_.substr(start, pos_ - start);
        const auto bad = [&] { Fail("neplatné číslo dword \"" + std::string(t) + "\" (0 až 4294967295)"); };
        // bad() leaves by the exception from Fail, and the code after each call relies on not
        // being reached.
        if (t.empty()) bad();
        std::int64_t v = 0;
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            // Ten characters less the 0x leave eight digits, the most that fit 32 bits.
            if (t.size() > 10) bad();
            for (std::size_t k = 2; k < t.size(); ++k) {
                const int d = HexDigit(t[k]);
                if (d < 0) bad();
                v = v * 16 + d;
            }
            return static_cast<std::uint32_t>(v);
        }
        const bool negative = t[0] == '-';
        const std::string_view digits = t.substr(negative ? 1 : 0);
        // Ten digits are at most 9999999999, well inside 64 bits, so v cannot overflow before the
        // range test below. Leading zeros count towards the ten.
        if (digits.empty() || digits.size() > 10) bad();
        for (char c : digits) {
            if (c < '0' || c > '9') bad();
            v = v * 10 + (c - '0');
        }
        if (negative) v = -v;
        if (v < -2147483648LL || v > 4294967295LL) bad();
        return static_cast<std::uint32_t>(v);
    }

    // Bytes separated by commas, with blanks allowed around them, up to the end of the line.
    // Nothing after the prefix is an empty value. A byte may have one digit, so "a,ff" gives 10
    // and 255. A comma at the end fails, since a byte must follow it.
    std::string HexBytes() {
        std::string out;
        SkipBlanks();
        if (AtEnd()) return out;
        for (;;) {
            SkipBlanks();
            const std::size_t start = pos_;
            while (pos_ < s_.size() && HexDigit(s_[pos_]) >= 0) ++pos_;
            const std::size_t n = pos_ - start;
            if (n < 1 || n > 2) Fail("hex: očekávány bajty jako dvojice šestnáctkových číslic oddělené čárkou");
            int b = 0;
            for (std::size_t k = start; k < pos_; ++k) b = b * 16 + HexDigit(s_[k]);
            out.push_back(static_cast<char>(b));
            SkipBlanks();
            if (AtEnd()) return out;
            if (!Take(",")) Fail("hex: očekávány bajty jako dvojice šestnáctkových číslic oddělené čárkou");
        }
    }

private:
    std::string_view s_;
    int line_;
    std::size_t pos_ = 0;
};

// A line as a message shows it: at most 60 characters, control characters and
// bytes that are not UTF-8 as U+FFFD, "…" where it was cut.
std::string ShortLine(std::string_view line) {
    constexpr int kMax = 60;
    std::string out;
    std::size_t i = 0;
    int chars = 0;
    while (i < line.size()) {
        // Tested before the next character is taken, so a line of exactly 60 characters is shown
        // whole and without the mark.
        if (chars == kMax) {
            out += "…";
            break;
        }
        const std::size_t start = i;
        const char32_t cp = NextUtf8(line, i);
        if (cp == kInvalidCodePoint || cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
            out += "\uFFFD";
        else
            out.append(line.substr(start, i - start));
        ++chars;
    }
    return out;
}

// One value line (blanks around it removed) into v; TParseError when it does not read.
void ParseValueLine(std::string_view line, int lineNo, TValue& v) {
    // The line must not be empty, as line[0] is read at once; ParseHiveText skips blank lines
    // before the call. The prefix picks the type, and a bare quote means String. v may be half
    // filled when an error is thrown, so the caller has to discard it.
    TLineParser p(line, lineNo);
    if (line[0] != '"') p.Fail("očekáván klíč [\\Cesta] nebo hodnota \"Název\"=...");
    v.Name = p.Quoted();
    p.SkipBlanks();
    if (!p.Take("=")) p.Fail("za názvem hodnoty chybí \"=\"");
    p.SkipBlanks();
    if (p.Take("dword:")) {
        v.Type = TRegDataType::Integer;
        v.DWord = p.DWord();
    } else if (p.Take("expand:")) {
        v.Type = TRegDataType::ExpandString;
        v.Bytes = p.Quoted();
    } else if (p.Take("hex:")) {
        v.Type = TRegDataType::Binary;
        v.Bytes = p.HexBytes();
    } else if (p.Peek() == '"') {
        v.Type = TRegDataType::String;
        v.Bytes = p.Quoted();
    } else {
        p.Fail("neznámý typ hodnoty (dword:, \"text\", expand:\"text\" nebo hex:)");
    }
    p.SkipBlanks();
    // Text after a complete value makes the whole line unreadable: in "a"=dword:1 2 the 2 is
    // reported instead of being silently ignored.
    if (!p.AtEnd()) p.Fail("za hodnotou jsou nadbytečné znaky");
}

}  // namespace

// Gives back what could be read plus a list of the lines that could not. Values before the first
// key line go to the root. A key named twice is merged into one, and of two values with the same
// name under a key the later wins, in the place and spelling of the first.
THiveText ParseHiveText(std::string_view bytes) {
    THiveText out;
    THiveData& data = out.Data;
    std::string current;
    int badKeyLine = 0;  // the key line the following values belong to could not be read
    int lineNo = 0;
    // A byte-order mark that an editor put before the first line.
    std::size_t pos = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        std::string_view raw = bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? bytes.size() : end + 1;
        // Blank and comment lines are counted too, so the number agrees with the one an editor
        // shows.
        ++lineNo;
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        const auto drop = [&](std::string reason) {
            // raw still has its leading blanks, so the message shows the line as it stands in the
            // file, less the carriage return.
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            out.Dropped.push_back(THiveDroppedLine{lineNo, ShortLine(raw), std::move(reason)});
        };
        if (line[0] == '[') {
            if (line.back() != ']') {
                drop("řádek klíče musí končit znakem \"]\"");
                // The values that follow must be dropped too: current still names the previous
                // key, and they would otherwise land there.
                badKeyLine = lineNo;
                continue;
            }
            badKeyLine = 0;
            // Takes the stored spelling of the key, so a second line for the same key in other
            // case returns to the first one. [] and [\] both name the root.
            current = EnsureKey(data, NormalisePath(line.substr(1, line.size() - 2))).Path;
            continue;
        }
        TValue v;
        try {
            ParseValueLine(line, lineNo, v);
        } catch (const TParseError& e) {
            drop(e.Reason);
            continue;
        }
        // Tested after the parse, so a line that is itself unreadable is reported with its own
        // reason.
        if (badKeyLine != 0) {
            drop("patří ke klíči na řádku " + std::to_string(badKeyLine) + ", který nelze přečíst");
            continue;
        }
        SetValueIn(EnsureKey(data, current), v);
    }
    return out;
}

namespace {

// Counterpart of TLineParser::Quoted, which reads the result back byte for byte. A raw line break
// would split the value over two lines, hence the escapes; other control characters get two hex
// digits, such as \x01. Bytes from 0x80 up go out as they are, which keeps UTF-8 text readable in
// an editor.
void AppendQuoted(std::string& out, std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += "\\x";
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// The backslash at the end of the prefix keeps AB from passing for a child of A. The root has the
// empty path, for which that prefix would match nothing, so there any key with a path counts as a
// child.
bool HasChildKey(const THiveData& data, const TKey& key) {
    const std::string prefix = Fold(key.Path) + "\\";
    for (const TKey& k : data)
        if (&k != &key && (key.Path.empty() ? !k.Path.empty() : Fold(k.Path).starts_with(prefix))) return true;
    return false;
}

}  // namespace

// Writes the text that ParseHiveText reads. It is built from the data alone, so comments and blank
// lines a user put in the file are gone after a rewrite, while keys and values keep their order.
// Commit also compares two of these texts to tell whether anything changed.
std::string HiveText(const THiveData& data) {
    std::string out =
        "; Nastavení programu Poloha: registr aktuálního uživatele (HKEY_CURRENT_USER).\n"
        "; Soubor lze upravit ručně, když Poloha neběží. Hodnoty:\n"
        ";   \"Název\"=dword:1   \"Název\"=\"text\"   \"Název\"=expand:\"text\"   \"Název\"=hex:0a,ff\n";
    for (const TKey& key : data) {
        // Parents of other keys need no line of their own: naming a key creates them.
        if (key.Values.empty() && HasChildKey(data, key)) continue;
        // An empty root needs no line, since KeyExistsIn reports the root as present in any case.
        // With values it is written as [\].
        if (key.Values.empty() && key.Path.empty()) continue;
        out += "\n[\\" + key.Path + "]\n";
        for (const TValue& v : key.Values) {
            AppendQuoted(out, v.Name);
            out.push_back('=');
            switch (v.Type) {
                case TRegDataType::Integer: out += "dword:" + std::to_string(v.DWord); break;
                case TRegDataType::String: AppendQuoted(out, v.Bytes); break;
                case TRegDataType::ExpandString:
                    out += "expand:";
                    AppendQuoted(out, v.Bytes);
                    break;
                case TRegDataType::Binary: {
                    static const char* const kHex = "0123456789abcdef";
                    out += "hex:";
                    for (std::size_t i = 0; i < v.Bytes.size(); ++i) {
                        const unsigned char b = static_cast<unsigned char>(v.Bytes[i]);
                        if (i) out.push_back(',');
                        out.push_back(kHex[b >> 4]);
                        out.push_back(kHex[b & 15]);
                    }
                    break;
                }
                case TRegDataType::Unknown: break;
            }
            out.push_back('\n');
        }
    }
    return out;
}

namespace {

// ---- Files ----

// The whole hive; a missing file reads as empty. Throws EInOutError naming
// the file (one that is not a plain file, a named pipe say, is refused
// without waiting on it).
void ReadWhole(const std::filesystem::path& file, std::string& bytes) {
    if (!ReadRegularFile(file, bytes)) bytes.clear();
}

// The same, for a file that may not be read: false instead of an error.
bool TryReadWhole(const std::filesystem::path& file, std::string& bytes) {
    // KeepAside uses this for names already taken: one that cannot be read is passed over like one
    // with other contents.
    try {
        return ReadRegularFile(file, bytes);
    } catch (const EInOutError&) {
        return false;
    }
}

// Makes the directory entry itself survive a power cut, which flushing the file does not ensure. A
// failure is ignored, because the file is already in place under its name.
void SyncFolder(const std::filesystem::path& file) {
    const int dfd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Holds the exclusive lock of the hive's lock file while it lives. flock
// belongs to the open file, so threads of one process exclude each other too.
class THiveLock {
public:
    // A separate file is locked because ReplaceHive renames a new file over the hive, and a lock
    // on the hive itself would stay with the old one. The lock file is left behind on release,
    // since removing it could let two writers lock different files of the same name. The wait has
    // no time limit, and a thread that already holds the lock would wait for itself.
    explicit THiveLock(const std::filesystem::path& hive) {
        std::filesystem::path lockPath = hive;
        lockPath += ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw MakeInOutError(errno);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may change errno. The descriptor is closed here because
            // the destructor does not run for an object whose constructor throws.
            const int e = errno;
            ::close(fd_);
            throw MakeInOutError(e);
        }
    }
    ~THiveLock() { ::close(fd_); }  // closing releases the lock
    THiveLock(const THiveLock&) = delete;
    THiveLock& operator=(const THiveLock&) = delete;

private:
    int fd_ = -1;
};

// Under the lock: removes next-hive files left by a writer that was killed.
void RemoveStaleTemporaries(const std::filesystem::path& hive) {
    const std::string prefix = hive.filename().string() + ".tmp-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(hive.parent_path(), ec)) {
        // ReplaceHive makes its temporaries under the lock, so one found here has no living
        // writer.
        if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), ec);
    }
}

// Under the lock: the next hive is written beside the old one, flushed, and
// renamed over it, so that the hive is always either the old or the new file.
void ReplaceHive(const std::filesystem::path& hive, std::string_view bytes) {
    RemoveStaleTemporaries(hive);
    std::string tmpl = hive.string() + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw MakeInOutError(errno);
    try {
        struct stat st {};
        // The new file takes over the permission bits of the old hive, or is for the owner alone
        // when there was none.
        const mode_t mode = ::stat(hive.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
        if (::fchmod(fd, mode) != 0) throw MakeInOutError(errno);
        WriteAll(fd, bytes);
        // Flushed before the rename: otherwise a crash could leave the hive's name on a file whose
        // contents never reached the disk.
        if (::fsync(fd) != 0) throw MakeInOutError(errno);
    } catch (...) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw;
    }
    // Close can still report a write error, and then the old hive must stay.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        throw MakeInOutError(e);
    }
    if (hive_test::BeforeRename) hive_test::BeforeRename();
    if (::rename(tmpl.c_str(), hive.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        throw MakeInOutError(e);
    }
    SyncFolder(hive);
}

// Under the lock: copies the damaged bytes to "<hive>.bad", or the first of
// "<hive>.bad1".."<hive>.bad99" that is free or already holds these bytes.
std::filesystem::path KeepAside(const std::filesystem::path& hive, std::string_view bytes) {
    for (int i = 0; i < 100; ++i) {
        std::filesystem::path candidate = hive;
        candidate += i == 0 ? std::string(".bad") : ".bad" + std::to_string(i);
        // i = 0 gives .bad, 1 gives .bad1 and 99 gives .bad99. O_EXCL makes the creation fail on a
        // taken name, so an earlier copy is not overwritten.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) throw MakeInOutError(errno);
            std::string old;
            // The same damage met again, in a later run for example, reuses the copy it already
            // has.
            if (TryReadWhole(candidate, old) && old == bytes) return candidate;
            continue;
        }
        // A copy that could not be completed is removed, so that its name is free again and no
        // partial file passes for the whole one.
        try {
            WriteAll(fd, bytes);
            if (::fsync(fd) != 0) throw MakeInOutError(errno);
        } catch (...) {
            ::close(fd);
            ::unlink(candidate.c_str());
            throw;
        }
        ::close(fd);
        SyncFolder(candidate);
        return candidate;
    }
    throw EInOutError("no free name for the copy (" + hive.string() + ".bad .. .bad99 are taken)", EEXIST);
}

// Under the lock: the hive as it is now (the lines that read). A damaged one
// is kept aside when keepAside is set, and *damage is set. Throws EInOutError.
THiveData ReadHiveLocked(const std::filesystem::path& hive, std::string& bytes, std::optional<THiveDamage>& damage,
                         bool keepAside) {
    // bytes hands the caller exactly what was parsed; NotifyDamage needs it for its hash. With
    // keepAside the copy is made before the caller can write anything back, and a failed copy
    // throws, which keeps the damaged hive from being replaced.
    ReadWhole(hive, bytes);
    THiveText text = ParseHiveText(bytes);
    if (!text.Dropped.empty())
        damage = THiveDamage{hive, keepAside ? KeepAside(hive, bytes) : std::filesystem::path(), std::move(text.Dropped)};
    return std::move(text.Data);
}

// Guards gNotify and gTold, which the TRegistry objects of the whole program share.
std::mutex gNotifyMutex;
std::function<void(const THiveDamage&)> gNotify;
// Per hive, the damaged bytes told last (their hash): the same damage is told once.
std::map<std::string, std::size_t> gTold;

void NotifyDamage(const THiveDamage& damage, std::string_view bytes) {
    std::function<void(const THiveDamage&)> notify;
    {
        std::lock_guard lock(gNotifyMutex);
        const std::size_t hash = std::hash<std::string_view>{}(bytes);
        // emplace leaves an existing entry alone, so it->second is then the hash told before:
        // equal means known damage, different means new damage to tell.
        const auto [it, added] = gTold.emplace(damage.Hive.string(), hash);
        if (!added && it->second == hash) return;
        it->second = hash;
        // Copied out and called after the mutex is released, so the function may set another one
        // or open a damaged hive without blocking on gNotifyMutex.
        notify = gNotify;
    }
    if (notify) notify(damage);
}

// The hive was found whole, or was written back: a later damage is news.
void ForgetDamage(const std::filesystem::path& hive) {
    // Without this the same damaged bytes, back again after a repair, would pass for damage
    // already told.
    std::lock_guard lock(gNotifyMutex);
    if (!gTold.empty()) gTold.erase(hive.string());
}

}  // namespace

std::filesystem::path XdgConfigHome() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path XdgDataHome() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path DefaultHivePath() { return XdgConfigHome() / "poloha" / "registry.hive"; }

// NotifyDamage calls a copy of the function outside the mutex, so the old one may still be
// running, or about to run, when this returns.
void SetHiveDamageNotify(std::function<void(const THiveDamage&)> notify) {
    std::lock_guard lock(gNotifyMutex);
    gNotify = std::move(notify);
}

// ---- TRegistry ----

TRegistry::TRegistry() : TRegistry(DefaultHivePath()) {}

TRegistry::TRegistry(std::filesystem::path hive, TOnDamage onDamage) : hive_(std::move(hive)), onDamage_(onDamage) {
    // The lock file and the temporary files go beside the hive: its folder must be known.
    std::error_code ec;
    // An absolute path has a parent folder even when a bare file name was given, and a later
    // change of the working folder does not move the hive. If this fails, the path stays as given.
    std::filesystem::path absolute = std::filesystem::absolute(hive_, ec);
    if (!ec) hive_ = std::move(absolute);
}

// An exception leaving a destructor would end the program, so a failed write is lost here without
// a word. A caller that needs to know must use Commit or CloseKey before.
TRegistry::~TRegistry() {
    try {
        Commit();
    } catch (...) {
    }
}

// Reads the hive once and serves that snapshot until CloseKey drops it or Commit renews it. On
// failure snapshot_ stays empty, so the next call tries again. name and forWrite only shape the
// error.
void TRegistry::LoadSnapshot(std::string_view name, bool forWrite) {
    if (snapshot_) return;
    const auto fail = [&](std::string cause) {
        return forWrite ? FailedToSetData(name, std::move(cause)) : FailedToGetData(name, std::move(cause));
    };
    damage_.reset();
    std::string bytes;
    try {
        // No lock is needed to read: ReplaceHive swaps whole files by rename, so this sees the old
        // hive or the new one and nothing between.
        ReadWhole(hive_, bytes);
    } catch (const EInOutError& e) {
        throw fail(e.what());
    }
    THiveText text = ParseHiveText(bytes);
    if (text.Dropped.empty()) {
        snapshot_ = std::move(text.Data);
        ForgetDamage(hive_);
        return;
    }
    if (onDamage_ == TOnDamage::LeaveAlone) {
        snapshot_ = std::move(text.Data);
        // Nothing is copied aside or told in this mode. The damage is just kept in damage_, and
        // Commit refuses to write while the file stays damaged.
        damage_ = THiveDamage{hive_, {}, std::move(text.Dropped)};
        return;
    }
    // Damaged: copied aside under the lock (another instance may be replacing
    // it right now), from the bytes found there.
    std::optional<THiveDamage> damage;
    try {
        THiveLock lock(hive_);
        // The file may have been replaced during the wait for the lock, hence the second read. If
        // it is whole by now, damage stays empty and nothing is told.
        snapshot_ = ReadHiveLocked(hive_, bytes, damage, true);
    } catch (const EPolohaError& e) {
        throw fail("soubor s nastavením je poškozen (řádek " + std::to_string(text.Dropped.front().Line) + ": " +
                   text.Dropped.front().Reason + ") a nepodařilo se ho uschovat: " + e.what());
    }
    if (damage) {
        damage_ = damage;
        // The file lock was released at the end of the try block, so the function called here can
        // use the hive itself.
        NotifyDamage(*damage, bytes);
    }
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    LoadSnapshot(key, false);
    // A leading backslash counts from the root, anything else from the current key: with current_
    // at Software, "Poloha" means Software\Poloha and "\Poloha" means Poloha. When the result is
    // false, the current key has not changed.
    std::string path = !key.empty() && key[0] == '\\' ? NormalisePath(key) : NormalisePath(current_ + "\\" + std::string(key));
    if (TKey* k = FindKey(*snapshot_, path)) {
        current_ = k->Path;
        return true;
    }
    if (path.empty()) {
        current_.clear();
        return true;
    }
    if (!canCreate) return false;
    current_ = EnsureKey(*snapshot_, path).Path;
    // A change without a value asks Commit to create the key and nothing more.
    pending_.push_back(TChange{current_, std::nullopt});
    return true;
}

// The snapshot goes before the commit, because Commit refreshes one that exists. In this order the
// registry is back at the root with no snapshot even when Commit throws.
void TRegistry::CloseKey() {
    current_.clear();
    snapshot_.reset();  // the next use reads the hive afresh
    Commit();
}

bool TRegistry::KeyExists(std::string_view key) {
    LoadSnapshot(key, false);
    const std::string path =
        !key.empty() && key[0] == '\\' ? NormalisePath(key) : NormalisePath(current_ + "\\" + std::string(key));
    return KeyExistsIn(*snapshot_, path);
}

// The pointer leads into snapshot_, so a write, Commit or CloseKey may leave it dangling: use it
// at once. Null means that the value, or the current key itself, does not exist.
TRegistry::TValue* TRegistry::FindValue(std::string_view name) {
    LoadSnapshot(name, false);
    TKey* key = FindKey(*snapshot_, current_);
    return key ? FindValueIn(*key, name) : nullptr;
}

bool TRegistry::ValueExists(std::string_view name) { return FindValue(name) != nullptr; }

TRegDataType TRegistry::GetDataType(std::string_view name) {
    const TValue* v = FindValue(name);
    return v ? v->Type : TRegDataType::Unknown;
}

// Text counts its closing zero, so "abc" gives 4 and an empty text 1, while binary data gives its
// bare length. A missing value gives -1, which tells it from empty binary data with 0.
int TRegistry::GetDataSize(std::string_view name) {
    const TValue* v = FindValue(name);
    if (!v) return -1;
    switch (v->Type) {
        case TRegDataType::Integer: return 4;
        case TRegDataType::String:
        case TRegDataType::ExpandString: return static_cast<int>(v->Bytes.size() + 1);
        default: return static_cast<int>(v->Bytes.size());
    }
}

// Common check of the typed readers: a missing value and one of another type raise different
// errors. Nothing is converted, so a dword read as text throws. typeOk is a plain function
// pointer, so the lambdas passed in cannot capture anything.
const TRegistry::TValue& TRegistry::ValueToRead(std::string_view name, bool (*typeOk)(TRegDataType)) {
    const TValue* v = FindValue(name);
    if (!v) throw FailedToGetData(name);
    if (!typeOk(v->Type)) throw InvalidDataType(name);
    return *v;
}

std::int32_t TRegistry::ReadInteger(std::string_view name) {
    const TValue& v = ValueToRead(name, [](TRegDataType t) { return t == TRegDataType::Integer; });
    // The same 32 bits taken as signed: a stored 4294967295 comes back as -1, the reverse of the
    // cast in WriteInteger.
    return static_cast<std::int32_t>(v.DWord);
}

bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

std::string TRegistry::ReadString(std::string_view name) {
    // An expand text is accepted as well and comes back as stored, without expansion.
    const TValue& v = ValueToRead(
        name, [](TRegDataType t) { return t == TRegDataType::String || t == TRegDataType::ExpandString; });
    // A text that would not reach the program as stored is refused rather
    // than cut at a zero or changed by the toolkit.
    if (v.Bytes.find('\0') != std::string::npos)
        throw FailedToGetData(name, "text obsahuje znak NUL (\\x00), za kterým by se jeho zbytek ztratil");
    if (!IsValidUtf8(v.Bytes)) throw FailedToGetData(name, "text není platný text v kódování UTF-8");
    return v.Bytes;
}

std::string TRegistry::ReadBinaryData(std::string_view name) {
    return ValueToRead(name, [](TRegDataType t) { return t == TRegDataType::Binary; }).Bytes;
}

void TRegistry::Write(std::string_view name, TValue value) {
    // With forWrite set, a hive that cannot be loaded is reported as a failed write, before
    // anything is queued.
    LoadSnapshot(name, true);
    value.Name = std::string(name);
    // Changed in the snapshot so that a read after the write sees the new value, then queued
    // together with its key, since current_ may be another one by the time Commit replays the
    // change.
    SetValueIn(EnsureKey(*snapshot_, current_), value);
    pending_.push_back(TChange{current_, std::move(value)});
}

void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
    Write(name, TValue{{}, TRegDataType::Integer, static_cast<std::uint32_t>(value), {}});
}

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    Write(name, TValue{{}, TRegDataType::String, 0, std::string(value)});
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
    Write(name, TValue{{}, TRegDataType::ExpandString, 0, std::string(value)});
}

void TRegistry::WriteBinaryData(std::string_view name, std::string_view bytes) {
    Write(name, TValue{{}, TRegDataType::Binary, 0, std::string(bytes)});
}

// Replays the queued changes, in order, over the hive as it is now under the lock, instead of
// writing out the snapshot. If another instance stored B=2 after this one took its snapshot, and
// this one writes A=1, the file ends up with both.
void TRegistry::Commit() {
    if (pending_.empty()) return;
    std::vector<TChange> changes;
    // The queue is emptied before anything can fail, so a failed commit is reported once and not
    // tried again by the destructor.
    changes.swap(pending_);
    // The name for the error: the first value written, or the first key when the queue does
    // nothing but create keys.
    std::string firstName = changes.front().Key;
    for (const TChange& c : changes)
        if (c.Value) {
            firstName = c.Value->Name;
            break;
        }
    std::optional<THiveDamage> damage;
    std::string oldBytes;
    try {
        std::error_code ec;
        // The folder must exist before THiveLock, which creates its lock file there.
        std::filesystem::create_directories(hive_.parent_path(), ec);
        if (ec) throw MakeInOutError(ec.value());
        THiveLock lock(hive_);
        const bool leaveAlone = onDamage_ == TOnDamage::LeaveAlone;
        THiveData data = ReadHiveLocked(hive_, oldBytes, damage, !leaveAlone);
        // Thrown before ReplaceHive is reached, so the damaged file stays byte for byte as it was.
        if (damage && leaveAlone)
            throw EPolohaError("soubor s nastavením je poškozen (řádek " + std::to_string(damage->Dropped.front().Line) +
                               "); opraví ho až program při příštím uložení nastavení");
        // Both sides are compared in this text form and not with oldBytes, so a different layout
        // of the file alone does not count as a change.
        const std::string before = HiveText(data);
        for (const TChange& c : changes) {
            TKey& key = EnsureKey(data, c.Key);
            if (c.Value) SetValueIn(key, *c.Value);
        }
        // Nothing new: leave the file (and the user's own layout of it) alone.
        const std::string after = HiveText(data);
        // Damage forces the write even when the two texts agree: both come from the readable
        // lines, and the file still holds the bad ones.
        if (after != before || damage) ReplaceHive(hive_, after);
        if (damage) damage->Repaired = true;
        // The merged data renews the snapshot, so later reads also see what other instances
        // stored. After CloseKey there is no snapshot, and none is made here.
        if (snapshot_) snapshot_ = std::move(data);
    } catch (const EInOutError& e) {
        throw FailedToSetData(firstName, DescribeIoError(e));
    } catch (const EPolohaError& e) {
        // Lets the owner of this registry see which lines stopped the write; the exception itself
        // names just the first.
        if (damage && onDamage_ == TOnDamage::LeaveAlone) damage_ = damage;
        throw FailedToSetData(firstName, e.what());
    } catch (const std::exception& e) {
        throw FailedToSetData(firstName, e.what());
    }
    if (damage) {
        damage_ = damage;
        // LoadSnapshot may have told of these very bytes already, and then this call stays silent.
        // Forgetting comes after it, because the file is whole again and the same damage would be
        // news.
        NotifyDamage(*damage, oldBytes);
        ForgetDamage(hive_);
    }
}

// Repairs a hive without a TRegistry and without calling the notify function: the damage goes back
// to the caller instead. Nothing is returned, and nothing written to the hive, when it is missing
// or whole.
std::optional<THiveDamage> RepairHive(const std::filesystem::path& hive) {
    std::error_code ec;
    // Tested before the lock, which would otherwise create a lock file beside a hive that does not
    // exist.
    if (!std::filesystem::exists(hive, ec)) return std::nullopt;
    THiveLock lock(hive);
    std::string bytes;
    std::optional<THiveDamage> damage;
    const THiveData data = ReadHiveLocked(hive, bytes, damage, true);
    if (!damage) return std::nullopt;
    // The lock is held from the read to this rename, so no change by another instance can fall
    // between them and be lost.
    ReplaceHive(hive, HiveText(data));
    damage->Repaired = true;
    ForgetDamage(hive);
    return damage;
}

}  // namespace poloha
