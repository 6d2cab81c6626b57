/*
 * Takes track rows from the frame run's thread and writes them to a CSV file and a live stream on
 * a thread of its own. Row copies a row into a ring buffer and wakes that thread; Run drains the
 * ring, and Drain passes each row to WriteRow and to the publisher, whichever is open. Opening and
 * closing go through Command, which hands Run a TCommand and waits until it is done, so the file
 * descriptor and the publisher in use are touched by the writing thread alone. The mutex guards
 * the command, the stop flag and the file name, error text and endpoint that callers ask for.
 */
#include "app/TrackOutput.h"

#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "engine/Errors.h"
#include "platform/Registry.h"

namespace poloha {

// --- addresses and files -------------------------------------------------------

TStreamAddress ParseStreamAddress(const std::string& text) {
    TStreamAddress a;
    a.Text = text;
    // Builds the exception without throwing it; each place that finds a fault throws the result.
    const auto bad = [&](const std::string& why) {
        return EPolohaError("Adresa živého přenosu \"" + text + "\" není platná: " + why);
    };
    // The unsigned type matters: bytes of UTF-8 letters above 0x7F would be negative as signed
    // char and be refused as control characters.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F) throw bad("obsahuje mezery nebo řídicí znaky.");
    if (text.rfind("udp://", 0) == 0) {
        a.Udp = true;
        const std::string rest = text.substr(6);
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
            throw bad("očekává se udp://počítač:port.");
        a.Host = rest.substr(0, colon);
        a.Port = rest.substr(colon + 1);
        // An IPv6 address in brackets.
        if (a.Host.size() > 2 && a.Host.front() == '[' && a.Host.back() == ']') a.Host = a.Host.substr(1, a.Host.size() - 2);
        char* end = nullptr;
        const long port = std::strtol(a.Port.c_str(), &end, 10);
        // strtol stops at the first character that is no digit, so "80x" leaves end at the x and
        // is refused; a number too large for long comes back as LONG_MAX and fails the range test.
        if (*end != '\0' || port < 1 || port > 65535) throw bad("port musí být číslo 1 až 65535.");
        return a;
    }
    if (text.rfind("tcp://", 0) == 0 || text.rfind("ipc://", 0) == 0) {
        // Six characters are the prefix alone. The rest is left to ZeroMQ, which reports a bad
        // address when TPublisher binds.
        if (text.size() <= 6) throw bad("chybí počítač a port.");
        return a;
    }
    throw bad("musí začínat tcp://, ipc:// nebo udp://.");
}

namespace {

// An error while looking counts as "not there", so the search in NextTrackFile ends instead of
// throwing or running on.
bool Exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::filesystem::path DefaultTrackFile() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "zaznam-%Y%m%d-%H%M%S.csv", &local);
    const std::filesystem::path file = XdgDataHome() / "poloha" / "zaznamy" / name;
    return Exists(file) ? NextTrackFile(file) : file;
}

std::filesystem::path NextTrackFile(const std::filesystem::path& file) {
    const std::string stem = file.stem().string(), ext = file.extension().string();
    // Counts from 2 until a name is free: "a.csv" gives "a-2.csv", or "a-3.csv" if that exists.
    // The number is added to the stem as it stands, so "a-2.csv" gives "a-2-2.csv".
    for (int n = 2;; ++n) {
        std::filesystem::path next = file.parent_path() / (stem + "-" + std::to_string(n) + ext);
        if (!Exists(next)) return next;
    }
}

// --- the messages ----------------------------------------------------------------

namespace {

// The ordered JSON type keeps the keys in the order set here. "found" speaks of the eye point in
// both messages, while x and y are left out when the message's own point is missing.
std::string Message(const TTrackRow& row, bool has, TPoint p) {
    nlohmann::ordered_json j;
    j["frame"] = row.Frame;
    if (row.StreamTime >= 0)
        j["time"] = row.StreamTime;
    else
        j["time"] = nullptr;
    j["wall"] = static_cast<double>(row.WallMicros) / 1e6;
    j["found"] = row.HasEye;
    if (has) {
        j["x"] = p.X;
        j["y"] = p.Y;
    }
    return j.dump();
}

}  // namespace

std::string EyeMessage(const TTrackRow& row) { return Message(row, row.HasEye, row.Eye); }
std::string ScreenMessage(const TTrackRow& row) { return Message(row, row.HasScreen, row.Screen); }

// --- the publisher (the writing thread's own) ------------------------------------

class TTrackOutput::TPublisher {
public:
    // Throws EPolohaError with the reason.
    explicit TPublisher(const TStreamAddress& address) : udp_(address.Udp) {
        if (udp_) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo* found = nullptr;
            const int r = ::getaddrinfo(address.Host.c_str(), address.Port.c_str(), &hints, &found);
            if (r != 0) throw EPolohaError("Živý přenos nelze spustit: " + address.Text + ": " + ::gai_strerror(r));
            int err = 0;
            // Tries the resolved addresses in turn until one connects. For a datagram socket
            // connect sends nothing; it fixes the destination, so that Send can use plain send. A
            // failed descriptor is closed and reset to -1, which keeps the loop going, and err
            // holds the last reason.
            for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
                fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
                if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
                    err = errno;
                    ::close(fd_);
                    fd_ = -1;
                } else if (fd_ < 0) {
                    err = errno;
                }
            }
            ::freeaddrinfo(found);
            if (fd_ < 0) throw EPolohaError("Živý přenos nelze spustit: " + address.Text + ": " + std::strerror(err));
            endpoint_ = address.Text;
            return;
        }
        try {
            socket_ = zmq::socket_t(context_, zmq::socket_type::pub);
            // A subscriber that stops reading holds at most this many messages;
            // the rest are dropped for it alone.
            socket_.set(zmq::sockopt::sndhwm, 1000);
            // Unsent messages are discarded on closing; otherwise closing the context could wait
            // for a slow subscriber. Both options are set before bind because they apply to
            // connections made afterwards.
            socket_.set(zmq::sockopt::linger, 0);
            socket_.bind(address.Text);
            // Asks for the endpoint really bound, which differs from the given text when that left
            // the port to the system.
            endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
        } catch (const zmq::error_t& e) {
            throw EPolohaError("Živý přenos nelze spustit: " + address.Text + ": " + e.what());
        }
    }
    ~TPublisher() {
        if (fd_ >= 0) ::close(fd_);
        // The socket has to be closed first, since closing a context waits for its sockets.
        socket_.close();
        context_.close();
    }

    const std::string& Endpoint() const { return endpoint_; }

    // False when the message was refused (it is lost).
    bool Send(const char* topic, const std::string& payload) {
        if (udp_) {
            // Splices the topic into the JSON object by dropping the payload's opening brace:
            // {"frame":7} with topic eye becomes {"topic":"eye","frame":7}. This needs a payload
            // with at least one key, or the comma would stand before the closing brace.
            line_.assign("{\"topic\":\"").append(topic).append("\",").append(payload, 1, std::string::npos);
            line_ += '\n';
            return ::send(fd_, line_.data(), line_.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
        }
        try {
            // Two parts of one message: subscribers filter on the first, the topic, and read the
            // JSON from the second.
            if (!socket_.send(zmq::buffer(topic, std::strlen(topic)), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
                return false;
            return socket_.send(zmq::buffer(payload), zmq::send_flags::dontwait).has_value();
        } catch (const zmq::error_t&) {
            return false;
        }
    }

private:
    bool udp_;
    int fd_ = -1;
    zmq::context_t context_{1};
    zmq::socket_t socket_;
    std::string endpoint_;
    std::string line_;
};

// --- the output ------------------------------------------------------------------

struct TTrackOutput::TCommand {
    // Lives on the caller's stack; Command does not return before Done is set, which keeps the
    // pointer given to Run valid.
    enum TKind { OpenFile, CloseFile, OpenStream, CloseStream } Kind;
    explicit TCommand(TKind kind) : Kind(kind) {}
    int Fd = -1;
    std::filesystem::path File;
    std::vector<std::int16_t> Defs;
    std::unique_ptr<TPublisher> Publisher;
    bool Done = false;
};

TTrackOutput::TTrackOutput(const TStepDefs& catalogue, std::size_t capacity) : catalogue_(catalogue) {
    // Rounds the capacity up to a power of two so that "& mask_" can replace a division: 100 gives
    // 128 slots and mask 127. The thread starts last, as Run uses the ring at once.
    std::size_t n = 1;
    while (n < capacity) n *= 2;
    slots_.resize(n);
    mask_ = n - 1;
    buffer_.reserve(64 * 1024);
    thread_ = std::thread([this] { Run(); });
}

TTrackOutput::~TTrackOutput() {
    {
        std::lock_guard lock(mutex_);
        // Run still drains the ring and closes file and stream before it ends, so join waits for
        // the rows already queued.
        stop_ = true;
    }
    Wake();
    thread_.join();
}

void TTrackOutput::Wake() {
    // The counter, not the notification, carries the signal: a change made before Run goes to
    // sleep makes its wait return at once.
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void TTrackOutput::Row(const TTrackRow& row) {
    if (!recording_.load(std::memory_order_relaxed) && !streaming_.load(std::memory_order_relaxed)) return;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    // Full when head is a whole ring ahead of tail: with 8 slots and mask 7, a difference of 8.
    // The new row is then dropped and counted, so the frame run never waits for the disk. The ring
    // is built for one thread calling Row.
    if (head - tail_.load(std::memory_order_acquire) > mask_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slots_[head & mask_] = row;
    // The release makes the copied row visible to Drain, which acquires head_, before the new head
    // is.
    head_.store(head + 1, std::memory_order_release);
    Wake();
}

void TTrackOutput::Command(TCommand& command) {
    std::unique_lock lock(mutex_);
    // One command at a time: the UI thread is the only one that gives them.
    command_ = &command;
    lock.unlock();
    Wake();
    lock.lock();
    done_.wait(lock, [&] { return command.Done; });
}

void TTrackOutput::Run() {
    // A recording into a pipe whose reader went away fails with EPIPE, as any
    // write error, instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        // Read before draining: a row or command that arrives after this line changes the counter,
        // so the wait at the end of the loop does not sleep through it.
        const std::uint32_t seen = wake_.load(std::memory_order_acquire);
        Drain();
        TCommand* command = nullptr;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            command = command_;
            command_ = nullptr;
            stop = stop_;
        }
        if (command != nullptr) {
            Drain();  // every row queued before the command goes first
            switch (command->Kind) {
                case TCommand::OpenFile:
                    // Writes out what the old file still has in the buffer before fd_ is replaced.
                    CloseFile();
                    fd_ = command->Fd;
                    fileDefs_ = command->Defs;
                    {
                        std::lock_guard lock(mutex_);
                        file_ = command->File;
                        error_.clear();
                    }
                    break;
                case TCommand::CloseFile:
                    CloseFile();
                    break;
                case TCommand::OpenStream:
                    // The publisher was made on the caller's thread. A ZeroMQ socket may change
                    // threads only with a full memory barrier between, which the mutex around the
                    // command provides.
                    publisher_ = std::move(command->Publisher);
                    break;
                case TCommand::CloseStream:
                    publisher_.reset();
                    break;
            }
            std::lock_guard lock(mutex_);
            // Set and notified under the mutex. Once it is released the caller may return and the
            // command be gone, so it is not touched after that.
            command->Done = true;
            done_.notify_all();
            // Goes round again without sleeping, since stop or new rows may have come in
            // meanwhile.
            continue;
        }
        if (stop) {
            Drain();
            CloseFile();
            publisher_.reset();
            return;
        }
        wake_.wait(seen, std::memory_order_acquire);
    }
}

void TTrackOutput::Drain() {
    bool any = false;
    for (;;) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) break;
        const TTrackRow& row = slots_[tail & mask_];
        if (fd_ >= 0) {
            WriteRow(row);
            any = true;
        }
        if (publisher_) {
            if (publisher_->Send("eye", EyeMessage(row)))
                sent_.fetch_add(1, std::memory_order_relaxed);
            else
                refused_.fetch_add(1, std::memory_order_relaxed);
            if (row.Maps) {
                if (publisher_->Send("screen", ScreenMessage(row)))
                    sent_.fetch_add(1, std::memory_order_relaxed);
                else
                    refused_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // The slot is given back only now, because row refers into it and Row may overwrite it
        // from here on.
        tail_.store(tail + 1, std::memory_order_release);
        // Whole rows reach the file in batches of about 64 KiB at most.
        if (buffer_.size() > 60 * 1024 && !FlushFile()) break;
    }
    if (any) FlushFile();
}

void TTrackOutput::WriteRow(const TTrackRow& row) {
    // The count is compared first, so that std::equal stays within the steps the row has. A
    // different method with the same list of steps goes on in the same file.
    const bool sameSteps = static_cast<int>(fileDefs_.size()) == row.StepCount &&
                           std::equal(fileDefs_.begin(), fileDefs_.end(), row.StepDef);
    if (!sameSteps) {
        // Another method runs: its rows go on in a file of their own, with its header.
        if (!FlushFile()) return;
        std::filesystem::path next;
        {
            std::lock_guard lock(mutex_);
            next = NextTrackFile(file_);
        }
        const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            FailRecording("Záznam nelze pokračovat do souboru " + next.string() + ": " + std::strerror(errno));
            return;
        }
        ::close(fd_);
        fd_ = fd;
        fileDefs_.assign(row.StepDef, row.StepDef + row.StepCount);
        {
            std::lock_guard lock(mutex_);
            file_ = next;
        }
        const std::string header =
            TrackHeader(catalogue_, row.StepDef, row.StepCount, TTrackFormat{.Recording = true, .Timings = true});
        // The header goes through the buffer like the rows; it comes first because the flush above
        // left the buffer empty.
        buffer_.insert(buffer_.end(), header.begin(), header.end());
    }
    const std::size_t at = buffer_.size();
    // Makes room for the longest row, then cuts back to the length written. A row adds at most 160
    // + 128 * 24 = 3232 bytes to the 60 KiB after which Drain flushes, 64672 in all, which fits
    // the 64 KiB reserved.
    buffer_.resize(at + kTrackRowChars);
    const std::size_t n = FormatTrackRow(row, TTrackFormat{.Recording = true, .Timings = true}, buffer_.data() + at);
    buffer_.resize(at + n);
    written_.fetch_add(1, std::memory_order_relaxed);
}

bool TTrackOutput::FlushFile() {
    std::size_t done = 0;
    while (fd_ >= 0 && done < buffer_.size()) {
        // write may take less than asked, so the loop goes on from done; an interrupted call is
        // repeated. Any other failure, or 0 bytes, ends the recording.
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::filesystem::path file;
            {
                std::lock_guard lock(mutex_);
                file = file_;
            }
            FailRecording("Záznam do souboru " + file.string() + " nelze zapsat: " +
                          std::strerror(n < 0 ? errno : ENOSPC));
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

void TTrackOutput::CloseFile() {
    if (fd_ < 0) return;
    FlushFile();
    // Asked again because a failed flush has already closed the descriptor through FailRecording;
    // a second close could hit a file opened since.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    fileDefs_.clear();
}

void TTrackOutput::FailRecording(const std::string& text) {
    // Runs on the writing thread, so it cannot throw to the user: it stops the recording and
    // leaves the text for TakeError. A stream goes on.
    recording_.store(false);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileDefs_.clear();
    std::lock_guard lock(mutex_);
    error_ = text;
}

void TTrackOutput::StartRecording(const std::filesystem::path& file, const std::vector<std::int16_t>& stepDefs) {
    // The old file is finished before the new one is opened, which matters if both have the same
    // path, as O_TRUNC empties it.
    StopRecording();
    std::error_code ec;
    // A failure here is not examined; the open below then fails and gives the reason.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        throw EInOutError("Soubor " + file.string() + " nelze vytvořit: " + std::strerror(err), err);
    }
    // Cut to the same limit as a row's StepCount, so that WriteRow finds the lists equal and does
    // not begin a second file at the first row.
    const int count = static_cast<int>(std::min<std::size_t>(stepDefs.size(), kMaxTrackSteps));
    const std::string header =
        TrackHeader(catalogue_, stepDefs.data(), count, TTrackFormat{.Recording = true, .Timings = true});
    if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
        const int err = errno != 0 ? errno : ENOSPC;
        ::close(fd);
        throw EInOutError("Soubor " + file.string() + " nelze zapsat: " + std::strerror(err), err);
    }
    TCommand command(TCommand::OpenFile);
    command.Fd = fd;
    command.File = file;
    command.Defs.assign(stepDefs.begin(), stepDefs.begin() + count);
    Command(command);
    // Switched on after the writing thread has taken over the file, so the first row let in finds
    // it open.
    recording_.store(true);
}

void TTrackOutput::StopRecording() {
    // First no more rows are let in for the file, then the command makes Run write those queued
    // and close it. Without an open file this changes nothing.
    recording_.store(false);
    TCommand command(TCommand::CloseFile);
    Command(command);
}

std::filesystem::path TTrackOutput::File() const {
    std::lock_guard lock(mutex_);
    return file_;
}

std::string TTrackOutput::TakeError() {
    std::lock_guard lock(mutex_);
    std::string e;
    // The swap empties error_, so a caller gets each error once and an empty text otherwise.
    e.swap(error_);
    return e;
}

void TTrackOutput::StartStream(const std::string& address) {
    // Stops the old stream first, so that the same address can be bound again. If the new address
    // is refused, the exception leaves streaming off.
    StopStream();
    TCommand command(TCommand::OpenStream);
    command.Publisher = std::make_unique<TPublisher>(ParseStreamAddress(address));
    // Copied before Command, since Run moves the publisher out of the command.
    const std::string endpoint = command.Publisher->Endpoint();
    Command(command);
    {
        std::lock_guard lock(mutex_);
        endpoint_ = endpoint;
    }
    streaming_.store(true);
}

void TTrackOutput::StopStream() {
    streaming_.store(false);
    TCommand command(TCommand::CloseStream);
    Command(command);
}

std::string TTrackOutput::StreamEndpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

}  // namespace poloha
