// A pseudo-terminal standing in for a serial port: the program opens the
// slave side as its port, the test reads what arrives on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace poloha::test {

class TPty {
public:
    TPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name) slave_ = name;
    }
    ~TPty() {
        if (master_ >= 0) ::close(master_);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
    bool Ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& SlavePath() const { return slave_; }
    int Master() const { return master_; }

    // Everything that arrives until nothing more comes for quietMs.
    std::string Read(int quietMs = 100) {
        std::string got;
        for (;;) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, quietMs) <= 0 || (pfd.revents & POLLIN) == 0) return got;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return got;  // EIO: the slave is closed and nothing is left
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace poloha::test
