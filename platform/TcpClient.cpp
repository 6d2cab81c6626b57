/*
 * Connects to a TCP server and sends bytes over non-blocking sockets, so that waiting happens in
 * poll, where a deadline and a cancel signal can end it. Connect and Send each turn their timeout
 * into one fixed deadline and pass it to WaitFor whenever the socket is not ready. The cancel
 * signal pairs a flag, which gives the answer, with an eventfd, which wakes a poll already under
 * way. The client keeps only a pointer to the signal, so the signal must outlive it.
 */
#include "platform/TcpClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace poloha {

TCancelSignal::TCancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelSignal::~TCancelSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void TCancelSignal::Raise() {
    // The flag is set before the eventfd is written, so a woken waiter finds Raised() true. The
    // count is never read back, so the descriptor stays readable for later waits too.
    if (raised_.exchange(true)) return;
    const std::uint64_t one = 1;
    if (fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

bool TTcpClient::WaitFor(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (cancel_ && cancel_->Raised()) {
            error_ = "cancelled";
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "timed out";
            return false;
        }
        // poll skips a negative descriptor, so a client without a signal waits on the socket
        // alone.
        pollfd fds[2] = {{fd_, events, 0}, {cancel_ ? cancel_->Fd() : -1, POLLIN, 0}};
        // The cast above rounds down, so 2.7 ms left polls for 3 ms, not 2, and does not wake
        // early. A wait cut off at 60 s just goes round the loop again.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        if (fds[1].revents) continue;  // the cancel test above ends it
        if (fds[0].revents) return true;
    }
}

bool TTcpClient::Connect(std::string_view host, std::string_view port, std::chrono::milliseconds timeout) {
    Close();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (host.empty()) {
        error_ = "no host";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(std::string(host).c_str(), std::string(port).c_str(), &hints, &found);
    if (rc != 0) {
        error_ = ::gai_strerror(rc);
        return false;
    }
    error_ = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            continue;
        }
        int r = ::connect(fd_, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            if (WaitFor(POLLOUT, deadline)) {
                int soError = 0;
                socklen_t len = sizeof soError;
                // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
                r = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0 ? 0 : -1;
                if (r != 0) error_ = std::strerror(soError ? soError : errno);
            } else {
                r = -1;
            }
        } else if (r != 0) {
            error_ = std::strerror(errno);
        }
        if (r == 0) {
            error_.clear();
            break;
        }
        ::close(fd_);
        fd_ = -1;
        // The addresses share one deadline, so a silent one can use up the time of those after it.
        if (std::chrono::steady_clock::now() >= deadline || (cancel_ && cancel_->Raised())) break;
    }
    ::freeaddrinfo(found);
    return fd_ >= 0;
}

bool TTcpClient::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        error_ = "not connected";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            // The kernel may take only part: if 6 of 10 bytes go, the next round offers the last
            // 4.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error_ = std::strerror(errno);
            return false;
        }
        if (!WaitFor(POLLOUT, deadline)) return false;
    }
    return true;
}

void TTcpClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace poloha
