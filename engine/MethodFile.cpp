#include "engine/MethodFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/CodePage.h"
#include "engine/TextForms.h"

namespace poloha {

std::string CutField(std::string& text, char separator) {
    const std::size_t pos = text.find(separator);
    if (pos == std::string::npos) {
        if (!text.empty()) text.erase(0, 1);
        return {};
    }
    std::string field = text.substr(0, pos);
    text.erase(0, pos + 1);
    return field;
}

std::string PropertyText(const TPinValue& slot) {
    const TValue* v = slot.Value.get();
    if (v == nullptr) return {};
    switch (v->Kind) {
        case TPinType::tpInteger: return IntToStr(static_cast<const TIntegerType*>(v)->Value);
        case TPinType::tpBoolean: return BoolToStr(static_cast<const TBooleanType*>(v)->IsTrue());
        case TPinType::tpReal: return FloatToStr(static_cast<const TRealType*>(v)->Value);
        case TPinType::tpTColor: return ColorToString(static_cast<const TColorType*>(v)->Value);
        default: return {};
    }
}

std::string MethodNameProblem(std::string_view name) {
    if (name.find(':') != std::string_view::npos)
        return "Název metody nesmí obsahovat dvojtečku \":\": v souboru Options.cfg odděluje název metody "
               "od jejích kroků, takže by se metoda při příštím načtení nepřečetla.";
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return "Název metody nesmí obsahovat konec řádku: v souboru Options.cfg je každá metoda na jednom řádku.";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        NextUtf8(name, i);
        const std::string_view character = name.substr(start, i - start);
        bool lossy = false;
        Utf8ToCp1250(character, &lossy);
        if (lossy)
            return "Název metody nesmí obsahovat znak \"" + std::string(character) +
                   "\": soubor Options.cfg je v kódování Windows-1250, které jej neumí uložit.";
    }
    return {};
}

std::string MethodsToFileText(const TStepDefs& /*defs*/, const std::vector<TMetoda>& methods) {
    std::string text;
    for (const TMetoda& m : methods) {
        std::string line = m.Name;
        line += ':';
        for (const TStep& s : m.Steps) {
            for (std::int32_t pin : s.Inputs.Pins) {
                line += IntToStr(pin);
                line += ',';
            }
            line += '>';
            line += IntToStr(s.DefIndex);
            line += '(';
            for (const TPinValue& p : s.PropValues) {
                line += PropertyText(p);
                line += ',';
            }
            line += ")>";
            for (std::int32_t pin : s.Outputs.Pins) {
                line += IntToStr(pin);
                line += ',';
            }
            line += ';';
        }
        text += Utf8ToCp1250(line);
        text += "\r\n";
    }
    return text;
}

namespace {

TPinValue ReadProperty(TPinType type, const std::string& text) {
    TPinValue slot;
    slot.PinType = type;
    switch (type) {
        case TPinType::tpInteger: {
            auto v = std::make_shared<TIntegerType>();
            v->Value = StrToInt(text);
            slot.Value = v;
            break;
        }
        case TPinType::tpBoolean: {
            auto v = std::make_shared<TBooleanType>();
            v->Value = StrToBool(text) ? 1 : 0;
            slot.Value = v;
            break;
        }
        case TPinType::tpReal: {
            auto v = std::make_shared<TRealType>();
            v->Value = StrToFloat(text);
            slot.Value = v;
            break;
        }
        case TPinType::tpTColor: {
            auto v = std::make_shared<TColorType>();
            v->Value = StringToColor(text);
            slot.Value = v;
            break;
        }
        default: break;  // the field is consumed; the slot gets its type and no value
    }
    return slot;
}

void ReadPins(std::string field, TPinArray& pins) {
    while (!field.empty()) AppendPin(pins, StrToInt(CutField(field, ',')));
}

}  // namespace

void ParseMethodLine(std::string line, const TStepDefs& defs, std::vector<TMetoda>& methods) {
    methods.emplace_back();
    TMetoda& method = methods.back();
    method.Name = CutField(line, ':');
    while (!line.empty()) {
        // A step joins its method only once every field of it was read, so that a
        // half-read step is never run or written back.
        TStep step;
        ReadPins(CutField(line, '>'), step.Inputs);
        step.DefIndex = StrToInt(CutField(line, '('));
        std::string props = CutField(line, ')');
        if (step.DefIndex < 0 || step.DefIndex >= static_cast<int>(defs.size()))
            throw ERangeError("Range check error: step definition " + IntToStr(step.DefIndex) +
                              " is outside 0.." + IntToStr(static_cast<int>(defs.size()) - 1));
        const TStepDef& def = *defs[static_cast<std::size_t>(step.DefIndex)];
        step.PropValues.reserve(def.Properties.size());
        for (const TPropertyType& prop : def.Properties)
            step.PropValues.push_back(ReadProperty(prop.PinType, CutField(props, ',')));
        CutField(line, '>');
        ReadPins(CutField(line, ';'), step.Outputs);
        method.Steps.push_back(std::move(step));
    }
}

TMethodFileError::TMethodFileError(int line, std::string reason, std::filesystem::path backup,
                                   std::filesystem::path file)
    : EPolohaError([&] {
          std::string text = "Soubor " + file.string() + ", řádek " + std::to_string(line) + ": " + reason + ".";
          text += " Metody přečtené před chybou zůstávají k dispozici.";
          if (!backup.empty()) text += " Celý původní soubor byl uložen jako " + backup.string() + ".";
          return text;
      }()),
      Line(line),
      Reason(std::move(reason)),
      BackupPath(std::move(backup)),
      FilePath(std::move(file)) {}

void ParseMethodFileText(std::string_view bytes, const TStepDefs& defs, std::vector<TMetoda>& methods) {
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        std::string_view raw = bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? bytes.size() : end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        ++lineNo;
        try {
            ParseMethodLine(Cp1250ToUtf8(raw), defs, methods);
        } catch (const EPolohaError& e) {
            throw TMethodFileError(lineNo, e.what(), {}, {});
        }
    }
}

namespace {

std::string ReadWholeFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw MakeInOutError(errno);
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw MakeInOutError(e);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Keeps a copy of the file beside it: "Options.cfg.bak", or the first of
// "Options.cfg.bak1".. that is free or already holds the same bytes.
std::filesystem::path KeepBackup(const std::filesystem::path& file, std::string_view bytes) {
    for (int i = 0; i < 100; ++i) {
        std::filesystem::path candidate = file;
        candidate += i == 0 ? std::string(".bak") : ".bak" + std::to_string(i);
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            try {
                if (ReadWholeFile(candidate) == bytes) return candidate;
            } catch (const EInOutError&) {
            }
            continue;
        }
        try {
            WriteFileAtomically(candidate, bytes);
            return candidate;
        } catch (const EInOutError&) {
            return {};
        }
    }
    return {};
}

}  // namespace

void LoadMethods(const std::filesystem::path& file, const TStepDefs& defs, std::vector<TMetoda>& methods) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw MakeInOutError(errno);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
    }
    const std::string bytes = ReadWholeFile(file);
    try {
        ParseMethodFileText(bytes, defs, methods);
    } catch (const TMethodFileError& e) {
        throw TMethodFileError(e.Line, e.Reason, KeepBackup(file, bytes), file);
    }
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string tmpl = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw MakeInOutError(errno);
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw MakeInOutError(e);
    };
    // Keep the permissions of the file being replaced (a new file gets the usual ones).
    struct stat st {};
    mode_t mode = 0666;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(fd, mode) != 0) fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        throw MakeInOutError(e);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        throw MakeInOutError(e);
    }
    // Make the rename itself durable.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void SaveMethods(const std::filesystem::path& file, const TStepDefs& defs, const std::vector<TMetoda>& methods) {
    WriteFileAtomically(file, MethodsToFileText(defs, methods));
}

}  // namespace poloha
