/*
 * Turns a list of methods into the bytes of a line-based text file and back, and keeps lines it
 * cannot read from being lost between a load and a later save. LoadMethods reads the file,
 * ParseMethodFileText splits it into lines and ParseMethodLine cuts each line into fields with
 * CutField. SaveMethods goes the other way through MethodsToFileText and AppendMethodLine, so
 * writer and reader must agree on the separators. TMethodFileState joins the two directions: a
 * load leaves the unread lines and the file's stamp and hash in it, and a save with that state
 * puts the lines back and, with check, compares versions first.
 */
#include "engine/MethodFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/CodePage.h"
#include "engine/TextForms.h"

namespace poloha {

// Dropping one character when the separator is missing makes sure that a loop running until the
// text is empty also ends on malformed input. The empty field then makes StrToInt throw: the pin
// list "3,4" reads 3 and fails on the "4", which has no comma behind it.
std::string_view CutField(std::string_view& text, char separator) {
    const std::size_t pos = text.find(separator);
    if (pos == std::string_view::npos) {
        if (!text.empty()) text.remove_prefix(1);
        return {};
    }
    const std::string_view field = text.substr(0, pos);
    text.remove_prefix(pos + 1);
    return field;
}

// The field is copied before the erase, because the view it comes from points into text. Cutting
// "ab:c" at ':' shrinks the view from 4 to 1, so 3 characters are erased.
std::string CutField(std::string& text, char separator) {
    std::string_view view = text;
    const std::string field(CutField(view, separator));
    text.erase(0, text.size() - view.size());
    return field;
}

// Kind selects the static_cast, so it must match the object's real class. A new kind needs a case
// here and in ReadProperty, and its text must be free of ',' and ')', which end a field and the
// property list.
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
    // Converting character by character lets the message show the first one that has no code.
    // NextUtf8 moves i past the character, so start and i enclose its bytes.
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

namespace {

// The last number or property gets its comma too, since CutField finds a field only by the
// separator behind it. Inputs 1 and 2, definition 5, property 10 and output 3 become
// "1,2,>5(10,)>3,;"; a method without steps is its name and ':'.
void AppendMethodLine(std::string& text, const TMetoda& m) {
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

}  // namespace

// Merges two sequences in one pass. The position in unread only moves forward, so unread must be
// ordered by After, as ParseMethodFileText leaves it. With methods A and B and unread lines whose
// After is 0, 1 and 1, the output is the first line, A, the second, the third, B.
std::string MethodsToFileText(const TStepDefs& /*defs*/, const std::vector<TMetoda>& methods,
                              const std::vector<TUnreadLine>& unread) {
    std::string text;
    std::size_t next = 0;  // the next unread line to put back
    const auto putBack = [&](std::size_t upTo) {
        for (; next < unread.size() && unread[next].After <= upTo; ++next) {
            // Bytes are already in the file's encoding, so they must not go through Utf8ToCp1250.
            text += unread[next].Bytes;
            text += "\r\n";
        }
    };
    for (std::size_t i = 0; i < methods.size(); ++i) {
        putBack(i);
        AppendMethodLine(text, methods[i]);
    }
    // The largest size_t lets through what remains, also a line whose After exceeds the number of
    // methods because some were deleted since the load.
    putBack(static_cast<std::size_t>(-1));
    return text;
}

namespace {

// Conversion errors pass through to the caller. An empty field is such an error for the four types
// that have a case here.
TPinValue ReadProperty(TPinType type, std::string_view text) {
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

void ReadPins(std::string_view field, TPinArray& pins) {
    while (!field.empty()) AppendPin(pins, StrToInt(CutField(field, ',')));
}

}  // namespace

// The cuts must stay in this order, since each starts where the one before it ended.
// "A:1,2,>5(10,)>3,;" gives the name A, input pins "1,2,", index 5, properties "10,", an empty
// text and output pins "3,".
void ParseMethodLine(std::string_view line, const TStepDefs& defs, TMetoda& method) {
    // Set before any step can throw, so that the caller can still name the method it leaves out.
    method.Name = Cp1250ToUtf8(CutField(line, ':'));
    // Every step ends with ";" and takes at least six bytes (">0()>;"): room
    // for them all at once, so that a long line's steps are not moved again
    // and again as the array grows.
    const auto ends = static_cast<std::size_t>(std::count(line.begin(), line.end(), ';'));
    // The second bound limits the reservation for a line that is mostly ';': 600 of them reserve
    // 100 steps, not 600.
    method.Steps.reserve(std::min(ends, line.size() / 6));
    while (!line.empty()) {
        TStep step;
        ReadPins(CutField(line, '>'), step.Inputs);
        step.DefIndex = StrToInt(CutField(line, '('));
        std::string_view props = CutField(line, ')');
        // The index comes from the file and addresses defs next, so it has to be checked first.
        if (step.DefIndex < 0 || step.DefIndex >= static_cast<int>(defs.size()))
            throw ERangeError("Range check error: step definition " + IntToStr(step.DefIndex) +
                              " is outside 0.." + IntToStr(static_cast<int>(defs.size()) - 1));
        const TStepDef& def = *defs[static_cast<std::size_t>(step.DefIndex)];
        step.PropValues.reserve(def.Properties.size());
        // The definition, not the text, decides how many fields are read and as what type. If the
        // text has too few, CutField returns an empty field; fields beyond the definition's count
        // are ignored.
        for (const TPropertyType& prop : def.Properties)
            step.PropValues.push_back(ReadProperty(prop.PinType, CutField(props, ',')));
        CutField(line, '>');
        ReadPins(CutField(line, ';'), step.Outputs);
        method.Steps.push_back(std::move(step));
    }
}

namespace {

// Keeps the message short: of 25 unread lines it lists 20 and adds that there are 5 more.
std::string UnreadList(const std::vector<TUnreadLine>& unread) {
    constexpr std::size_t kListed = 20;
    std::string text;
    for (std::size_t i = 0; i < unread.size() && i < kListed; ++i)
        text += "\n  řádek " + std::to_string(unread[i].Line) + ", metoda \"" + unread[i].Name + "\": " +
                unread[i].Reason;
    if (unread.size() > kListed) text += "\n  ... a dalších " + std::to_string(unread.size() - kListed) + " řádků";
    return text;
}

}  // namespace

// The order of initialization matters. The message, Line and Reason are taken from the parameters
// before these are moved into members, and members are initialized in the order the class declares
// them, so Line and Reason must stay declared ahead of Unread.
TMethodFileError::TMethodFileError(std::vector<TUnreadLine> unread, std::filesystem::path backup,
                                   std::filesystem::path file, bool keptInFile)
    : EPolohaError([&] {
          std::string text = "Soubor " + (file.empty() ? std::string("s metodami") : file.string());
          text += unread.size() == 1 ? ": tuto metodu nelze přečíst, a proto nebyla načtena:"
                                     : ": tyto metody nelze přečíst, a proto nebyly načteny:";
          text += UnreadList(unread);
          text += "\nVšechny ostatní metody jsou načteny.";
          if (keptInFile)
              text += " Nepřečtené řádky se při ukládání zapíší zpět do souboru beze změny, takže je lze později "
                      "opravit v textovém editoru.";
          if (!backup.empty()) text += " Celý původní soubor byl uložen jako " + backup.string() + ".";
          return text;
      }()),
      Line(unread.empty() ? 0 : unread.front().Line),
      Reason(unread.empty() ? std::string() : unread.front().Reason),
      Unread(std::move(unread)),
      BackupPath(std::move(backup)),
      FilePath(std::move(file)) {}

TMethodFileChanged::TMethodFileChanged(std::filesystem::path file)
    : EPolohaError("Soubor " + file.string() +
                   " se od načtení změnil (uložila do něj jiná kopie programu nebo jiný program); metody nebyly "
                   "uloženy, aby se jeho změny neztratily."),
      FilePath(std::move(file)) {}

void ParseMethodFileText(std::string_view bytes, const TStepDefs& defs, std::vector<TMetoda>& methods,
                         std::vector<TUnreadLine>* unread) {
    std::vector<TUnreadLine> found;
    // The caller's vector may already hold methods; After counts only those added by this call.
    const std::size_t firstMethod = methods.size();
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        // A last line without a line end runs to the end of the bytes; pos then passes the size
        // and the loop stops.
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view raw = bytes.substr(pos, end - pos);
        // CR LF, LF and a lone CR each end one line.
        pos = end + (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
        ++lineNo;
        TMetoda method;
        try {
            ParseMethodLine(raw, defs, method);
        } catch (const EPolohaError& e) {
            // The method is left out whole: a method cut at the bad field would
            // run and be saved as if it were all there.
            // The message quotes the bad field as it stands in the file.
            found.push_back(TUnreadLine{lineNo, method.Name, Cp1250ToUtf8(e.what()), std::string(raw),
                                        methods.size() - firstMethod});
            continue;
        }
        methods.push_back(std::move(method));
    }
    if (unread != nullptr) {
        for (TUnreadLine& u : found) unread->push_back(std::move(u));
    } else if (!found.empty()) {
        throw TMethodFileError(std::move(found), {}, {}, false);
    }
}

namespace {

// Fit only for comparisons within one run: std::hash does not promise the same value in another
// run, so it must not be stored.
std::size_t HashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// Keeps a copy of the file beside it: "Options.cfg.bak", or the first of
// "Options.cfg.bak1".. that is free or already holds the same bytes. The copy
// never lets anyone read more than the file itself does, and is made only of
// a file that is its own (not of what a symlink points to). Empty when none
// was made.
std::filesystem::path KeepBackup(const std::filesystem::path& file, std::string_view bytes) {
    struct stat own {};
    // lstat, unlike stat, does not follow a symlink, so S_ISREG is false for one.
    if (::lstat(file.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) return {};
    const mode_t mode = own.st_mode & 0666;
    for (int i = 0; i < 100; ++i) {
        std::filesystem::path candidate = file;
        candidate += i == 0 ? std::string(".bak") : ".bak" + std::to_string(i);
        // O_EXCL makes finding a free name and creating the file a single step, so an existing
        // file is never written into.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST) return {};
            std::string old;
            try {
                // Loading the same unreadable file again finds its earlier copy here and adds no
                // new one. A candidate that differs or cannot be read is passed over.
                if (ReadRegularFile(candidate, old) && old == bytes) return candidate;
            } catch (const EInOutError&) {
            }
            continue;
        }
        bool ok = true;
        try {
            WriteAll(fd, bytes);
        } catch (const EInOutError&) {
            ok = false;
        }
        // fsync can report write errors that surface late, so the copy counts as made only after
        // it succeeds.
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            ::unlink(candidate.c_str());
            return {};
        }
        return candidate;
    }
    return {};
}

}  // namespace

void LoadMethods(const std::filesystem::path& file, const TStepDefs& defs, std::vector<TMetoda>& methods,
                 TMethodFileState* state) {
    RemoveStaleTemporaries(file);
    std::string bytes;
    TFileStamp stamp;
    if (!ReadRegularFile(file, bytes, &stamp)) {
        // If another program creates the file after the read above found none, O_EXCL fails with
        // EEXIST and the branch below reads what that program wrote.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            throw EInOutError("Soubor " + file.string() + " nelze vytvořit: " + DescribeIoError(MakeInOutError(errno)),
                              errno);
        if (fd >= 0) {
            ::close(fd);
            // Remembers the new empty file's version, so that the first save does not take it for
            // a change from outside.
            stamp = StampOf(file);
        } else if (!ReadRegularFile(file, bytes, &stamp)) {
            throw EInOutError("Soubor " + file.string() + " nelze otevřít.", ENOENT);
        }
    }
    std::vector<TUnreadLine> unread;
    ParseMethodFileText(bytes, defs, methods, &unread);
    // Filled before the throw below, so that a caller catching TMethodFileError has a complete
    // state to save with. Unread is copied because the list itself moves into the exception.
    if (state != nullptr) {
        state->Read = true;
        state->Unread = unread;
        state->Stamp = stamp;
        state->Hash = HashOf(bytes);
    }
    if (!unread.empty()) throw TMethodFileError(std::move(unread), KeepBackup(file, bytes), file, state != nullptr);
}

void SaveMethods(const std::filesystem::path& file, const TStepDefs& defs, const std::vector<TMetoda>& methods,
                 TMethodFileState* state, bool check) {
    const std::string text =
        MethodsToFileText(defs, methods, state != nullptr ? state->Unread : std::vector<TUnreadLine>{});
    if (state != nullptr && check) {
        const TFileStamp now = StampOf(file);
        // The stamp is the cheap test; the bytes are read only when it differs. A file that was
        // merely touched, or already holds the new text, is no conflict, and one that has been
        // deleted is written anew.
        if (now.Exists && !(now == state->Stamp)) {
            std::string onDisk;
            if (ReadRegularFile(file, onDisk) && HashOf(onDisk) != state->Hash && onDisk != text)
                throw TMethodFileChanged(file);
        }
    }
    RemoveStaleTemporaries(file);
    const TFileStamp written = WriteFileAtomically(file, text);
    // Reached only after a successful write; if it throws, state still describes the earlier
    // version.
    if (state != nullptr) {
        state->Stamp = written;
        state->Hash = HashOf(text);
    }
}

}  // namespace poloha
