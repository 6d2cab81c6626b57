#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace poloha {

namespace serial_test {
std::vector<dev_t> ExtraConsoles;
}  // namespace serial_test

namespace {

// The devices the kernel's console goes to ("tty0 ttyS0"), read once: they
// are set when the system starts.
const std::vector<dev_t>& ActiveConsoles() {
    static const std::vector<dev_t> consoles = [] {
        std::vector<dev_t> found;
        std::ifstream active("/sys/class/tty/console/active");
        std::string name;
        while (active >> name) {
            std::ifstream dev("/sys/class/tty/" + name + "/dev");
            unsigned major = 0, minor = 0;
            char colon = 0;
            if (dev >> major >> colon >> minor && colon == ':') found.push_back(makedev(major, minor));
        }
        return found;
    }();
    return consoles;
}

using Clock = std::chrono::steady_clock;
constexpr auto kStall = std::chrono::milliseconds(TSerialPort::StallTimeoutMs);

// 9600 8N1, raw, no flow control of any kind, modem lines ignored.
bool SetUpLine(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;  // not a terminal device
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0) return false;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;

    // tcsetattr succeeds when any part of the change was taken: check that
    // the line really is 9600 8N1, or the bytes would arrive garbled.
    termios back{};
    if (::tcgetattr(fd, &back) != 0) return false;
    return ::cfgetospeed(&back) == B9600 && (back.c_cflag & CSIZE) == CS8 && (back.c_cflag & PARENB) == 0 &&
           (back.c_cflag & CSTOPB) == 0;
}

void ClearModemLines(int fd) {
    // A pseudo-terminal has no modem lines and refuses; nothing to clear then.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
}

}  // namespace

bool IsSystemConsole(dev_t device) {
    const unsigned major = ::major(device), minor = ::minor(device);
    if (major == 5 && minor <= 1) return true;   // /dev/tty, /dev/console
    if (major == 4 && minor < 64) return true;   // /dev/tty0 and the virtual terminals
    const std::vector<dev_t>& active = ActiveConsoles();
    if (std::find(active.begin(), active.end(), device) != active.end()) return true;
    return std::find(serial_test::ExtraConsoles.begin(), serial_test::ExtraConsoles.end(), device) !=
           serial_test::ExtraConsoles.end();
}

std::string DefaultSerialDevicePath(int port) {
    if (port < 1 || port > 4) return {};
    return "/dev/ttyS" + std::to_string(port - 1);
}

TSerialPort::TSerialPort(TSerialDeviceResolver resolver)
    : resolver_(resolver ? std::move(resolver) : TSerialDeviceResolver(DefaultSerialDevicePath)) {}

TSerialPort::~TSerialPort() { Close(); }

void TSerialPort::SetResolver(TSerialDeviceResolver resolver) {
    std::lock_guard lock(resolverMutex_);
    resolver_ = resolver ? std::move(resolver) : TSerialDeviceResolver(DefaultSerialDevicePath);
}

bool TSerialPort::Open() {
    Close();
    refusedConsole_ = false;
    std::string path;
    try {
        std::lock_guard lock(resolverMutex_);
        path = resolver_(port_);
    } catch (...) {
        return false;  // no path for this port: it stays closed
    }
    if (path != device_) device_ = path;  // the same path every frame: no new string
    if (path.empty()) return false;
    // Looked at before it is opened: opening some terminals changes them.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && IsSystemConsole(st.st_rdev)) {
        refusedConsole_ = true;
        return false;
    }

    // Non-blocking: neither the open (carrier) nor a write may wait without
    // bound; Write and Close wait for the device themselves, with a limit.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // And again on what was opened, should the path have changed meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && IsSystemConsole(st.st_rdev)) {
        ::close(fd);
        refusedConsole_ = true;
        return false;
    }
    if (!SetUpLine(fd)) {
        ::close(fd);
        return false;
    }
    ClearModemLines(fd);
    fd_ = fd;
    return true;
}

bool TSerialPort::Write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    auto deadline = Clock::now() + kStall;
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            deadline = Clock::now() + kStall;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;  // the device took nothing for StallTimeoutMs
            pollfd pfd{fd_, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(left));
            if (r < 0 && errno != EINTR) return false;
            if (r > 0 && (pfd.revents & POLLOUT) == 0) return false;  // error or hang-up
            continue;
        }
        return false;  // EIO (device gone) and the like
    }
    return true;
}

bool TSerialPort::Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;

    // The kernel's close waits for queued output too, but for up to 30 s on a
    // stuck device; wait here with our own limit and discard what is left.
    bool sent = true;
    int last = -1;
    auto deadline = Clock::now() + kStall;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (queued != last) {
            last = queued;
            deadline = Clock::now() + kStall;
        } else if (Clock::now() >= deadline) {
            ::tcflush(fd, TCOFLUSH);
            sent = false;
            break;
        }
        // About one character time at 9600 baud (10 bits a byte).
        std::this_thread::sleep_for(std::chrono::microseconds(1042));
    }
    ::close(fd);  // the descriptor is gone even when close reports an error
    return sent;
}

}  // namespace poloha
