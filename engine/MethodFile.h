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
#include "engine/Method.h"

namespace poloha {

// Returns the text before the first separator and removes it and the
// separator from text. Without the separator: returns "" and removes the
// first character (nothing when text is empty).
std::string CutField(std::string& text, char separator);

// The text form of one property value (empty for a slot without a value).
std::string PropertyText(const TPinValue& value);

// The whole file as bytes: Windows-1250, CR LF after every line.
std::string MethodsToFileText(const TStepDefs& defs, const std::vector<TMetoda>& methods);

// Reads one line (UTF-8, without its line end) and appends its method, with
// every step read completely before the first bad field. Throws the runtime's
// conversion or range error for the bad field.
void ParseMethodLine(std::string line, const TStepDefs& defs, std::vector<TMetoda>& methods);

// Reads file bytes line by line, appending methods. Throws TMethodFileError
// (without a backup path) for the first bad line.
void ParseMethodFileText(std::string_view bytes, const TStepDefs& defs, std::vector<TMetoda>& methods);

// A line of the method file that could not be read. The methods before it, and
// the steps of its own method read before the bad field, stay loaded.
class TMethodFileError : public EPolohaError {
public:
    TMethodFileError(int line, std::string reason, std::filesystem::path backup, std::filesystem::path file);
    int Line;                          // 1-based
    std::string Reason;                // the runtime's message for the bad field
    std::filesystem::path BackupPath;  // copy of the whole file as it was read; empty if none was made
    std::filesystem::path FilePath;
};

// Appends the methods of the file. A missing file is created empty. After a
// bad line the whole file is copied beside it (see TMethodFileError) before
// the error is raised, so that a later save cannot lose the unread part.
// Errors opening or reading the file are EInOutError.
void LoadMethods(const std::filesystem::path& file, const TStepDefs& defs, std::vector<TMetoda>& methods);

// Replaces the file atomically: a temporary file in the same folder, flushed,
// then renamed over the old one. On failure the old file is untouched and an
// EInOutError is raised.
void SaveMethods(const std::filesystem::path& file, const TStepDefs& defs, const std::vector<TMetoda>& methods);

// Why a method name cannot be stored in the file as typed (a ":", which ends
// the name; a line break; a character Windows-1250 has no code for), as the
// text the user is shown; empty when it can.
std::string MethodNameProblem(std::string_view name);

// Writes bytes to path atomically, as SaveMethods does.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace poloha
