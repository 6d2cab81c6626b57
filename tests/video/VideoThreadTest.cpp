// The video source under load from the UI thread: while frames run on
// GStreamer's streaming thread, the UI thread switches methods, re-runs, stops,
// plays and restarts the video, a thousand times. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "support/TestEngine.h"
#include "video/VideoFixtures.h"

// GLib and GStreamer are not built with ThreadSanitizer. They hand memory
// between their threads under GLib's futex-based locks and atomics, which the
// sanitizer cannot see, so the memory functions they call themselves (free,
// strlen, memcpy inside GStreamer and its plugins) look like races with each
// other. called_from_lib ignores only the accesses of interceptors called
// directly from those libraries; our own code's reads and writes, and every
// lock (pthread, GLib's included), are still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:liborc-0.4.so\n"
           "called_from_lib:libgstreamer-1.0.so\n"
           "called_from_lib:libgstbase-1.0.so\n"
           "called_from_lib:libgstvideo-1.0.so\n"
           "called_from_lib:libgstapp-1.0.so\n"
           "called_from_lib:libgstriff-1.0.so\n"
           "called_from_lib:libgstpbutils-1.0.so\n"
           // The plugins these graphs load, one pattern per library.
           "called_from_lib:/libgstcoreelements.so\n"
           "called_from_lib:/libgstvideotestsrc.so\n"
           "called_from_lib:/libgstvideoconvertscale.so\n"
           "called_from_lib:/libgstvideocrop.so\n"
           "called_from_lib:/libgstvideofilter.so\n"
           "called_from_lib:/libgstapp.so\n"
           "called_from_lib:/libgstavi.so\n"
           "called_from_lib:/libgstplayback.so\n"
           "called_from_lib:/libgsttypefindfunctions.so\n";
}

namespace poloha {
namespace {

std::atomic<std::int64_t> gFrameRuns{0};

// Reads the whole frame, as "Načti snímek" does, into the output image.
void ReadsFrame(TDetekce& ctx) {
    auto& out = OutputPin<TScanImage>(ctx, 0);
    out.SetSize(ctx.FrameWidth, ctx.FrameHeight);
    if (ctx.FrameBuffer == nullptr) return;
    for (int y = 0; y < ctx.FrameHeight; ++y)
        for (int x = 0; x < ctx.FrameWidth; ++x)
            out.Pixels[y][x] = ctx.FrameBuffer[(static_cast<std::size_t>(y) * ctx.FrameWidth + x) * 3];
    ++gFrameRuns;
}

// Writes a point from the image, as the locators do.
void FindsPoint(TDetekce& ctx) {
    auto& in = InputPin<TScanImage>(ctx, 0);
    auto& p = OutputPin<TPointType>(ctx, 1);
    p.X = in.Width / 2 + in.Pixels[0][0] % 2;
    p.Y = in.Height / 2;
}

TEST(VideoThreads, StopRestartAndSwitchMethodsWhileTheVideoPlays) {
    InitMedia();
    test::TTempDir dir;
    test::WriteEyeVideo(dir.File("eye.avi"), 64, 48, 60);

    TEngine engine;
    engine.StepDefs[0]->Body = &ReadsFrame;
    engine.StepDefs[2]->Body = &FindsPoint;
    for (int m = 0; m < 3; ++m) {
        std::vector<TStep> steps;
        steps.push_back(test::MakeStep(engine.StepDefs, 0, {}, {1}));
        for (int i = 0; i <= m; ++i) steps.push_back(test::MakeStep(engine.StepDefs, 2, {1}, {2, 3}));
        engine.Methods.push_back(TMetoda{"M" + std::to_string(m), std::move(steps)});
    }
    engine.FillMethodList();

    test::TRecordingHost host;
    auto camera = std::make_shared<TTestCamera>("Kamera", "video/x-raw, format=I420, width=64, height=48, framerate=200/1");
    TVideoOptions options(engine, host,
                          std::make_unique<TFixedDeviceProvider>(std::vector<std::shared_ptr<TCaptureDevice>>{camera}));
    std::atomic<std::int64_t> shown{0};
    std::atomic<int> lastPixel{0};
    options.OnFrame = [&](std::int64_t, double, const std::uint8_t* bgr, int w, int h) {
        lastPixel = bgr[(w * h - 1) * 3];  // the renderer reads the frame too
        ++shown;
    };
    options.SourceFilename = dir.File("eye.avi");
    options.SourceType = true;
    options.StartVideo();

    for (int i = 0; i < 1000; ++i) {
        engine.SelectMethod(i % 3);
        engine.RerunMethod();
        (void)engine.StepList.Snapshot();
        switch (i % 4) {
            case 0:
                options.Stop();
                EXPECT_FALSE(engine.Busy());
                options.Play();
                break;
            case 1:
                options.Pause();
                options.Play();
                break;
            case 2:
                // Restart, alternating between the camera and the file.
                options.SourceType = (i / 4) % 2 == 0;
                options.StartVideo();
                break;
            case 3:
                options.ProcessMediaEvents();
                break;
        }
        ASSERT_EQ(options.State(), TGraphState::Running) << "iteration " << i;
    }
    options.StopVideo();
    EXPECT_EQ(options.State(), TGraphState::NoGraph);
    EXPECT_FALSE(engine.Busy());
    EXPECT_GT(gFrameRuns.load(), 0);
    EXPECT_GT(shown.load(), 0);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_TRUE(engine.Messages.Entries().empty());
}

}  // namespace
}  // namespace poloha
