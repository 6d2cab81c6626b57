// The desktop program's outputs of the track (app/Track.h): the recording, a
// CSV file with one row per frame, and the live stream, every frame's eye
// point and screen point as JSON on a ZeroMQ PUB socket or as UDP datagrams.
//
// The frame run only copies its row into a preallocated queue (Row); a
// thread of the output's own drains it, writes the rows and publishes them.
// A full queue drops rows (and counts them), never frames; a slow or absent
// subscriber loses messages, never holds up the frame run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Track.h"

namespace poloha {

// The stream's address when the settings have none: ZeroMQ, this computer only.
inline constexpr const char* kDefaultStreamAddress = "tcp://127.0.0.1:5570";
// The settings' key of the stream ("Address", REG_SZ).
inline constexpr const char* kStreamKey = "\\Software\\Brennhald\\Detekce polohy Velmira\\Stream";

// Where the stream goes: a ZeroMQ endpoint ("tcp://host:port", "ipc://path")
// to bind a PUB socket to, or "udp://host:port" to send JSON lines to.
struct TStreamAddress {
    bool Udp = false;
    std::string Text;        // as given
    std::string Host, Port;  // UDP
};
// Throws EPolohaError with a message for the user when the text is no such address.
TStreamAddress ParseStreamAddress(const std::string& text);

// A new recording's file: <XDG data>/poloha/zaznamy/zaznam-YYYYMMDD-HHMMSS.csv
// (local time), with "-2", "-3", ... when that name is taken.
std::filesystem::path DefaultTrackFile();
// The file after `file` for a continuation: "name-2.csv", "name-3.csv", ...,
// the first that does not exist.
std::filesystem::path NextTrackFile(const std::filesystem::path& file);

// The two topics' messages of one row, as JSON text: {"frame":..,"time":..,
// "wall":..,"found":..,"x":..,"y":..}; x and y only with a point, time null
// when the video did not say.
std::string EyeMessage(const TTrackRow& row);
std::string ScreenMessage(const TTrackRow& row);

class TTrackOutput final : public ITrackSink {
public:
    // catalogue names the step columns; capacity is the queue's length in rows.
    explicit TTrackOutput(const TStepDefs& catalogue, std::size_t capacity = 512);
    ~TTrackOutput() override;
    TTrackOutput(const TTrackOutput&) = delete;
    TTrackOutput& operator=(const TTrackOutput&) = delete;

    // --- UI thread ---
    // Creates the file (replacing one of that name), writes the header for
    // the method whose step definitions are given, and records from the next
    // row on. A method of other steps later on goes on in a continuation file
    // (NextTrackFile), each with its own header. Throws EInOutError when the
    // file cannot be created or written.
    void StartRecording(const std::filesystem::path& file, const std::vector<std::int16_t>& stepDefs);
    // Writes every row queued so far and closes the file: it is complete.
    void StopRecording();
    bool Recording() const { return recording_.load(); }
    // The file being written (the last one, once stopped).
    std::filesystem::path File() const;
    // A failure the writing thread met (the recording then stopped), once;
    // empty when there was none.
    std::string TakeError();

    // Binds the ZeroMQ socket or opens the UDP socket; the next rows are
    // published. Throws EPolohaError with a message for the user when the
    // address is bad or cannot be bound.
    void StartStream(const std::string& address);
    void StopStream();
    bool Streaming() const { return streaming_.load(); }
    // Where the stream really goes ("tcp://127.0.0.1:*" binds a free port:
    // this names it).
    std::string StreamEndpoint() const;

    // Rows the full queue refused; rows written; messages handed to the
    // socket; messages the socket refused (UDP: the system's buffer full).
    std::uint64_t RowsDropped() const { return dropped_.load(); }
    std::uint64_t RowsWritten() const { return written_.load(); }
    std::uint64_t MessagesSent() const { return sent_.load(); }
    std::uint64_t MessagesRefused() const { return refused_.load(); }

    // --- the frame run's thread: copies the row into the queue ---
    void Row(const TTrackRow& row) override;

private:
    struct TCommand;
    class TPublisher;
    void Run();
    void Drain();
    void WriteRow(const TTrackRow& row);
    bool FlushFile();
    void CloseFile();
    void FailRecording(const std::string& text);
    // Hands a command to the thread and waits until it is done.
    void Command(TCommand& command);
    void Wake();

    const TStepDefs& catalogue_;
    std::vector<TTrackRow> slots_;
    std::size_t mask_;
    std::atomic<std::uint64_t> head_{0}, tail_{0};  // written by the frame run, by the thread
    std::atomic<std::uint32_t> wake_{0};
    std::atomic<bool> recording_{false}, streaming_{false};
    std::atomic<std::uint64_t> dropped_{0}, written_{0}, sent_{0}, refused_{0};

    // Between the UI thread and the writing thread.
    mutable std::mutex mutex_;
    std::condition_variable done_;
    TCommand* command_ = nullptr;
    bool stop_ = false;
    std::filesystem::path file_;
    std::string error_;
    std::string endpoint_;

    // The writing thread's own.
    int fd_ = -1;
    std::vector<std::int16_t> fileDefs_;
    std::vector<char> buffer_;
    std::unique_ptr<TPublisher> publisher_;

    std::thread thread_;
};

}  // namespace poloha
