// The track of the frame runs and its outputs: the rows the tap makes, the
// columns they are written in, the recording's file, and the live stream on
// a loopback ZeroMQ subscriber and a loopback UDP socket. The writing thread
// runs for real (ThreadSanitizer runs these tests).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "app/Track.h"
#include "app/TrackOutput.h"
#include "engine/Catalogue.h"
#include "platform/Registry.h"
#include "pointer/UAproxim.h"
#include "settings/SettingsTestSupport.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TTempDir;

// getline strips the newline, so the tests add "\n" back before they compare a line with a
// formatted row or header. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls on the calling thread, about once a millisecond. The condition is tested before the clock,
// so one that already holds returns true without a sleep. After the timeout the result is false,
// so a test fails instead of hanging.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A row of a method of three steps, as the tap makes it.
TTrackRow SampleRow(std::int64_t frame, bool found) {
    TTrackRow row;
    row.Frame = frame;
    // Stream time and wall clock advance at slightly different rates (1/120 s against 8333 µs), so
    // swapped columns would show. Frame 7 gives 0.058333 in one and .058331 in the other.
    row.StreamTime = frame / 120.0;
    row.WallMicros = 1'765'850'000'000'000 + frame * 8333;
    row.DelayMicros = 1250;
    row.HasEye = found;
    row.HasScreen = found;
    row.Maps = true;
    // The eye's x moves with the frame number (frame 7 gives 107), while the screen point stays
    // the same. A row written under the wrong frame is therefore noticed.
    row.Eye = TPoint{100 + static_cast<std::int32_t>(frame), 60};
    row.Screen = TPoint{-5, 1024};
    row.StepCount = 3;
    const std::int16_t defs[] = {siNactiSnimek, siNalezeniPolohyBarvy, siPouzitZjistenyBod2};
    // Without a pupil the last step has no time: -1 marks a step that did not run, and it is
    // written as an empty cell, not as a number.
    const std::int32_t micros[] = {140, 7, found ? 2 : -1};
    for (int i = 0; i < 3; ++i) {
        row.StepDef[i] = defs[i];
        row.StepMicros[i] = micros[i];
    }
    return row;
}

// FormatTrackRow returns the number of characters it wrote, and the string takes exactly that
// many, so the buffer needs no terminating zero.
std::string Format(const TTrackRow& row, TTrackFormat format) {
    char out[kTrackRowChars];
    return std::string(out, FormatTrackRow(row, format, out));
}

TEST(TrackColumns, RunnerAndRecordingShareTheirFirstColumns) {
    TEngine engine;
    const TTrackRow found = SampleRow(7, true), lost = SampleRow(8, false);
    // The first flag of the format adds the recording's columns and the second adds the step
    // times. Row is a reference, so found and lost must outlive the table.
    struct TCase {
        const char* Name;
        TTrackFormat Format;
        const TTrackRow& Row;
        std::string Expected;
    } cases[] = {
        {"runner", {}, found, "7,107,60,-5,1024\n"},
        {"runner, no pupil", {}, lost, "8,,,,\n"},
        {"runner with timings", {false, true}, found, "7,107,60,-5,1024,0.140,0.007,0.002\n"},
        {"recording", {true, true}, found,
         "7,107,60,-5,1024,1,0.058333,1765850000.058331,1.250,0.140,0.007,0.002\n"},
        {"recording, no pupil", {true, true}, lost, "8,,,,,0,0.066667,1765850000.066664,1.250,0.140,0.007,\n"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Format(c.Row, c.Format), c.Expected) << c.Name;

    // A negative stream time means unknown and leaves its cell empty: the two commas after
    // found=1. The format here sets just the first flag, yet the step times are still written, so
    // a recording has them either way.
    TTrackRow unknown = SampleRow(0, true);
    unknown.StreamTime = -1;
    EXPECT_EQ(Format(unknown, {true, false}), "0,100,60,-5,1024,1,,1765850000.000000,1.250,0.140,0.007,0.002\n");

    // The plain header needs no step names. In the recording's header each step's column starts
    // with its position in the method, counted from 0, which is separate from a digit that belongs
    // to the name, as in "2 Použít zjištěný bod 2".
    EXPECT_EQ(TrackHeader(engine.StepDefs, found.StepDef, 3, {}), "frame,eye_x,eye_y,screen_x,screen_y\n");
    EXPECT_EQ(TrackHeader(engine.StepDefs, found.StepDef, 3, {true, true}),
              "frame,eye_x,eye_y,screen_x,screen_y,found,stream_time,wall_time,delay_ms,0 Načti snímek [ms],"
              "1 Nalezení polohy barvy [ms],2 Použít zjištěný bod 2 [ms]\n");
    // A cell with a comma or a quote is put in quotes and its inner quotes are doubled, so a
    // step's name cannot shift the columns after it.
    EXPECT_EQ(CsvCell("3 a,\"b\" [ms]"), "\"3 a,\"\"b\"\" [ms]\"");

    // The longest row fits its room.
    TTrackRow widest = SampleRow(0, true);
    // Values near the ends of their types, with a minus sign where one is possible: this frame
    // number alone takes 20 characters. The final newline shows that the row was not cut short to
    // fit.
    widest.Frame = -9'000'000'000'000'000'000;
    widest.WallMicros = 9'000'000'000'000'000'000;
    widest.Eye = widest.Screen = TPoint{-2'000'000'000, -2'000'000'000};
    widest.StreamTime = 9e15;
    widest.DelayMicros = 9'000'000'000'000'000'000;
    widest.StepCount = kMaxTrackSteps;
    for (int i = 0; i < kMaxTrackSteps; ++i) widest.StepMicros[i] = 2'000'000'000;
    const std::string line = Format(widest, {true, true});
    EXPECT_LT(line.size(), kTrackRowChars);
    EXPECT_EQ(line.back(), '\n');
}

// A sink that keeps every row.
class TKeep : public ITrackSink {
public:
    // Copies the row, because the reference is only good for the call. There is no lock: the test
    // reads rows on the same thread that runs the engine.
    void Row(const TTrackRow& row) override { rows.push_back(row); }
    std::vector<TTrackRow> rows;
};

TEST(TrackTap, TheEyePointIsWhatThePointerStepReceives) {
    TCore engine;
    // The pairs give the mapping from eye to screen something to work with; the test later
    // compares the row's screen point with Aproximace.Map.
    LoadDefaultPairs(engine.Aproximace);
    // The point on pin 5 goes to "Použít zjištěný bod 2"; a re-run is no frame.
    test::UseMethod(engine, {test::MakeStep(engine.StepDefs, siPouzitZjistenyBod2, {5}, {})});
    TTrackTap tap(engine);
    TKeep keep;
    tap.Sink = &keep;
    engine.Observer = &tap;
    std::vector<std::uint8_t> frame(12, 0);
    const auto run = [&] { engine.SampleGrabber1Buffer(0, frame.data(), static_cast<std::int32_t>(frame.size())); };

    run();  // the pin's point is made: (0, 0), found
    // The value on the pin exists only after a first run, so the reference is taken here. Changing
    // it between runs stands in for a detection step that found another point.
    auto& point = static_cast<TPointType&>(*test::PoolValue(engine, 5));
    point.X = 180;
    point.Y = 90;
    // The frame's number, stream time and arrival time are announced before the run, and the row
    // of that run carries them.
    tap.FrameArrived(41, 1.5, 0);
    run();
    EXPECT_EQ(engine.Detekce.LastEyePoint, (TPoint{180, 90}));  // what the step itself took
    engine.RerunMethod();
    point.X = 181;
    point.Found = false;  // a blink
    tap.FrameArrived(42, 1.525, 0);
    run();

    // Four runs but three rows: the one started by RerunMethod adds none. The size is asserted
    // because the lines below index into the rows.
    ASSERT_EQ(keep.rows.size(), 3u);
    // No FrameArrived came before the first run, so its row has frame 0 and a negative, that is
    // unknown, stream time.
    EXPECT_EQ(keep.rows[0].Frame, 0);
    EXPECT_LT(keep.rows[0].StreamTime, 0);
    const TTrackRow& seen = keep.rows[1];
    EXPECT_EQ(seen.Frame, 41);
    EXPECT_EQ(seen.StreamTime, 1.5);
    ASSERT_TRUE(seen.HasEye && seen.HasScreen && seen.Maps);
    EXPECT_EQ(seen.Eye, (TPoint{180, 90}));
    EXPECT_EQ(seen.Screen, engine.Aproximace.Map(TPoint{180, 90}));
    EXPECT_EQ(seen.StepCount, 1);
    EXPECT_EQ(seen.StepDef[0], siPouzitZjistenyBod2);
    // A fast step may round down to 0 µs, so 0 is accepted; only -1 would mean that the step did
    // not run.
    EXPECT_GE(seen.StepMicros[0], 0);
    EXPECT_GT(seen.DelayMicros, 0);  // arrival at 0 µs of the monotonic clock: long ago
    const TTrackRow& blink = keep.rows[2];
    EXPECT_EQ(blink.Frame, 42);
    EXPECT_FALSE(blink.HasEye);
    EXPECT_FALSE(blink.HasScreen);
    EXPECT_EQ(tap.Figures().Frames, 3);

    // A frame the run does not take still gets a row for the runner.
    engine.Processing = false;
    // With processing off the engine skips the method, so the row has no eye point and -1 for the
    // step. The count in Figures stays at 3, because it covers only frames that were run.
    tap.FrameArrived(43, 2.0, 0);
    run();
    tap.FrameDelivered();
    ASSERT_EQ(keep.rows.size(), 4u);
    EXPECT_EQ(keep.rows[3].Frame, 43);
    EXPECT_FALSE(keep.rows[3].HasEye);
    EXPECT_EQ(keep.rows[3].StepMicros[0], -1);
    EXPECT_EQ(tap.Figures().Frames, 3);
    // The tap is declared after the engine and so destroyed before it; without this line the
    // engine would be left with a pointer to a dead observer.
    engine.Observer = nullptr;
}

TEST(StreamAddress, WhatCanBeUsed) {
    EXPECT_FALSE(ParseStreamAddress("tcp://127.0.0.1:5570").Udp);
    EXPECT_FALSE(ParseStreamAddress("ipc:///tmp/poloha").Udp);
    // The brackets of an IPv6 address only separate it from the port and are not part of Host.
    const TStreamAddress udp = ParseStreamAddress("udp://[::1]:9000");
    EXPECT_TRUE(udp.Udp);
    EXPECT_EQ(udp.Host, "::1");
    EXPECT_EQ(udp.Port, "9000");
    // Covers a missing scheme, an unknown one, a missing host or port, ports outside 1 to 65535,
    // characters after the port, and a space or line break inside the address.
    for (const char* bad : {"", "127.0.0.1:5570", "http://x:1", "udp://host", "udp://:5", "udp://h:0", "udp://h:70000",
                            "udp://h:5x", "tcp://", "tcp://a b:1", "tcp://a:1\n"}) {
        try {
            ParseStreamAddress(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const EPolohaError& e) {
            EXPECT_NE(std::string(e.what()).find("není platná"), std::string::npos) << e.what();
        }
    }
}

TEST(TrackFiles, NewNamesNeverTakeAnExistingFile) {
    TTempDir folder;
    const char* before = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate the pointer from getenv. After that, before
    // serves only to tell whether the variable was set at all, so that it can be restored or
    // removed at the end.
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    const fs::path first = DefaultTrackFile();
    EXPECT_EQ(first.parent_path(), folder.Path() / "poloha" / "zaznamy");
    EXPECT_EQ(first.filename().string().rfind("zaznam-", 0), 0u);
    EXPECT_EQ(first.extension(), ".csv");
    fs::create_directories(first.parent_path());
    std::ofstream(first) << "x";
    const fs::path second = DefaultTrackFile();
    EXPECT_NE(second, first);
    // a.csv itself does not exist here, and the answer is still a-2.csv: the function always moves
    // on from the name it is given, then counts up past files that exist.
    EXPECT_EQ(NextTrackFile(folder.Path() / "a.csv"), folder.Path() / "a-2.csv");
    std::ofstream(folder.Path() / "a-2.csv") << "x";
    EXPECT_EQ(NextTrackFile(folder.Path() / "a.csv"), folder.Path() / "a-3.csv");
    if (before)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// Two pointers cannot become 16-bit numbers, so the braces choose the vector's range constructor
// and copy the first StepCount entries.
std::vector<std::int16_t> DefsOf(const TTrackRow& row) { return {row.StepDef, row.StepDef + row.StepCount}; }

TEST(TrackOutput, RecordsEveryRowAndMovesOnWhenTheMethodChanges) {
    TTempDir folder;
    TEngine engine;
    // The queue holds 64 rows and the test sends 41 while recording, so none may be dropped even
    // if the writing thread gets no time at all.
    TTrackOutput output(engine.StepDefs, 64);
    const fs::path file = folder.Path() / "sub" / "track.csv";
    output.StartRecording(file, DefsOf(SampleRow(0, true)));
    EXPECT_TRUE(output.Recording());
    EXPECT_EQ(output.File(), file);
    // The header is there at once, before any frame.
    EXPECT_EQ(Lines(file).size(), 1u);
    for (int f = 0; f < 40; ++f) {
        output.Row(SampleRow(f, f % 5 != 0));
        if (f % 8 == 0) std::this_thread::sleep_for(1ms);  // the thread writes while rows come
    }
    // Another method (two steps): a continuation file with its own header.
    TTrackRow other = SampleRow(40, true);
    other.StepCount = 2;
    output.Row(other);
    // The writing thread changes the file when it reaches the row with the other step count, so
    // File() follows some time after Row() has returned.
    ASSERT_TRUE(WaitFor([&] { return output.File() != file; }));
    output.StopRecording();
    EXPECT_FALSE(output.Recording());
    EXPECT_EQ(output.RowsDropped(), 0u);
    // 40 rows of three steps and one of two; the headers are not counted. The first file therefore
    // has 41 lines, its header and 40 rows, and the second has 2.
    EXPECT_EQ(output.RowsWritten(), 41u);
    EXPECT_EQ(output.TakeError(), "");

    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[0] + "\n", TrackHeader(engine.StepDefs, SampleRow(0, true).StepDef, 3, {true, true}));
    for (int f = 0; f < 40; ++f)
        EXPECT_EQ(lines[static_cast<std::size_t>(f) + 1] + "\n", Format(SampleRow(f, f % 5 != 0), {true, true}));
    const std::vector<std::string> next = Lines(folder.Path() / "sub" / "track-2.csv");
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0] + "\n", TrackHeader(engine.StepDefs, other.StepDef, 2, {true, true}));
    EXPECT_EQ(next[1] + "\n", Format(other, {true, true}));
    EXPECT_EQ(output.File(), folder.Path() / "sub" / "track-2.csv");

    // Nothing is recorded while the recording is off.
    output.Row(SampleRow(50, true));
    EXPECT_EQ(Lines(folder.Path() / "sub" / "track-2.csv").size(), 2u);
}

TEST(TrackOutput, FileErrorsAreToldAndEndTheRecording) {
    TEngine engine;
    TTrackOutput output(engine.StepDefs, 64);
    try {
        output.StartRecording("/proc/poloha/nelze.csv", {});
        ADD_FAILURE() << "a file in /proc was created";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("/proc/poloha/nelze.csv"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(output.Recording());
    // A device that takes nothing: the header fails at once.
    EXPECT_THROW(output.StartRecording("/dev/full", {}), EInOutError);
    // /dev/full can be opened but refuses every write, so the exception shows that StartRecording
    // pushes the header out before it returns. A failed start must leave the recording off.
    EXPECT_FALSE(output.Recording());
}

TEST(TrackOutput, AFullQueueDropsRowsAndNeverWaits) {
    TTempDir folder;
    const fs::path fifo = folder.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Someone opens the pipe for reading, but reads nothing for now: the
    // writing thread is stuck in write() once the pipe's buffer is full.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the pipe be opened for reading before it has a writer. A blocking open would
    // wait forever, since the writer is opened later by this same thread, in StartRecording.
    ASSERT_GE(reader, 0);
    TEngine engine;
    TTrackOutput output(engine.StepDefs, 16);
    const TTrackRow row = SampleRow(1, true);
    output.StartRecording(fifo, DefsOf(row));
    // A row is about 74 characters here, so 3000 rows come to some 220 kB.
    const int rows = 3000;  // far more than 64 KiB of pipe and 16 rows of queue
    for (int f = 0; f < rows; ++f) output.Row(SampleRow(f, true));
    EXPECT_GT(output.RowsDropped(), 0u);

    // Once read, every row that was taken reaches the file.
    std::string text;
    ::fcntl(reader, F_SETFL, 0);
    // Reads now block, so the loop ends only when the writer closes the pipe; non-blocking reads
    // would end it at the first empty moment. The draining must run beside StopRecording, which
    // has to get the queued rows into a pipe that is still full.
    std::thread drain([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    });
    output.StopRecording();
    drain.join();
    ::close(reader);
    // Each row is counted exactly once, as written or as dropped. The extra newline in the text is
    // the header's.
    EXPECT_EQ(output.RowsWritten() + output.RowsDropped(), static_cast<std::uint64_t>(rows));
    std::size_t newlines = 0;
    for (char c : text) newlines += c == '\n';
    EXPECT_EQ(newlines, output.RowsWritten() + 1);
}

// Messages of a loopback subscriber: (topic, JSON).
std::vector<std::pair<std::string, nlohmann::json>> Receive(zmq::socket_t& sub, std::size_t count) {
    std::vector<std::pair<std::string, nlohmann::json>> got;
    // On a timeout recv gives an empty result and the loop ends, so the caller sees too few
    // messages instead of waiting forever.
    sub.set(zmq::sockopt::rcvtimeo, 5000);
    while (got.size() < count) {
        zmq::message_t topic, payload;
        if (!sub.recv(topic)) break;
        if (!sub.recv(payload)) break;
        nlohmann::json j = nlohmann::json::parse(payload.to_string());
        if (j["frame"].get<std::int64_t>() < 0) continue;  // sent while the subscription was on its way
        got.emplace_back(topic.to_string(), std::move(j));
    }
    return got;
}

TEST(TrackOutput, PublishesBothTopicsOnZeroMq) {
    TEngine engine;
    TTrackOutput output(engine.StepDefs, 64);
    output.StartStream("tcp://127.0.0.1:*");  // a free port
    const std::string endpoint = output.StreamEndpoint();
    ASSERT_EQ(endpoint.rfind("tcp://127.0.0.1:", 0), 0u) << endpoint;

    zmq::context_t context;
    zmq::socket_t sub(context, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(endpoint);
    // A subscription takes a moment to reach the publisher: send until one arrives.
    zmq::message_t probe;
    // Each wait of 20 ms that brings nothing sends one more row. These rows have negative frame
    // numbers, by which Receive tells them from the real ones.
    sub.set(zmq::sockopt::rcvtimeo, 20);
    std::int64_t frame = -1;
    std::uint64_t expected = 0;  // messages handed to the socket so far
    while (!sub.recv(probe)) {
        output.Row(SampleRow(frame--, true));
        expected += 2;
    }
    while (sub.get(zmq::sockopt::rcvmore)) (void)sub.recv(probe);

    for (int f = 0; f < 200; ++f) {
        TTrackRow row = SampleRow(f, f % 7 != 0);
        row.Maps = f < 150;  // a method without "Použít zjištěný bod 2" sends no screen point
        output.Row(row);
        // At a frame's pace: the queue never fills, however slow the machine.
        expected += row.Maps ? 2 : 1;
        ASSERT_TRUE(WaitFor([&] { return output.MessagesSent() >= expected; }));
    }
    // 200 eye messages and 150 screen messages, the latter only for frames below 150.
    const auto got = Receive(sub, 350);
    ASSERT_EQ(got.size(), 350u);
    std::size_t k = 0;
    for (int f = 0; f < 200; ++f) {
        const bool found = f % 7 != 0;
        const TTrackRow row = SampleRow(f, found);
        for (const char* topic : {"eye", "screen"}) {
            if (std::string(topic) == "screen" && f >= 150) continue;
            // Within a frame the eye message comes before the screen message, and k walks through
            // both in the order they were sent.
            const auto& [t, j] = got[k++];
            ASSERT_EQ(t, topic) << "frame " << f;
            EXPECT_EQ(j["frame"], f);
            EXPECT_DOUBLE_EQ(j["time"].get<double>(), f / 120.0);
            EXPECT_DOUBLE_EQ(j["wall"].get<double>(), static_cast<double>(row.WallMicros) / 1e6);
            EXPECT_EQ(j["found"], found);
            // A lost pupil is still published, with found false and no coordinates at all, so a
            // subscriber cannot take a stale or zero point for a real one.
            if (!found) {
                EXPECT_FALSE(j.contains("x") || j.contains("y")) << j.dump();
            } else if (t == "eye") {
                EXPECT_EQ(j["x"], row.Eye.X);
                EXPECT_EQ(j["y"], row.Eye.Y);
            } else {
                EXPECT_EQ(j["x"], row.Screen.X);
                EXPECT_EQ(j["y"], row.Screen.Y);
            }
        }
    }
    EXPECT_EQ(output.RowsDropped(), 0u);

    // A second program on the same address is told why it cannot stream.
    TTrackOutput second(engine.StepDefs, 16);
    try {
        second.StartStream(endpoint);
        ADD_FAILURE() << "bound twice";
    } catch (const EPolohaError& e) {
        EXPECT_NE(std::string(e.what()).find("Živý přenos nelze spustit: " + endpoint), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.Streaming());
    output.StopStream();
    EXPECT_FALSE(output.Streaming());
}

TEST(TrackOutput, ASubscriberThatStopsReadingHoldsNothingUp) {
    TEngine engine;
    TTrackOutput output(engine.StepDefs, 64);
    output.StartStream("tcp://127.0.0.1:*");
    zmq::context_t context;
    zmq::socket_t sub(context, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, "");
    // Set before connect, because ZeroMQ applies a queue limit only to connections made
    // afterwards.
    sub.set(zmq::sockopt::rcvhwm, 10);
    sub.connect(output.StreamEndpoint());
    zmq::message_t first;
    sub.set(zmq::sockopt::rcvtimeo, 20);
    while (!sub.recv(first)) output.Row(SampleRow(0, true));
    // From now on it reads nothing: far more than its queues hold is published.
    const std::uint64_t before = output.MessagesSent();
    for (int f = 0; f < 20000; ++f) {
        output.Row(SampleRow(f, true));
        if (f % 500 == 0) std::this_thread::sleep_for(1ms);
    }
    // The thread went on publishing (the socket drops for that subscriber).
    EXPECT_TRUE(WaitFor([&] { return output.MessagesSent() + 2 * output.RowsDropped() >= before + 40000; }));
    EXPECT_EQ(output.MessagesRefused(), 0u);
}

TEST(TrackOutput, SendsJsonLinesOverUdp) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The port stays 0, so the system picks a free one at bind, and getsockname then reads it back
    // for the target address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    TEngine engine;
    TTrackOutput output(engine.StepDefs, 64);
    const std::string target = "udp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    output.StartStream(target);
    EXPECT_EQ(output.StreamEndpoint(), target);
    // All rows are sent before the first read: 20 fit in the queue of 64, and the 40 datagrams
    // wait in the socket's buffer.
    for (int f = 0; f < 20; ++f) output.Row(SampleRow(f, f != 3));
    for (int f = 0; f < 20; ++f) {
        for (const char* topic : {"eye", "screen"}) {
            char datagram[2048];
            const ssize_t n = ::recv(fd, datagram, sizeof datagram, 0);
            ASSERT_GT(n, 0) << "frame " << f << " " << topic;
            const std::string line(datagram, static_cast<std::size_t>(n));
            ASSERT_EQ(line.back(), '\n');
            const nlohmann::json j = nlohmann::json::parse(line);
            EXPECT_EQ(j["topic"], topic);
            EXPECT_EQ(j["frame"], f);
            EXPECT_EQ(j["found"], f != 3);
            if (f != 3) {
                // The eye's x follows the frame, as SampleRow makes it (frame 5 gives 105), and
                // the screen's x is -5 throughout.
                EXPECT_EQ(j["x"], std::string(topic) == "eye" ? 100 + f : -5);
            }
        }
    }
    output.StopStream();
    ::close(fd);
}

}  // namespace
}  // namespace poloha
