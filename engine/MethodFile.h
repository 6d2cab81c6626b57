// The method file "Options.cfg": one method per line, in Windows-1250, lines
// ending CR LF. Steps refer to the catalogue by definition index.
//
//   line  = name ":" {step}
//   step  = {input ","} ">" defIndex "(" {property ","} ")>" {output ","} ";"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Errors.h"
#include "engine/Files.h"
#include "engine/Method.h"

namespace poloha {

// Returns the text before the first separator and removes it and the
// separator from text. Without the separator: returns "" and removes the
// first character (nothing when text is empty).
std::string CutField(std::string& text, char separator);
// The same on a view of the text, without copying: the reader's own form.
std::string_view CutField(std::string_view& text, char separator);

// The text form of one property value (empty for a slot without a value).
std::string PropertyText(const TPinValue& value);

// A line of the file that did not read. Its method is left out whole (never
// cut at the bad field), and the line goes back into the file as it stood at
// the next save, so that nothing of it is lost.
struct TUnreadLine {
    int Line = 0;           // 1-based
    std::string Name;       // the method's name as far as it reads (UTF-8)
    std::string Reason;     // the runtime's message for the bad field
    std::string Bytes;      // the line's bytes in the file, without its line end
    std::size_t After = 0;  // how many methods of the file were read before it
};

// The whole file as bytes: Windows-1250, CR LF after every line. Unread lines
// go back after as many methods as were read before them (or last).
std::string MethodsToFileText(const TStepDefs& defs, const std::vector<TMetoda>& methods,
                              const std::vector<TUnreadLine>& unread = {});

// Reads one line (its Windows-1250 bytes, without the line end) into method.
// Only the name can hold letters beyond ASCII; the steps are read from the
// bytes as they are. Throws the runtime's conversion or range error for the
// bad field (quoting the field's bytes); method is then incomplete and must
// not be used.
void ParseMethodLine(std::string_view line, const TStepDefs& defs, TMetoda& method);

// Reads file bytes line by line (CR LF, LF and a lone CR each end a line),
// appending the method of every line that reads, in time linear in the
// text's length. A line that does not read goes to *unread; without unread,
// the first such line throws TMethodFileError once all lines are read.
void ParseMethodFileText(std::string_view bytes, const TStepDefs& defs, std::vector<TMetoda>& methods,
                         std::vector<TUnreadLine>* unread = nullptr);

// The method file had lines that did not read: their methods are left out
// and named here; every other method is loaded.
class TMethodFileError : public EPolohaError {
public:
    TMethodFileError(std::vector<TUnreadLine> unread, std::filesystem::path backup, std::filesystem::path file,
                     bool keptInFile);
    int Line;                          // 1-based, of the first line that did not read
    std::string Reason;                // the runtime's message for its bad field
    std::vector<TUnreadLine> Unread;
    std::filesystem::path BackupPath;  // copy of the whole file as it was read; empty if none was made
    std::filesystem::path FilePath;
};

// What a read of the method file leaves for the saves after it.
struct TMethodFileState {
    // False until the file was read (or created): it is then never written over.
    bool Read = false;
    std::vector<TUnreadLine> Unread;
    // The version read or written last, and its bytes' hash: a save that finds
    // another version on disk knows that someone else wrote the file meanwhile.
    TFileStamp Stamp;
    std::size_t Hash = 0;
};

// The file changed on disk since this program read or wrote it (another copy
// of the program saved into it, or an editor): saving now would lose that.
class TMethodFileChanged : public EPolohaError {
public:
    explicit TMethodFileChanged(std::filesystem::path file);
    std::filesystem::path FilePath;
};

// Appends the methods of the file and fills state. A missing file is created
// empty. Leftovers of interrupted saves beside it are removed first. The
// file must be a regular file (a named pipe or a folder is refused, never
// waited on). Lines that do not read are kept in state.Unread; the whole file
// is then copied beside it (Options.cfg.bak, with the file's own permissions;
// not when Options.cfg is a symlink) and TMethodFileError is raised after all
// readable methods were appended. Errors opening or reading the file are
// EInOutError naming it.
void LoadMethods(const std::filesystem::path& file, const TStepDefs& defs, std::vector<TMetoda>& methods,
                 TMethodFileState* state = nullptr);

// Replaces the file atomically with the methods and the unread lines of
// state (see WriteFileAtomically). With state and check, a file whose version
// on disk is not the one state remembers (and whose bytes differ from both
// that one and the new ones) is left alone and TMethodFileChanged is raised.
// On success state remembers the version written. On failure the old file is
// untouched and an EInOutError is raised.
void SaveMethods(const std::filesystem::path& file, const TStepDefs& defs, const std::vector<TMetoda>& methods,
                 TMethodFileState* state = nullptr, bool check = false);

// Why a method name cannot be stored in the file as typed (a ":", which ends
// the name; a line break; a character Windows-1250 has no code for), as the
// text the user is shown; empty when it can.
std::string MethodNameProblem(std::string_view name);

}  // namespace poloha
