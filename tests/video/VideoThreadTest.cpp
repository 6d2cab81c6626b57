// The video source under load from the UI thread: while frames run on
// GStreamer's streaming thread, the UI thread switches methods, re-runs, stops,
// plays and restarts the video, a thousand times. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "engine/MethodFile.h"
#include "support/TestEngine.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

// Counts the frame runs that reached the method's last step.
class TRunCounter : public IStepObserver {
public:
    explicit TRunCounter(TCore& engine) : engine_(engine) {}
    void BeforeStep(int) override {}
    void AfterStep(int i) override {
        const int m = engine_.CurrentMethod;
        if (i + 1 == static_cast<int>(engine_.Methods[static_cast<std::size_t>(m)].Steps.size())) ++completed;
    }
    std::atomic<std::int64_t> completed{0};

private:
    TCore& engine_;
};

TEST(VideoThreads, StopRestartAndSwitchMethodsWhileTheVideoPlays) {
    InitMedia();
    test::TTempDir dir;
    test::WriteEyeVideo(dir.File("eye.avi"), 128, 96, 60);

    // The sample methods, with every real step body: acquisition, filters,
    // locators, the display steps drawing into the shown preview, the pointer step.
    TCore engine;
    std::ifstream in(POLOHA_EXAMPLES "/Options.cfg", std::ios::binary);
    ParseMethodFileText(std::string(std::istreambuf_iterator<char>(in), {}), engine.StepDefs, engine.Methods);
    ASSERT_EQ(engine.Methods.size(), 4u);
    engine.Ui.ShowPreview = true;
    TRunCounter runs(engine);
    engine.Observer = &runs;
    engine.FillMethodList();

    test::TRecordingHost host;
    auto camera = std::make_shared<TTestCamera>("Kamera", "video/x-raw, format=I420, width=128, height=96, framerate=200/1");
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
    engine.Observer = nullptr;
    EXPECT_GT(runs.completed.load(), 0);
    EXPECT_GT(shown.load(), 0);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_TRUE(engine.Messages.Entries().empty());
}

}  // namespace
}  // namespace poloha
