// A small TCP client for the error report: connect to a host and port within a
// time limit, send bytes, close. It never waits without a limit on the network
// (a dead, silent or full server), never raises SIGPIPE, and can be cancelled
// from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace poloha {

// Raised once from any thread; every client given this signal stops waiting
// at once and fails.
class TCancelSignal {
public:
    TCancelSignal();
    ~TCancelSignal();
    TCancelSignal(const TCancelSignal&) = delete;
    TCancelSignal& operator=(const TCancelSignal&) = delete;

    void Raise();
    bool Raised() const { return raised_.load(); }
    int Fd() const { return fd_; }  // readable once raised (an eventfd)

private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
};

class TTcpClient {
public:
    explicit TTcpClient(const TCancelSignal* cancel = nullptr) : cancel_(cancel) {}
    ~TTcpClient() { Close(); }
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Resolves host (a name or a numeric address) and port (a number or a
    // service name) and connects to the first address that answers, all
    // within timeout. False when nothing connects; LastError() says why.
    // Name resolution itself is the system resolver's and follows its own
    // time limits (resolv.conf), as it cannot be interrupted.
    bool Connect(std::string_view host, std::string_view port, std::chrono::milliseconds timeout);
    bool Connected() const { return fd_ >= 0; }
    // Sends every byte within timeout (the whole call, not each piece). False
    // when the peer closed, the time ran out or the client was cancelled.
    bool Send(std::string_view bytes, std::chrono::milliseconds timeout);
    // Closes without reading anything; bytes already sent still go out.
    void Close();
    const std::string& LastError() const { return error_; }

private:
    // Waits until fd_ is ready for events or the deadline passes; false (with
    // error_ set) on timeout or cancel.
    bool WaitFor(short events, std::chrono::steady_clock::time_point deadline);

    const TCancelSignal* cancel_;
    int fd_ = -1;
    std::string error_;
};

}  // namespace poloha
