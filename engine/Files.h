// The user's files as the program reads and writes them: reading never waits
// on something that is not a plain file (a named pipe opened for reading
// blocks until a writer comes), and a write replaces the file whole or not at
// all, never widening who may read it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/Errors.h"

namespace poloha {

// What identifies one version of a file on disk (the file a symlink names).
struct TFileStamp {
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    std::int64_t MTimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
};
TFileStamp StampOf(const std::filesystem::path& file);

// Why path cannot be read as a file of text: "Soubor X není obyčejný soubor,
// ale pojmenovaná roura" (or "složka", "zařízení", "soket"); nullopt for a
// regular file (also through a symlink) and for a path that does not exist.
std::optional<std::string> NotARegularFile(const std::filesystem::path& path);

// Reads the whole of a regular file into bytes. The open does not wait (a
// named pipe is refused, not read). False when the file does not exist;
// EInOutError for anything else, its text naming the file and the cause.
// stamp, when given, is the version read.
bool ReadRegularFile(const std::filesystem::path& file, std::string& bytes, TFileStamp* stamp = nullptr);

// At most maxBytes from the start of a regular file (the same rules); *size
// gets the whole file's size.
bool ReadRegularFileHead(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes,
                         std::uintmax_t* size);

// Writes every byte to fd (again after an interruption); EInOutError on failure.
void WriteAll(int fd, std::string_view bytes);

// Replaces path with bytes: a temporary file "<name>.tmp-XXXXXX" in the same
// folder, locked while it is written, flushed, then renamed over path, and
// the folder flushed. The new file has the permissions of the one it
// replaces (a new one those of the umask). On failure path is untouched, the
// temporary file is gone and EInOutError is raised. Returns the version written.
TFileStamp WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files of path's saves that were interrupted (the
// program killed before the rename); a save under way holds its file's lock
// and is left alone.
void RemoveStaleTemporaries(const std::filesystem::path& path);

// The error's text with the system's own words added when the named form
// hides them: "File access denied (Read-only file system)".
std::string DescribeIoError(const EInOutError& error);

}  // namespace poloha
