// The media layer on real GStreamer pipelines: generated AVI files through the
// file graph, videotestsrc-backed test cameras through the capture graph.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/Errors.h"
#include "support/TestEngine.h"
#include "tools/CodecWriter.h"
#include "tools/EyeProbe.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

using test::TCollectingSink;
using test::TRecordingHost;
using test::TTempDir;
using test::WaitFor;

// --- pure parts --------------------------------------------------------------

TEST(FrameFit, MakesEverySourceFitTheImageBuffer) {
    struct Row {
        int W, H;
        int ScaledW, ScaledH, Left, Right, OutW, OutH;
    };
    const Row rows[] = {
        {640, 480, 640, 480, 0, 0, 640, 480},      // fits as it is
        {642, 480, 642, 480, 1, 1, 640, 480},      // width cropped to a multiple of 4, both sides
        {643, 480, 643, 480, 1, 2, 640, 480},
        {1280, 720, 1024, 576, 0, 0, 1024, 576},   // scaled by 0.8
        {1920, 1080, 1024, 576, 0, 0, 1024, 576},
        {1366, 768, 1024, 576, 0, 0, 1024, 576},   // 575.7 rounds to 576
        {800, 1200, 512, 768, 0, 0, 512, 768},     // tall: the height decides
        {1025, 768, 1024, 767, 0, 0, 1024, 767},
        {1024, 768, 1024, 768, 0, 0, 1024, 768},
        {130, 128, 130, 128, 1, 1, 128, 128},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.W) + " x " + std::to_string(r.H));
        const TFrameFit f = FitFrame(r.W, r.H);
        EXPECT_TRUE(f.Ok());
        EXPECT_EQ(f.ScaledWidth, r.ScaledW);
        EXPECT_EQ(f.ScaledHeight, r.ScaledH);
        EXPECT_EQ(f.CropLeft, r.Left);
        EXPECT_EQ(f.CropRight, r.Right);
        EXPECT_EQ(f.Width, r.OutW);
        EXPECT_EQ(f.Height, r.OutH);
    }
    EXPECT_FALSE(FitFrame(3, 3).Ok());
    EXPECT_FALSE(FitFrame(0, 480).Ok());
}

TEST(FrameSizeText, ReadsTheLastWordBeforeTheFirstComma) {
    struct Row {
        const char* Description;
        int W, H;
        const char* Error;  // null: converts
    };
    const Row rows[] = {
        {"Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits", 640, 480, nullptr},
        {"Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 320X240, 24 bits", 320, 240, nullptr},
        {"Major Type: Video - Sub Type: YUY2 Format: VideoInfo2 YUY2 1024X768, 16 bits", 1024, 768, nullptr},
        {"640X480", 640, 480, nullptr},  // no comma, no blank: the whole text is the word
        {"a, b 320X240, c", 0, 0, "'' is not a valid integer value"},  // only the text before the first comma counts
        {"", 0, 0, "'' is not a valid integer value"},  // a grabber without an output type
        {"Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640x480, 24 bits", 0, 0,
         "'' is not a valid integer value"},  // the separator is a capital X
        {"Major Type: Video Format: VideoInfo RGB 640X, 24 bits", 0, 0, "'' is not a valid integer value"},
        {"Major Type: Video Format: VideoInfo RGB X480, 24 bits", 0, 0, "'' is not a valid integer value"},
        {"Major Type: Video Format: VideoInfo RGB 64OX480, 24 bits", 0, 0, "'64O' is not a valid integer value"},
        // At most ten characters of the height are read.
        {"Major Type: Video Format: VideoInfo RGB 640X48000000000, 24 bits", 0, 0,
         "'4800000000' is not a valid integer value"},
        {"Major Type: Video Format: VideoInfo RGB 640X480 , 24 bits", 0, 0, "'' is not a valid integer value"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Description);
        if (r.Error == nullptr) {
            EXPECT_EQ(TVideoOptions::ReadFrameSize(r.Description), std::make_pair(r.W, r.H));
        } else {
            try {
                TVideoOptions::ReadFrameSize(r.Description);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_STREQ(e.what(), r.Error);
            }
        }
    }
}

TEST(MediaTypes, OneEntryPerFormatAndSizeInTheDevicesOrder) {
    const auto types = MediaTypesOf(
        "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1; "
        "video/x-raw, format={ YUY2, I420 }, width=320, height=240, framerate={ 30/1, 15/1 }; "
        "video/x-raw, format=YUY2, width=640, height=480, framerate=15/1; "
        "image/jpeg, width=1280, height=720, framerate=30/1; "
        "video/x-raw, format=BGR, width=[ 100, 700 ], height=[ 100, 500 ]; "
        "video/x-raw, format=BGRx, width=160, height=120; "
        "audio/x-raw, rate=44100");
    const std::vector<std::string> expected = {
        "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 640X480, 16 bits",
        "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 320X240, 16 bits",
        "Major Type: Video - Sub Type: I420 Format: VideoInfo I420 320X240, 12 bits",
        "Major Type: Video - Sub Type: MJPG Format: VideoInfo MJPG 1280X720, 24 bits",
        "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 160X120, 24 bits",
        "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 176X144, 24 bits",
        "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 320X240, 24 bits",
        "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 352X288, 24 bits",
        "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits",
        "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 700X500, 24 bits",
        "Major Type: Video - Sub Type: RGB32 Format: VideoInfo RGB 160X120, 32 bits",
    };
    std::vector<std::string> got;
    for (const auto& t : types) got.push_back(t.Description);
    EXPECT_EQ(got, expected);
    // Every entry reads back its own size, and its caps are fixed.
    for (const auto& t : types) {
        EXPECT_EQ(TVideoOptions::ReadFrameSize(t.Description), std::make_pair(t.Width, t.Height)) << t.Description;
        EXPECT_EQ(DescribeMediaType(t.Caps), t.Description) << t.Caps;
    }
}

// --- the file graph ----------------------------------------------------------

// Plays a file graph as the runner does and collects every frame; bounded.
std::optional<TMediaEvent> PlayToEnd(TMediaGraph& graph, int timeoutMs = 30000) {
    graph.Run();
    return graph.WaitEvent(timeoutMs);
}

TEST(FileGraph, DeliversTheGeneratorsPixelsBottomUpForEveryFrame) {
    TTempDir dir;
    const auto o = test::WriteEyeVideo(dir.File("eye.avi"), 640, 480, 12);
    TCollectingSink sink;
    TMediaGraph graph(sink);
    graph.SetRealTime(false);
    graph.BuildFile(dir.File("eye.avi"));
    EXPECT_EQ(graph.State(), TGraphState::Stopped);
    const std::string description = graph.OutputDescription();
    EXPECT_EQ(description, "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits");
    EXPECT_EQ(TVideoOptions::ReadFrameSize(description), std::make_pair(640, 480));

    const auto end = PlayToEnd(graph);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->Kind, TMediaEvent::EndOfStream) << end->Text;
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 12u);
    for (int f = 0; f < 12; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frames[f].Index, f);
        EXPECT_EQ(frames[f].Width, 640);
        EXPECT_EQ(frames[f].Height, 480);
        EXPECT_TRUE(frames[f].Bgr == test::ExpectedBgr(o, f));  // exact, bottom row of the picture first
    }
    EXPECT_EQ(graph.FramesDelivered(), 12);
}

TEST(FileGraph, FitsLargeAndOddSizedSources) {
    TTempDir dir;
    {
        // 642 x 480: rows padded to 4 bytes in the file; one column cropped on each side.
        const auto o = test::WriteEyeVideo(dir.File("odd.avi"), 642, 480, 3);
        TCollectingSink sink;
        TMediaGraph graph(sink);
        graph.SetRealTime(false);
        graph.BuildFile(dir.File("odd.avi"));
        EXPECT_EQ(graph.OutputDescription(), "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits");
        const auto end = PlayToEnd(graph);
        ASSERT_TRUE(end && end->Kind == TMediaEvent::EndOfStream);
        const auto frames = sink.Frames();
        ASSERT_EQ(frames.size(), 3u);
        for (int f = 0; f < 3; ++f) {
            const auto full = test::ExpectedBgr(o, f);
            std::vector<std::uint8_t> cropped;
            for (int y = 0; y < 480; ++y)
                cropped.insert(cropped.end(), full.begin() + (y * 642 + 1) * 3, full.begin() + (y * 642 + 641) * 3);
            EXPECT_TRUE(frames[f].Bgr == cropped) << "frame " << f;
        }
    }
    {
        // 1280 x 720: scaled down to 1024 x 576, still upright (the eye's bright
        // sclera lies above its centre row, the dark bottom border at row 0).
        test::WriteEyeVideo(dir.File("large.avi"), 1280, 720, 2);
        TCollectingSink sink;
        TMediaGraph graph(sink);
        graph.SetRealTime(false);
        graph.BuildFile(dir.File("large.avi"));
        EXPECT_EQ(graph.OutputDescription(),
                  "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 1024X576, 24 bits");
        const auto end = PlayToEnd(graph);
        ASSERT_TRUE(end && end->Kind == TMediaEvent::EndOfStream);
        const auto frames = sink.Frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].Width, 1024);
        EXPECT_EQ(frames[0].Height, 576);
        EXPECT_EQ(frames[0].Bgr.size(), 1024u * 576 * 3);
        EXPECT_LT(frames[0].Bgr[(2 * 1024 + 512) * 3], 20);  // row 2: the dark border
    }
}

TEST(FileGraph, TruncatedAndUndecodableFilesEndWithAClearErrorOrACleanEnd) {
    TTempDir dir;
    const std::string path = dir.File("cut.avi");
    test::WriteEyeVideo(path, 320, 240, 10);
    // Cut the file in the middle of frame 5: the index and the last frames are gone.
    const auto frameBytes = synth::TAviWriter::FrameBytes(320, 240);
    std::filesystem::resize_file(path, 224 + 5 * (frameBytes + 8) + frameBytes / 2);
    TCollectingSink sink;
    TMediaGraph graph(sink);
    graph.SetRealTime(false);
    try {
        graph.BuildFile(path, 10000);
        const auto end = PlayToEnd(graph, 10000);
        ASSERT_TRUE(end.has_value()) << "no end and no error within 10 s";
        if (end->Kind == TMediaEvent::Error) {
            EXPECT_FALSE(end->Text.empty());
        }
        EXPECT_LE(sink.Count(), 5u);
    } catch (const EMediaError& e) {
        EXPECT_NE(std::string(e.what()).find("Video nelze spustit"), std::string::npos) << e.what();
        EXPECT_EQ(graph.State(), TGraphState::NoGraph);
    }

    // Bytes that are no video at all.
    const std::string junk = dir.File("junk.avi");
    {
        std::ofstream out(junk, std::ios::binary);
        for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i * 7919 % 251));
    }
    TCollectingSink sink2;
    TMediaGraph graph2(sink2);
    try {
        graph2.BuildFile(junk, 10000);
        ADD_FAILURE() << "junk was accepted as video";
    } catch (const EMediaError& e) {
        // What is wrong, in the user's words, and GStreamer's text under it.
        const std::string text = e.what();
        const std::string first = "Video nelze spustit: Soubor " + junk + " není video, které program umí přehrát.\n";
        EXPECT_EQ(text.substr(0, first.size()), first) << text;
        EXPECT_NE(text.find("Podrobnosti: Could not determine type of stream. ($4)."), std::string::npos) << text;
    }
    EXPECT_EQ(graph2.State(), TGraphState::NoGraph);
    EXPECT_EQ(sink2.Count(), 0u);
}

// --- the video source with the engine ----------------------------------------

std::atomic<int> gRuns{0};
std::atomic<bool> gProcessingSeenOff{false};
TCore* gEngine = nullptr;

void CountsRuns(TDetekce&) {
    if (gEngine != nullptr && !gEngine->Processing.load()) gProcessingSeenOff = true;
    ++gRuns;
}

// An engine whose one method counts its frame runs.
class TCountingEngine : public ::testing::Test {
protected:
    void SetUp() override {
        InitMedia();
        engine.StepDefs[2]->Body = &CountsRuns;
        test::UseMethod(engine, {test::MakeStep(engine.StepDefs, 2, {1}, {2, 3})});
        gRuns = 0;
        gProcessingSeenOff = false;
        gEngine = &engine;
    }
    void TearDown() override { gEngine = nullptr; }
    TCore engine;
    TRecordingHost host;
};

using VideoOptions = TCountingEngine;

TEST_F(VideoOptions, MissingFileGivesTheMessageAndNoGraph) {
    TVideoOptions options(engine, host, std::make_unique<TFixedDeviceProvider>(
                                            std::vector<std::shared_ptr<TCaptureDevice>>{}));
    options.SourceType = false;
    options.SourceFilename = "/nonexistent/MP2001.avi";
    try {
        options.StartVideo();
        ADD_FAILURE() << "started without a file";
    } catch (const EMediaError& e) {
        EXPECT_STREQ(e.what(), "Soubor /nonexistent/MP2001.avi nenalezen!");
    }
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_FALSE(engine.Processing.load());
    EXPECT_EQ(host.waitShown.load(), 1);
    EXPECT_EQ(host.waitClosed.load(), 1);  // closed all the same
    EXPECT_EQ(engine.Detekce.FrameWidth, 0);

    // "Hrát" without a graph starts the video, and fails the same way.
    EXPECT_THROW(options.Play(), EMediaError);
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
}

// What cannot be a video file is refused at once, never opened: a named pipe
// would block the open until someone writes into it.
TEST_F(VideoOptions, NamedPipeFolderOrDeviceIsRefusedAtOnce) {
    TTempDir dir;
    const std::string fifo = dir.File("v.avi");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string kind;
    } cases[] = {{fifo, "pojmenovaná roura"}, {dir.Path().string(), "složka"}, {"/dev/null", "zařízení"}};
    TVideoOptions options(engine, host, std::make_unique<TFixedDeviceProvider>(
                                            std::vector<std::shared_ptr<TCaptureDevice>>{}));
    options.SourceType = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        options.SourceFilename = c.path;
        try {
            options.StartVideo();
            ADD_FAILURE() << "started";
        } catch (const EMediaError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Soubor " + c.path + " není obyčejný soubor, ale " + c.kind + ", a proto ho nelze přehrát jako video.");
        }
        EXPECT_EQ(options.State(), TGraphState::NoGraph);
    }
}

TEST_F(VideoOptions, SourceThatDoesNotOpenInTimeIsGivenUpAndClosingEndsTheWaitAtOnce) {
    TTempDir dir;
    const std::string fifo = dir.File("kamera");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto camera = std::make_shared<test::TSilentCamera>(fifo);
    TVideoOptions options(engine, host,
                          std::make_unique<TFixedDeviceProvider>(std::vector<std::shared_ptr<TCaptureDevice>>{camera}));
    options.Graph().SetTimeLimit(300);
    const int stuckBefore = TMediaGraph::StuckStateChanges();
    auto start = std::chrono::steady_clock::now();
    try {
        options.Accept(0, 0, true);
        ADD_FAILURE() << "started";
    } catch (const EMediaError& e) {
        EXPECT_STREQ(e.what(), "Video nelze spustit: zdroj videa Mlčící kamera neodpověděl do 0,3 s; jeho otevírání "
                               "bylo přerušeno.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(host.pumped.load(), 3);  // the UI went on meanwhile
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_FALSE(engine.Processing.load());
    EXPECT_EQ(host.waitShown.load(), host.waitClosed.load());
    EXPECT_EQ(TMediaGraph::StuckStateChanges(), stuckBefore + 1);

    // The program closes while it waits (no time limit now): the wait ends at
    // once, nobody is told, and no operation runs after.
    options.Graph().SetTimeLimit(60'000);
    start = std::chrono::steady_clock::now();
    host.onPump = [&] {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100)) options.Close();
    };
    EXPECT_NO_THROW(options.Accept(0, 0, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    host.onPump = nullptr;
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_TRUE(options.DeviceNames().empty());  // closed
    EXPECT_NO_THROW(options.Play());
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_EQ(TMediaGraph::StuckStateChanges(), stuckBefore + 2);

    // The hung opens return at last (someone writes into the pipe): their
    // graphs are dismantled on their own threads.
    camera->Release();
    EXPECT_TRUE(WaitFor([&] { return TMediaGraph::StuckStateChanges() == stuckBefore; }));
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(VideoOptions, FileStartsRunsToItsEndAndPlaysAgain) {
    TTempDir dir;
    test::WriteEyeVideo(dir.File("MP2001.avi"), 320, 240, 20);
    TVideoOptions options(engine, host, nullptr);
    options.SetRealTime(false);
    options.SourceType = false;
    options.SourceFilename = dir.File("MP2001.avi");
    std::atomic<int> shown{0};
    options.OnFrame = [&](std::int64_t, double, const std::uint8_t*, int w, int h) {
        if (w == 320 && h == 240) ++shown;
    };
    options.StartVideo();
    EXPECT_EQ(options.State(), TGraphState::Running);
    EXPECT_EQ(engine.Detekce.FrameWidth, 320);
    EXPECT_EQ(engine.Detekce.FrameHeight, 240);
    EXPECT_EQ(host.previewWidth, 320);
    EXPECT_EQ(host.previewHeight, 260);
    {
        auto canvas = engine.Display.PreviewCanvas.Lock();
        EXPECT_EQ(canvas.OuterWidth(), 320);
        EXPECT_EQ(canvas.OuterHeight(), 260);
    }
    EXPECT_EQ(host.previewApplied.load(), 1);
    EXPECT_EQ(host.waitClosed.load(), 1);
    EXPECT_TRUE(engine.Processing.load());
    ASSERT_TRUE(WaitFor([&] { return options.Graph().AtEnd() || host.eventsPending > 0; }));
    options.ProcessMediaEvents();
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(gRuns.load(), 20);  // every frame, none dropped
    EXPECT_EQ(shown.load(), 20);
    EXPECT_EQ(options.State(), TGraphState::Running);  // at its end, without frames

    // "Hrát" at the end plays the file again from the start, on the same graph.
    options.Play();
    ASSERT_TRUE(WaitFor([&] { return gRuns.load() == 40; }));
    options.StopVideo();
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_FALSE(gProcessingSeenOff.load());
}

// "Opakovat": each end of the file starts it again from its first frame; once
// the box is off, the next end is the last.
TEST_F(VideoOptions, LoopPlaysTheFileAgainFromItsStart) {
    TTempDir dir;
    test::WriteEyeVideo(dir.File("smycka.avi"), 160, 120, 8);
    TVideoOptions options(engine, host, nullptr);
    options.SetRealTime(false);
    options.SourceType = false;
    options.SourceFilename = dir.File("smycka.avi");
    options.Loop = true;
    std::mutex mutex;
    std::vector<double> times;
    options.OnFrame = [&](std::int64_t, double time, const std::uint8_t*, int, int) {
        std::lock_guard lock(mutex);
        times.push_back(time);
    };
    options.StartVideo();
    // The UI thread's part: the refresh tick hands the graph's events over.
    auto serveEventsUntil = [&](const std::function<bool()>& done) {
        int seen = 0;
        return WaitFor([&] {
            if (host.eventsPending.load() != seen) {
                seen = host.eventsPending.load();
                options.ProcessMediaEvents();
            }
            return done();
        });
    };
    ASSERT_TRUE(serveEventsUntil([] { return gRuns.load() >= 20; })) << gRuns.load() << " frames";
    {
        std::lock_guard lock(mutex);
        int starts = 0;  // frames that go back to the start of the file
        for (std::size_t i = 1; i < times.size(); ++i) starts += times[i] < times[i - 1] ? 1 : 0;
        EXPECT_GE(starts, 2);
        EXPECT_DOUBLE_EQ(times.front(), 0.0);
    }
    EXPECT_EQ(options.State(), TGraphState::Running);
    EXPECT_TRUE(host.Messages().empty());

    options.Loop = false;
    ASSERT_TRUE(serveEventsUntil([&] { return options.Graph().AtEnd(); }));
    const int atEnd = gRuns.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    options.ProcessMediaEvents();
    EXPECT_EQ(gRuns.load(), atEnd);
    options.StopVideo();
}

// Compressed files as cameras and recorders store them (the compressed
// conditions of the synthetic eye), made by the test: every frame reaches the
// frame run, upright and bottom-up as from the raw AVI, within the codec's
// error.
class CompressedFile : public TCountingEngine, public ::testing::WithParamInterface<const char*> {
protected:
    const synth::TCondition& Condition() const { return *synth::FindCondition(GetParam()); }
};

TEST_P(CompressedFile, DecodesEveryFrameIntoTheFrameRunBottomUp) {
    const synth::TCondition& condition = Condition();
    const synth::TCodec codec = condition.Codec;
    if (const std::string missing = synth::TCodecWriter::Missing(codec); !missing.empty())
        GTEST_SKIP() << synth::CodecName(codec) << " cannot be written here: " << missing << " is not installed";
    TTempDir dir;
    constexpr int Frames = 12;
    synth::TSynthOptions o = synth::OptionsOf(*synth::FindCondition("standard"), 3, Frames);
    o.Width = 320;
    o.Height = 240;
    // As the first start from the menu makes its sample video.
    int progressed = 0;
    synth::WriteEyeVideoFile(
        o, codec, dir.File("eye.avi"), dir.File("eye.csv"), [&](int done) { EXPECT_EQ(done, ++progressed); },
        condition.Quantiser);
    EXPECT_EQ(progressed, Frames);
    {
        std::ifstream truth(dir.File("eye.csv"));
        std::string line;
        int lines = 0;
        while (std::getline(truth, line)) ++lines;
        EXPECT_EQ(lines, Frames + 1);  // the header and one row per frame
    }

    // Mean absolute difference of the 8 x 8 block means of the luma (the
    // pixel noise, which a codec smooths, averages out, and so does the
    // codec's noise in the colour planes of a grey picture) from the raw
    // frame, and from the raw frame upside down.
    auto blockMeans = [&](const std::uint8_t* bgr, bool upsideDown) {
        std::vector<double> means(static_cast<std::size_t>(o.Width / 8) * (o.Height / 8), 0.0);
        for (int y = 0; y < o.Height; ++y)
            for (int x = 0; x < o.Width; ++x) {
                const int row = upsideDown ? o.Height - 1 - y : y;
                const std::uint8_t* p = bgr + (static_cast<std::size_t>(row) * o.Width + x) * 3;
                means[static_cast<std::size_t>(y / 8) * (o.Width / 8) + x / 8] +=
                    (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]) / 64.0;
            }
        return means;
    };
    auto difference = [](const std::vector<double>& a, const std::vector<double>& b) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
        return sum / static_cast<double>(a.size());
    };
    std::mutex mutex;
    std::vector<std::pair<double, double>> errors(Frames, {-1, -1});
    TVideoOptions options(engine, host, nullptr);
    options.SetRealTime(false);
    options.SourceType = false;
    options.SourceFilename = dir.File("eye.avi");
    options.OnFrame = [&](std::int64_t index, double, const std::uint8_t* bgr, int w, int h) {
        if (index < 0 || index >= Frames || w != o.Width || h != o.Height) return;
        const auto expected = test::ExpectedBgr(o, static_cast<int>(index));
        const auto got = blockMeans(bgr, false);
        const double same = difference(got, blockMeans(expected.data(), false));
        const double flipped = difference(got, blockMeans(expected.data(), true));
        std::lock_guard lock(mutex);
        errors[static_cast<std::size_t>(index)] = {same, flipped};
    };
    options.StartVideo();
    ASSERT_TRUE(WaitFor([&] { return options.Graph().AtEnd() || host.eventsPending > 0; }));
    options.ProcessMediaEvents();
    options.StopVideo();
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(engine.Detekce.FrameWidth, 320);
    EXPECT_EQ(gRuns.load(), Frames);  // every frame, none dropped
    std::lock_guard lock(mutex);
    for (int f = 0; f < Frames; ++f) {
        SCOPED_TRACE(f);
        const auto [same, flipped] = errors[static_cast<std::size_t>(f)];
        ASSERT_GE(same, 0) << "frame not delivered";
        EXPECT_LT(same, 3.5);              // the codec's error, a few grey levels
        EXPECT_GT(flipped, 2 * same + 2);  // and not the picture upside down
    }
}

// The first sample method on frames first .. first + frames - 1 of a
// compressed condition of the synthetic eye, written as a user's file: the
// distance of each frame's point from the truth, -1 for "no pupil", -2 for a
// blink.
std::vector<double> FirstMethodOnFile(const synth::TCondition& condition, std::uint32_t seed, int first, int frames) {
    TTempDir dir;
    const synth::TSynthEye eye(synth::OptionsOf(condition, seed, first + frames));
    {
        synth::TCodecWriter writer(dir.File("eye.avi"), condition.Width, condition.Height, 30, condition.Codec,
                                   condition.Quantiser);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(condition.Width) * condition.Height);
        for (int f = first; f < first + frames; ++f) {
            eye.Render(f, grey.data());
            writer.WriteGreyFrame(grey.data());
        }
        writer.Close();
    }
    std::ifstream in(POLOHA_EXAMPLES "/Options.cfg", std::ios::binary);
    TProbedMethod method(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), 0);
    method.StartVideo(condition.Width, condition.Height);
    std::vector<double> distances(static_cast<std::size_t>(frames), -1);
    class TMethodSink : public IFrameSink {
    public:
        TMethodSink(TProbedMethod& m, const synth::TSynthEye& e, std::vector<double>& d, int first)
            : m_(m), e_(e), d_(d), first_(first) {}
        void Frame(std::int64_t index, double, const std::uint8_t* bgr, std::int32_t length, int, int) override {
            const std::optional<TPoint> p = m_.Frame(bgr, length);
            if (index < 0 || index >= static_cast<std::int64_t>(d_.size())) return;
            const synth::TTruth t = e_.Truth(first_ + static_cast<int>(index));
            double& d = d_[static_cast<std::size_t>(index)];
            d = t.Blink ? -2 : p ? std::hypot(p->X - t.X, p->Y - t.Y) : -1;
        }

    private:
        TProbedMethod& m_;
        const synth::TSynthEye& e_;
        std::vector<double>& d_;
        int first_;
    } sink(method, eye, distances, first);
    TMediaGraph graph(sink);
    graph.SetRealTime(false);
    graph.BuildFile(dir.File("eye.avi"));
    const auto end = PlayToEnd(graph);
    EXPECT_TRUE(end.has_value());
    if (end) {
        EXPECT_EQ(end->Kind, TMediaEvent::EndOfStream) << end->Text;
    }
    graph.TearDown();
    EXPECT_TRUE(method.Messages().empty());
    return distances;
}

// The first sample method on the compressed conditions of the synthetic eye,
// as a user's file: the pupil within 5 pixels on every frame without a blink.
TEST_P(CompressedFile, FirstSampleMethodFindsThePupil) {
    const synth::TCondition& condition = Condition();
    if (const std::string missing = synth::TCodecWriter::Missing(condition.Codec); !missing.empty())
        GTEST_SKIP() << synth::CodecName(condition.Codec) << " cannot be written here: " << missing
                     << " is not installed";
    constexpr int Frames = 16;
    const std::vector<double> distances = FirstMethodOnFile(condition, 77, 0, Frames);
    // Every frame's point within 5 px; one frame may say "no pupil" instead
    // (the coarsest compression blurs the pupil's edge into its blocks).
    int scored = 0, without = 0;
    for (int f = 0; f < Frames; ++f) {
        const double d = distances[static_cast<std::size_t>(f)];
        if (d == -2) continue;
        ++scored;
        if (d < 0) {
            ++without;
            continue;
        }
        EXPECT_LE(d, 5.0) << "frame " << f;
    }
    EXPECT_LE(without, 1);
    EXPECT_GT(scored, Frames / 2);
}

// MPEG-4 at its coarsest leaves a pupil of flat blocks a few grey levels
// apart, and where the iris is dark (seed 6) the rays stopped at the first
// block: the fit found a small ellipse inside the pupil, 13 px off, or said
// "no pupil", on 15 of frames 70 to 109. Reading a quarter of the rays on to
// four times their first rise finds the pupil's own edge beyond the blocks.
TEST_F(CompressedFile, FirstSampleMethodReadsPastThePupilsBlocks) {
    const synth::TCondition& condition = *synth::FindCondition("mpeg4");
    if (const std::string missing = synth::TCodecWriter::Missing(condition.Codec); !missing.empty())
        GTEST_SKIP() << synth::CodecName(condition.Codec) << " cannot be written here: " << missing
                     << " is not installed";
    const std::vector<double> distances = FirstMethodOnFile(condition, 6, 0, 110);
    int scored = 0, within = 0;
    for (std::size_t f = 70; f < distances.size(); ++f) {
        const double d = distances[f];
        if (d == -2) continue;
        ++scored;
        within += d >= 0 && d <= 5;
    }
    EXPECT_GT(scored, 30);
    EXPECT_GE(within, scored - 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedFile, ::testing::Values("mjpeg", "mpeg4", "192x192-lossy"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The heavily compressed condition spends about a hundred bytes a frame
// (under 0.035 bits a pixel, the file's headers and first key frame
// included), a twentieth or less of what the same frames take at the finest
// quantiser.
TEST(HeavyCompression, SpendsAHundredBytesAFrame) {
    const synth::TCondition& lossy = *synth::FindCondition("192x192-lossy");
    if (const std::string missing = synth::TCodecWriter::Missing(lossy.Codec); !missing.empty())
        GTEST_SKIP() << "MPEG-4 cannot be written here: " << missing << " is not installed";
    TTempDir dir;
    constexpr int Frames = 60;
    const synth::TSynthEye eye(synth::OptionsOf(lossy, 5, Frames));
    auto bytesPerFrame = [&](int quantiser) {
        const std::string path = dir.File("eye" + std::to_string(quantiser) + ".avi");
        synth::TCodecWriter writer(path, lossy.Width, lossy.Height, 30, lossy.Codec, quantiser);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(lossy.Width) * lossy.Height);
        for (int f = 0; f < Frames; ++f) {
            eye.Render(f, grey.data());
            writer.WriteGreyFrame(grey.data());
        }
        writer.Close();
        return static_cast<double>(std::filesystem::file_size(path)) / Frames;
    };
    const double heavy = bytesPerFrame(lossy.Quantiser), fine = bytesPerFrame(2);
    EXPECT_LT(heavy, 160);
    EXPECT_LT(20 * heavy, fine);
    EXPECT_THROW(synth::TCodecWriter(dir.File("bad.avi"), 192, 192, 30, lossy.Codec, 1), std::runtime_error);
}

TEST_F(VideoOptions, MediaEventsArrivingDuringAnOperationAreAnnouncedAgain) {
    TTempDir dir;
    test::WriteEyeVideo(dir.File("eye.avi"), 64, 48, 5);
    TVideoOptions options(engine, host, nullptr);  // in real time: the end comes after StartVideo
    options.SourceType = false;
    options.SourceFilename = dir.File("eye.avi");
    // The UI's event loop delivers a queued notice while StartVideo waits: it
    // must not run inside StartVideo, nor be lost.
    bool nested = false;
    host.onPump = [&] {
        if (nested) return;
        nested = true;
        options.ProcessMediaEvents();
    };
    const int before = host.eventsPending.load();
    options.StartVideo();
    EXPECT_TRUE(nested);
    EXPECT_GT(host.eventsPending.load(), before);  // announced again once StartVideo ended
    EXPECT_EQ(options.State(), TGraphState::Running);
    ASSERT_TRUE(WaitFor([&] { return gRuns.load() == 5; }));
    ASSERT_TRUE(WaitFor([&] { return options.Graph().WaitEvent(0).has_value() || options.Graph().AtEnd(); }));
    EXPECT_TRUE(options.Graph().AtEnd());
}

// --- test cameras ------------------------------------------------------------

class TestCamera : public TCountingEngine {
protected:
    std::shared_ptr<TTestCamera> first = std::make_shared<TTestCamera>(
        "Testovací kamera",
        "video/x-raw, format=YUY2, width=320, height=240, framerate=60/1; "
        "video/x-raw, format=I420, width=160, height=120, framerate=60/1; "
        "video/x-raw, format=YUY2, width=1280, height=720, framerate=60/1; "
        "video/x-raw, format=YUY2, width=800, height=600, framerate=60/1",
        // What it really delivers: not 800 x 600.
        "video/x-raw, format=YUY2, width=320, height=240; video/x-raw, format=I420, width=160, height=120; "
        "video/x-raw, format=YUY2, width=1280, height=720");
    std::shared_ptr<TTestCamera> second = std::make_shared<TTestCamera>(
        "Druhá kamera", "video/x-raw, format=BGR, width=640, height=480, framerate=30/1");

    std::unique_ptr<IDeviceProvider> Devices() {
        return std::make_unique<TFixedDeviceProvider>(std::vector<std::shared_ptr<TCaptureDevice>>{first, second});
    }
    // Frame runs stay constant over a while.
    bool NoRunsFor(int ms) {
        const int before = gRuns.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return gRuns.load() == before;
    }
    bool RunsArrive() {
        const int before = gRuns.load();
        return WaitFor([&] { return gRuns.load() >= before + 3; });
    }
};

TEST_F(TestCamera, ChooseTypeStartPauseStopPlay) {
    TVideoOptions options(engine, host, Devices());
    EXPECT_EQ(options.DeviceNames(), (std::vector<std::string>{"Testovací kamera", "Druhá kamera"}));
    EXPECT_EQ(options.State(), TGraphState::NoGraph);

    // The dialog opens: the first device is prepared and its types listed.
    options.DeviceIndex = 0;
    options.ResolutionIndex = 0;
    EXPECT_EQ(options.FormShow(), std::make_pair(0, 0));
    EXPECT_EQ(options.ResolutionList(),
              (std::vector<std::string>{"Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 320X240, 16 bits",
                                        "Major Type: Video - Sub Type: I420 Format: VideoInfo I420 160X120, 12 bits",
                                        "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 1280X720, 16 bits",
                                        "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 800X600, 16 bits"}));
    EXPECT_EQ(options.State(), TGraphState::Stopped);
    EXPECT_FALSE(engine.Processing.load());

    // Another device refills the list; its one type cannot be at index 1.
    options.ResolutionIndex = 1;
    EXPECT_EQ(options.ChooseDevice(1), -1);
    EXPECT_EQ(options.ResolutionList().size(), 1u);
    EXPECT_EQ(options.ChooseDevice(0), 1);

    // "Ok" with the second type of the first device.
    options.Accept(0, 1, true);
    EXPECT_EQ(options.DeviceIndex, 0);
    EXPECT_EQ(options.ResolutionIndex, 1);
    EXPECT_EQ(options.State(), TGraphState::Running);
    EXPECT_EQ(engine.Detekce.FrameWidth, 160);
    EXPECT_EQ(engine.Detekce.FrameHeight, 120);
    EXPECT_EQ(host.previewWidth, 160);
    EXPECT_EQ(host.previewHeight, 140);
    EXPECT_TRUE(engine.Processing.load());
    EXPECT_TRUE(RunsArrive());

    options.Pause();
    EXPECT_EQ(options.State(), TGraphState::Paused);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(NoRunsFor(200));  // a live source delivers nothing while paused

    options.Stop();
    EXPECT_EQ(options.State(), TGraphState::Stopped);
    EXPECT_FALSE(engine.Processing.load());
    EXPECT_TRUE(NoRunsFor(200));

    // "Hrát" on the stopped graph: frame runs on, nothing rebuilt.
    const int applied = host.previewApplied.load();
    options.Play();
    EXPECT_EQ(options.State(), TGraphState::Running);
    EXPECT_TRUE(engine.Processing.load());
    EXPECT_TRUE(RunsArrive());
    EXPECT_EQ(host.previewApplied.load(), applied);

    // "Stop" while frames run; "Hrát" resumes the same graph.
    options.Stop();
    EXPECT_TRUE(NoRunsFor(100));
    options.Play();
    EXPECT_TRUE(RunsArrive());

    // Opening the dialog again stops the running video and prepares the device.
    EXPECT_EQ(options.FormShow(), std::make_pair(0, 1));
    EXPECT_EQ(options.State(), TGraphState::Stopped);
    EXPECT_FALSE(engine.Processing.load());
    EXPECT_TRUE(NoRunsFor(100));

    options.Close();
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_TRUE(options.DeviceNames().empty());
    EXPECT_FALSE(gProcessingSeenOff.load());  // no step ran while frame runs were off
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(TestCamera, PreparedGraphRunsWithoutFramesUntilOk) {
    TVideoOptions options(engine, host, Devices());
    options.FormShow();  // then "Storno"
    EXPECT_EQ(options.State(), TGraphState::Stopped);
    options.Play();  // finds a graph: runs it without building
    EXPECT_EQ(options.State(), TGraphState::Running);
    EXPECT_TRUE(NoRunsFor(300));
    options.Accept(-1, -1, true);  // nothing selected keeps both indices
    EXPECT_EQ(options.DeviceIndex, 0);
    EXPECT_EQ(options.ResolutionIndex, 0);
    EXPECT_EQ(engine.Detekce.FrameWidth, 320);
    EXPECT_TRUE(RunsArrive());
}

TEST_F(TestCamera, LargeCaptureIsScaledToFit) {
    TVideoOptions options(engine, host, Devices());
    std::atomic<int> fitted{0};
    options.OnFrame = [&](std::int64_t, double, const std::uint8_t*, int w, int h) {
        if (w == 1024 && h == 576) ++fitted;
    };
    options.Accept(0, 2, true);
    EXPECT_EQ(options.Graph().OutputDescription(),
              "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 1024X576, 24 bits");
    EXPECT_EQ(engine.Detekce.FrameWidth, 1024);
    EXPECT_EQ(engine.Detekce.FrameHeight, 576);
    EXPECT_TRUE(RunsArrive());
    EXPECT_GT(fitted.load(), 0);
    EXPECT_EQ(options.FramesSkipped(), 0);
}

TEST_F(TestCamera, FailuresAreClearMessagesNotHangs) {
    TVideoOptions options(engine, host, Devices());

    // A type the camera offers but does not deliver: the start fails in negotiation.
    try {
        options.Accept(0, 3, true);
        ADD_FAILURE() << "800 x 600 was accepted";
    } catch (const EMediaError& e) {
        EXPECT_STREQ(e.what(),
                     "Video nelze spustit: zařízení Testovací kamera nepřijalo zvolený formát (Major Type: Video - "
                     "Sub Type: YUY2 Format: VideoInfo YUY2 800X600, 16 bits).");
    }
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_FALSE(engine.Processing.load());
    EXPECT_EQ(host.waitShown.load(), host.waitClosed.load());

    // A resolution index past the device's types.
    options.ResolutionIndex = 7;
    EXPECT_THROW(options.StartVideo(), EMediaError);
    EXPECT_EQ(options.State(), TGraphState::NoGraph);

    // The camera is unplugged while running: the error reaches the UI thread,
    // which stops the video and shows it once.
    options.Accept(0, 0, true);
    ASSERT_TRUE(RunsArrive());
    const int pending = host.eventsPending.load();
    first->Fail();
    ASSERT_TRUE(WaitFor([&] { return host.eventsPending.load() > pending; }));
    options.ProcessMediaEvents();
    EXPECT_EQ(host.Messages(), std::vector<std::string>{"Video se zastavilo: Zařízení Testovací kamera přestalo "
                                                        "dodávat obraz; nebylo odpojeno?\nPodrobnosti: Could not "
                                                        "read from resource. ($9)."});
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_FALSE(engine.Processing.load());
    EXPECT_TRUE(NoRunsFor(100));

    // With no capture device at all, "Ok" with "Kamera" is an error.
    TVideoOptions none(engine, host,
                       std::make_unique<TFixedDeviceProvider>(std::vector<std::shared_ptr<TCaptureDevice>>{}));
    EXPECT_EQ(none.FormShow(), std::make_pair(-1, -1));
    EXPECT_TRUE(none.ResolutionList().empty());
    EXPECT_THROW(none.Accept(-1, -1, true), EMediaError);
    EXPECT_EQ(host.waitShown.load(), host.waitClosed.load());
}

}  // namespace
}  // namespace poloha
