/*
 * Reads the user's files through POSIX descriptors and saves them by way of a temporary file and a
 * rename. Both readers go through ReadUpTo, which gets its descriptor from OpenRegular, so the
 * type check, the retry after EINTR and the named error texts apply to both. A save returns the
 * stamp of the file it wrote, and StampOf looks a path up afresh; comparing the two shows whether
 * the path still holds that version. The lock a save keeps on its temporary file is what
 * RemoveStaleTemporaries tests before deleting.
 */
#include "engine/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace poloha {

namespace {

// WriteFileAtomically builds its temporary names from these two constants and
// RemoveStaleTemporaries recognises them by the same two.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // the XXXXXX of mkostemp

// Seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005. The cast comes before
// the multiplication so that the product is formed in 64 bits.
TFileStamp StampOfStat(const struct stat& st) {
    return TFileStamp{true, st.st_dev, st.st_ino, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "pojmenovaná roura";
    if (S_ISDIR(mode)) return "složka";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "zařízení";
    if (S_ISSOCK(mode)) return "soket";
    return "zvláštní soubor";
}

std::string NotRegularText(const std::filesystem::path& path, mode_t mode) {
    return "Soubor " + path.string() + " není obyčejný soubor, ale " + KindOf(mode);
}

// The errno value travels along as ErrorCode, so a caller can tell causes apart without parsing
// the text.
EInOutError NamedError(const std::filesystem::path& file, const char* doing, int error) {
    return EInOutError("Soubor " + file.string() + " " + doing + ": " + DescribeIoError(MakeInOutError(error)), error);
}

// Opens a regular file for reading without ever waiting in open(): O_NONBLOCK
// makes a named pipe return at once, and the file type is checked on the
// descriptor itself. -1 when it does not exist.
int OpenRegular(const std::filesystem::path& file, struct stat& st) {
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        throw NamedError(file, "nelze otevřít", errno);
    }
    if (::fstat(fd, &st) != 0) {
        // close() may overwrite errno, so the cause is saved first.
        const int e = errno;
        ::close(fd);
        throw NamedError(file, "nelze přečíst", e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError(NotRegularText(file, st.st_mode) + "; program z něj nečte.", EINVAL);
    }
    return fd;
}

bool ReadUpTo(const std::filesystem::path& file, std::size_t limit, std::string& bytes, struct stat& st) {
    bytes.clear();
    const int fd = OpenRegular(file, st);
    if (fd < 0) return false;
    // Only saves reallocations: the loop below reads to the end of the file or to limit, whatever
    // the size was at opening.
    if (static_cast<std::uintmax_t>(st.st_size) < limit) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (bytes.size() < limit) {
        // Never asks for more than is still allowed: with a limit of 100000 the first request is
        // for 65536 bytes and, if that is filled, the next for 34464.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw NamedError(file, "nelze přečíst", e);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

void SyncFolderOf(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

TFileStamp StampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return StampOfStat(st);
}

std::optional<std::string> NotARegularFile(const std::filesystem::path& path) {
    struct stat st {};
    // A stat that fails for any reason also gives nullopt, so nullopt does not promise that the
    // path can be read.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return NotRegularText(path, st.st_mode);
}

bool ReadRegularFile(const std::filesystem::path& file, std::string& bytes, TFileStamp* stamp) {
    struct stat st {};
    if (!ReadUpTo(file, std::string().max_size(), bytes, st)) {
        if (stamp) *stamp = {};
        return false;
    }
    // This stamp was taken before the first read. If the file is changed while it is being read,
    // the stamp describes the older state, not the newer one.
    if (stamp) *stamp = StampOfStat(st);
    return true;
}

bool ReadRegularFileHead(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes,
                         std::uintmax_t* size) {
    struct stat st {};
    const bool found = ReadUpTo(file, maxBytes, bytes, st);
    // The size comes from fstat, not from the bytes read, so a caller can see that the head was
    // cut: size 5000 with maxBytes 1000 leaves 1000 in bytes.
    if (size) *size = found ? static_cast<std::uintmax_t>(st.st_size) : 0;
    return found;
}

void WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may accept only part: if 4 of 10 bytes go out, the next call starts at offset 4
        // with 6 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeInOutError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

TFileStamp WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string tmpl = path.string() + std::string(kTempMark) + std::string(kTempRandom, 'X');
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw MakeInOutError(errno);
    // Held until the file is renamed or removed: whoever cleans up the
    // leftovers of killed saves (RemoveStaleTemporaries) leaves it alone.
    ::flock(fd, LOCK_EX);
    // Common exit for failures before the rename. The errno value comes in as an argument because
    // close and unlink may change errno; fail always throws, so no caller continues past it.
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw MakeInOutError(e);
    };
    // The permissions of the file being replaced; a new file gets the usual
    // ones. mkostemp made it 0600, so it was never readable by others meanwhile.
    struct stat st {};
    mode_t mode = 0666;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A new file gets 0666 without the umask bits: a umask of 022 gives 0644. It has to be
        // computed here because fchmod, unlike open, does not apply the umask.
        mode &= ~mask;
    }
    if (::fchmod(fd, mode) != 0) fail(errno);
    try {
        WriteAll(fd, bytes);
    } catch (const EInOutError& e) {
        fail(e.ErrorCode);
    }
    // The contents must reach the disk before the name does; otherwise a crash after the rename
    // could leave path naming an incomplete file.
    if (::fsync(fd) != 0) fail(errno);
    // Taken from the descriptor, so the stamp belongs to the file written here even if another
    // program replaces path right after the rename.
    struct stat written {};
    if (::fstat(fd, &written) != 0) fail(errno);
    if (::rename(tmpl.c_str(), path.c_str()) != 0) fail(errno);
    ::close(fd);
    // A failure to flush the folder is not reported: the new file is already in place, and an
    // error would tell the caller that path was untouched.
    SyncFolderOf(path);
    return StampOfStat(written);
}

void RemoveStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTempMark);
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // For "a.txt" the prefix "a.txt.tmp-" has 10 characters, so only names of exactly 16 that
        // begin with it pass.
        if (name.size() != prefix.size() + kTempRandom || !name.starts_with(prefix)) continue;
        // O_NOFOLLOW refuses a symlink with a matching name, and O_NONBLOCK keeps a named pipe
        // from stalling the cleanup.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Only our own kind of leftover: a plain file nobody is writing.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

std::string DescribeIoError(const EInOutError& error) {
    const std::string text = error.what();
    if (error.ErrorCode > 0 && (text == "File access denied" || text == "Disk full" || text == "File not found"))
        return text + " (" + std::strerror(error.ErrorCode) + ")";
    return text;
}

}  // namespace poloha
