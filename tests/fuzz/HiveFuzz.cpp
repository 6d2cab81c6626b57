// Fuzz target for the settings hive: any bytes a user's hand edit or a cut
// write can leave in registry.hive.
//   - Every line either reads or is named as left out; a line left out fails
//     to read on its own, or is a value below a key line that was left out.
//   - The lines that read, taken without the others, read as the same hive.
//   - What is read writes back to a hive text that reads the same.
//   - Through the files: a damaged hive is reported and copied byte for byte
//     to registry.hive.bad, and the hive itself stays untouched until a save;
//     the save writes a whole hive that still holds every value that read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/CodePage.h"
#include "platform/Registry.h"

using namespace poloha;

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
    if (!ok) std::abort();
}

// A folder of its own (in memory where the system has one), removed at exit.
struct TFolder {
    TFolder() {
        std::string tmpl = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/poloha-hive-fuzz-XXXXXX");
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        Path = tmpl;
    }
    ~TFolder() {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    fs::path Path;
};

std::string FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The lines of bytes as the hive reads them: after a byte-order mark at the
// start, split at LF, a CR before it dropped.
std::vector<std::string_view> Lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t pos = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find('\n', pos);
        lines.push_back(bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end == std::string_view::npos ? bytes.size() : end + 1;
    }
    return lines;
}

constexpr std::string_view kSavedKey = "Poloha fuzz", kSaved = "Saved";

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool IsKeyLine(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '[';
}

bool IsItem(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] != ';' && line[first] != '#';
}

// Every value that read is in the hive file with the same type and data.
void ExpectValues(const fs::path& hive, const TRegistry::THiveData& data) {
    TRegistry reg(hive);
    for (const TRegistry::TKey& key : data) {
        Check(reg.OpenKey("\\" + key.Path, false));
        for (const TRegistry::TValue& v : key.Values) {
            if (Lower(key.Path) == Lower(kSavedKey) && Lower(v.Name) == Lower(kSaved)) continue;  // the save's own
            Check(reg.GetDataType(v.Name) == v.Type);
            switch (v.Type) {
                case TRegDataType::Integer: Check(static_cast<std::uint32_t>(reg.ReadInteger(v.Name)) == v.DWord); break;
                case TRegDataType::String:
                case TRegDataType::ExpandString:
                    // A text the program would get cut or changed is refused, never handed on.
                    if (v.Bytes.find('\0') != std::string::npos || !IsValidUtf8(v.Bytes)) {
                        try {
                            reg.ReadString(v.Name);
                            Check(false);
                        } catch (const ERegistryError& e) {
                            Check(!e.Cause.empty());
                        }
                    } else {
                        Check(reg.ReadString(v.Name) == v.Bytes);
                    }
                    break;
                case TRegDataType::Binary: Check(reg.ReadBinaryData(v.Name) == v.Bytes); break;
                case TRegDataType::Unknown: Check(false);
            }
        }
    }
    Check(!reg.Damage());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TFolder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // In memory.
    const THiveText text = ParseHiveText(bytes);
    const std::vector<std::string_view> lines = Lines(bytes);
    std::vector<bool> dropped(lines.size() + 1, false);
    for (const THiveDroppedLine& d : text.Dropped) {
        Check(d.Line >= 1 && d.Line <= static_cast<int>(lines.size()) && !dropped[static_cast<std::size_t>(d.Line)]);
        dropped[static_cast<std::size_t>(d.Line)] = true;
    }
    std::string kept;
    bool underBadKey = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (IsKeyLine(line)) underBadKey = dropped[i + 1];
        if (!dropped[i + 1]) {
            kept.append(line);
            kept.push_back('\n');
            continue;
        }
        Check(IsItem(line));
        if (!IsKeyLine(line) && underBadKey) continue;  // its key is unknown
        // It fails on its own (after a line end: a byte-order mark counts only at the file's start).
        Check(ParseHiveText("\n" + std::string(line)).Dropped.size() == 1);
    }
    const std::string written = HiveText(text.Data);
    const THiveText fromKept = ParseHiveText(kept);
    Check(fromKept.Dropped.empty() && HiveText(fromKept.Data) == written);
    const THiveText again = ParseHiveText(written);
    Check(again.Dropped.empty() && HiveText(again.Data) == written);

    // Through the files.
    const fs::path hive = folder.Path / "registry.hive";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.Path, ec)) fs::remove(entry.path(), ec);
    std::ofstream(hive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    {
        TRegistry reg(hive);
        reg.KeyExists("\\");
        Check(reg.Damage().has_value() == !text.Dropped.empty());
        if (reg.Damage()) {
            Check(reg.Damage()->Dropped.size() == text.Dropped.size());
            Check(FileBytes(reg.Damage()->KeptAs) == bytes);
            Check(!reg.Damage()->Message().empty());
        }
        Check(FileBytes(hive) == bytes);  // reading never rewrites it
        reg.OpenKey("\\" + std::string(kSavedKey), true);
        reg.WriteInteger(kSaved, 1);
        reg.CloseKey();
    }
    ExpectValues(hive, text.Data);
    if (!text.Dropped.empty()) Check(FileBytes(folder.Path / "registry.hive.bad") == bytes);
    return 0;
}
