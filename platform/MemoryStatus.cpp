/*
 * Turns the page counts of /proc/self/statm into bytes, and gives zeros when the file cannot be
 * opened, read or parsed.
 */
#include "platform/MemoryStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace poloha {

TMemoryStatus ReadMemoryStatus() {
    // size resident shared text lib data dt, in pages
    char text[256];
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return {};
    text[n] = '\0';
    unsigned long long size = 0, resident = 0, shared = 0, code = 0, lib = 0, data = 0;
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &code, &lib, &data) != 6)
        return {};
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The subtraction is unsigned, so shared above resident gives 0 instead of wrapping round; 500
    // resident and 200 shared count as 300 pages.
    return TMemoryStatus{data * page, (resident >= shared ? resident - shared : 0) * page};
}

}  // namespace poloha
