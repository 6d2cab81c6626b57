// The registry of the current user (HKEY_CURRENT_USER) kept as one hive file.
//
// Where it lives: $XDG_CONFIG_HOME/poloha/registry.hive, with $XDG_CONFIG_HOME
// defaulting to ~/.config (a relative or empty $XDG_CONFIG_HOME is ignored, as
// the XDG rules say). Every accessor can also be given another hive path.
// Beside the hive, in the same folder:
//   registry.hive.lock        lock file; writers hold an exclusive flock on it
//   registry.hive.tmp-XXXXXX  the next hive while it is written (renamed over
//                             the hive; a stale one left by a killed writer is
//                             removed by the next writer)
//   registry.hive.bad, .bad1, ... .bad99
//                             a damaged hive, kept aside byte for byte
//
// File format: UTF-8 text, one item per line; lines end LF (CR LF accepted,
// and so is a byte-order mark before the first line).
// Blanks and tabs around an item are ignored, and so are empty lines and lines
// starting with ";" or "#".
//
//   [\Software\Brennhald\Detekce polohy Velmira]   a key, by its full path
//   "SourceType"=dword:1                           REG_DWORD
//   "SourceFilename"="MP2001.avi"                  REG_SZ
//   "Path"=expand:"%HOME%\\video"                  REG_EXPAND_SZ (stored as written)
//   "Scale"=hex:00,00,00,00,00,00,f0,3f            REG_BINARY, bytes in hex
//
// - A key line names the key's whole path below HKEY_CURRENT_USER; the parts
//   are separated by "\" (a leading "\" is optional, "[\]" is the root key).
//   The values below it belong to that key, up to the next key line. Naming a
//   key creates its parent keys too; a key may appear more than once.
// - Key paths and value names compare without regard to case (ASCII letters
//   and the Latin letters of U+00C0..U+017F, which cover Czech); the hive keeps
//   the spelling under which a key or value was first written.
// - Texts (value names and string data) are in double quotes; inside them "\\"
//   stands for a backslash, "\"" for a quote, and "\n", "\r", "\t", "\xHH" for
//   control characters (every byte below 0x20 and 0x7F is written that way).
// - A DWORD is written in decimal, 0 to 4294967295; a hand-written "-1" or a
//   "0x" hexadecimal number is read as well. A 32-bit integer is stored as its
//   two's complement bit pattern, so -1 is written 4294967295.
// - A value given twice in one key: the last one counts.
// Any other line makes the hive damaged (see THiveDamage). Such a line is left
// out and everything else is read; a value line below a key line that cannot
// be read is left out too, since its key is unknown.
//
// Saving: an accessor collects what it writes and applies it when it closes
// (CloseKey or destruction). Applying is one read-modify-write under the lock:
// the hive is read afresh, this accessor's writes are applied to it, and the
// result replaces the hive atomically (temporary file in the same folder,
// fsync, rename, fsync of the folder). So two program instances that share a
// hive never tear it, and neither loses the values the other wrote: the one
// that saves last wins only for the values both of them wrote. Readers take no
// lock: they always see a whole hive, the old one or the new one.
//
// A damaged hive: the accessor that reads it keeps the lines that read (the
// lines that do not are named in THiveDamage), copies the file byte for byte
// to registry.hive.bad (under the lock) and tells SetHiveDamageNotify once
// per damaged file. The hive file itself is left as it is until the next save
// of any accessor, which writes it back, under the lock, from the lines that
// read with the save's own writes applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Errors.h"

namespace poloha {

// The type of a stored value (Unknown: the value does not exist).
enum class TRegDataType { Unknown, String, ExpandString, Integer, Binary };

// A registry operation failed. The text is the whole message for the user
// ("Invalid data type for 'X'", "Failed to get data for 'X'", "Failed to set
// data for 'X'"); Name is X and Cause says why, when there is more to say
// (the file's I/O error, a damaged hive that could not be kept aside).
class ERegistryError : public EPolohaError {
public:
    ERegistryError(const std::string& message, std::string name, std::string cause = {});
    std::string Name;
    std::string Cause;
};

ERegistryError InvalidDataType(std::string_view name);
ERegistryError FailedToGetData(std::string_view name, std::string cause = {});
ERegistryError FailedToSetData(std::string_view name, std::string cause = {});

// One line of a damaged hive that was left out.
struct THiveDroppedLine {
    int Line = 0;        // 1-based
    std::string Text;    // the line for a message: at most 60 characters, "…" where it was cut,
                         // U+FFFD for a control character or a byte that is not UTF-8
    std::string Reason;  // why it was left out (Czech)
};

// A hive that holds lines that could not be read as the format above.
struct THiveDamage {
    std::filesystem::path Hive;
    std::filesystem::path KeptAs;  // the byte-for-byte copy; empty when none was made
    std::vector<THiveDroppedLine> Dropped;  // in file order, never empty
    bool Repaired = false;  // the hive was written back without the dropped lines
    // The notice for the user, in Czech: the hive, every dropped line (the
    // first 20 of them, then their number), the copy, and when the hive is
    // (or will be) written back.
    std::string Message() const;
};

// $XDG_CONFIG_HOME (or ~/.config) and $XDG_DATA_HOME (or ~/.local/share).
std::filesystem::path XdgConfigHome();
std::filesystem::path XdgDataHome();
// XdgConfigHome() / "poloha/registry.hive".
std::filesystem::path DefaultHivePath();

// Called (on the thread that found it, outside every lock) when an accessor
// of this process reads a damaged hive and sets it aside; must return at
// once. Called once per damaged file: the same bytes found again (by the next
// accessor, before a save repaired them) are not told again. The desktop
// program shows the notice; nothing is called when unset.
void SetHiveDamageNotify(std::function<void(const THiveDamage&)> notify);

// For the user-interface thread: under the lock, a damaged hive is copied
// aside and written back from the lines that read. The damage found, with
// KeptAs set and Repaired true; nullopt when the hive is whole (or missing).
// Throws EInOutError when it cannot be read, copied or written. Nobody is
// notified: the caller tells the user.
std::optional<THiveDamage> RepairHive(const std::filesystem::path& hive);

// An accessor on HKEY_CURRENT_USER, opened on one key at a time. It reads the
// hive when first needed and keeps that picture (with its own writes applied)
// until it closes. Not shared between threads: give every thread its own.
class TRegistry {
public:
    // What an accessor does about a damaged hive.
    enum class TOnDamage {
        KeepAside,  // copy it aside, notify, and repair it at the next save (see above)
        // Touch nothing: no copy, no notice; reads see the lines that read and
        // Damage() tells (KeptAs empty); a save into a damaged hive fails with
        // "Failed to set data for 'X'" and writes nothing. For the frame run,
        // which must never write or repair the hive for the user.
        LeaveAlone,
    };

    TRegistry();  // the hive at DefaultHivePath()
    explicit TRegistry(std::filesystem::path hive, TOnDamage onDamage = TOnDamage::KeepAside);
    // Applies pending writes, as CloseKey does, but never throws: a failure
    // here is lost, so callers that must know call CloseKey first.
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Makes key the current key. A path starting with "\" is absolute, any
    // other is relative to the current key. A missing key is created when
    // canCreate is set (the hive file changes when the accessor closes);
    // otherwise the result is false and the current key stays.
    bool OpenKey(std::string_view key, bool canCreate);
    // Applies the pending writes to the hive file (see Saving above) and
    // returns to the root key. Throws "Failed to set data for 'X'", X being
    // the first value written (or the key created) since the last close.
    void CloseKey();

    bool KeyExists(std::string_view key);
    // Values of the current key.
    bool ValueExists(std::string_view name);
    TRegDataType GetDataType(std::string_view name);
    // Bytes of the data: 4 for a DWORD, text bytes + 1 for a string (with its
    // terminating zero), the byte count for binary data; -1 when missing.
    int GetDataSize(std::string_view name);

    // A missing value: "Failed to get data for 'X'"; a value of another type
    // (for a string: other than String and ExpandString): "Invalid data type
    // for 'X'". A hive that cannot be read: "Failed to get data for 'X'" with
    // the I/O error as Cause. A string that holds a NUL or is not valid UTF-8
    // is refused ("Failed to get data for 'X'", Cause saying which), never
    // handed on cut or changed.
    std::int32_t ReadInteger(std::string_view name);
    bool ReadBool(std::string_view name);  // a DWORD, non-zero is true
    std::string ReadString(std::string_view name);
    std::string ReadBinaryData(std::string_view name);

    void WriteInteger(std::string_view name, std::int32_t value);
    void WriteBool(std::string_view name, bool value);  // DWORD 1 or 0
    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    void WriteBinaryData(std::string_view name, std::string_view bytes);

    // Path of the current key without the leading "\" ("" is the root).
    const std::string& CurrentPath() const { return current_; }
    const std::filesystem::path& HivePath() const { return hive_; }
    // Set when this accessor found the hive damaged (the last time it read it).
    const std::optional<THiveDamage>& Damage() const { return damage_; }

    struct TValue {
        std::string Name;
        TRegDataType Type = TRegDataType::Unknown;
        std::uint32_t DWord = 0;
        std::string Bytes;  // the text, or the binary data
    };
    struct TKey {
        std::string Path;  // without the leading "\"
        std::vector<TValue> Values;
    };
    using THiveData = std::vector<TKey>;

private:
    struct TChange {
        std::string Key;
        std::optional<TValue> Value;  // empty: only the key is created
    };

    void LoadSnapshot(std::string_view name, bool forWrite);
    TValue* FindValue(std::string_view name);
    const TValue& ValueToRead(std::string_view name, bool (*typeOk)(TRegDataType));
    void Write(std::string_view name, TValue value);
    void Commit();

    std::filesystem::path hive_;
    std::optional<THiveData> snapshot_;
    std::string current_;
    std::vector<TChange> pending_;
    std::optional<THiveDamage> damage_;
    TOnDamage onDamage_;
};

// The text form in memory: what the bytes of a hive file read as, with the
// lines that were left out, and the text a save writes for some data.
struct THiveText {
    TRegistry::THiveData Data;
    std::vector<THiveDroppedLine> Dropped;
};
THiveText ParseHiveText(std::string_view bytes);
std::string HiveText(const TRegistry::THiveData& data);

// Hooks for the tests of the save path; null in the program.
namespace hive_test {
// Called after the next hive is written and flushed, before it is renamed
// over the old one.
extern void (*BeforeRename)();
}  // namespace hive_test

}  // namespace poloha
