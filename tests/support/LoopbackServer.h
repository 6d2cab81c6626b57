// A listening TCP socket on the loopback interface, for the tests of the
// error report on the wire: it accepts one connection on a thread and reads it
// to its end, or holds it without reading.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace poloha::test {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a port of the system's choice.
class TLoopbackServer {
public:
    explicit TLoopbackServer(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, backlog), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~TLoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    std::string Port() const { return std::to_string(port_); }
    int PortNumber() const { return port_; }

    // Accepts one connection on a thread and reads it to its end.
    void ReceiveOne() {
        thread_ = std::thread([this] {
            const int c = AcceptWithin(10s);
            if (c < 0) return;
            char buf[4096];
            for (;;) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 10'000) <= 0) break;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                received_.append(buf, static_cast<std::size_t>(n));
            }
            ::close(c);
        });
    }
    // Accepts one connection on a thread and never reads from it.
    // A connection takes its receive buffer from the listening socket.
    void AcceptAndIgnore(int receiveBuffer) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        thread_ = std::thread([this] {
            const int c = AcceptWithin(10s);
            if (c < 0) return;
            std::lock_guard lock(mutex_);
            held_.push_back(c);
        });
    }
    std::string Received() {
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        return received_;
    }
    // True when a connection is waiting that nobody accepted.
    bool Pending() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    int Fd() const { return fd_; }

private:
    int AcceptWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
    std::vector<int> held_;
};

// A port on which nothing listens: bound, then closed.
inline std::string ClosedPort() {
    TLoopbackServer s;
    return s.Port();
}

}  // namespace poloha::test
