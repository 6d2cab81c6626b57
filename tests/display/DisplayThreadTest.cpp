// The display steps drawing from the streaming thread while the UI thread
// paints both windows from their surfaces at 60 Hz, resizes them now and
// then and re-runs the method as a repaint does. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "display/DisplayFixture.h"

namespace poloha {
namespace {

using test::TDisplayFixture;

TEST(DisplayThreads, FramesDrawWhileTheWindowsPaintAndResize) {
    TDisplayFixture f;
    TStep find = test::MakeStep(f.engine.StepDefs, 10, {0}, {1});  // "Nalezení polohy barvy"
    test::Prop<TIntegerType>(find, 0).Value = 35;                   // the pupil's grey level
    f.Use({
        test::MakeStep(f.engine.StepDefs, 0, {}, {0}),  // "Načti snímek"
        std::move(find),
        f.ShowFrame(0, false),
        f.ShowFrame(0, true),
        f.Crosshair(1, 0x00FF00),
        f.Step(12, {0}),
    });
    f.engine.Ui.ShowPreview = true;
    f.engine.Ui.HistogramScale = 80;
    f.SizePreviewForFrame(160, 120);

    // Two raw frames in turn: eyes whose pupils sit in different places.
    std::vector<std::uint8_t> raw[2];
    for (int k = 0; k < 2; ++k) {
        auto eye = std::make_unique<TScanImage>();
        test::TEyeSpec eyeSpec;
        eyeSpec.Width = 160;
        eyeSpec.Height = 120;
        eyeSpec.CenterX = 60 + 40 * k;
        eyeSpec.CenterY = 50 + 20 * k;
        eyeSpec.Radius = 12;
        eyeSpec.Noise = 0;
        eyeSpec.Seed = static_cast<std::uint32_t>(k + 1);
        test::DrawEye(*eye, eyeSpec);
        raw[k] = test::GreyToBgr(*eye);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread streaming([&] {
        for (int k = 0; !stop; k ^= 1) {
            f.engine.SampleGrabber1Buffer(0, raw[k].data(), static_cast<std::int32_t>(raw[k].size()));
            frames.fetch_add(1);
        }
    });

    // The UI thread: paint both windows at 60 Hz as their paint events would.
    const int outer[][2] = {{160, 140}, {200, 180}, {120, 100}};
    int paints = 0, badSizes = 0;
    std::uint64_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end) {
        for (TCanvas* c : {&f.engine.Display.PreviewCanvas, &f.engine.Display.HistogramCanvas}) {
            auto l = c->Lock();
            badSizes += l.Width() != l.OuterWidth() - 10 || l.Height() != l.OuterHeight() - 20;
            std::uint32_t sum = 0;
            const std::uint32_t* bits = l.Bits();
            for (int i = 0, n = l.Width() * l.Height(); i < n; ++i) sum += bits[i];
            seen += sum;
        }
        (void)f.engine.Ui.DrawResult.Get();
        (void)f.engine.Ui.HistogramMax.Get();
        ++paints;
        if (paints % 8 == 0) {
            const auto& size = outer[(paints / 8) % 3];
            f.engine.Display.PreviewCanvas.SetOuterSize(size[0], size[1]);
            f.engine.Display.HistogramCanvas.SetOuterSize(352 + size[0] / 4, 149 + size[1] / 4);
        }
        if (paints % 4 == 0) f.engine.RerunMethod();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    stop = true;
    streaming.join();

    EXPECT_GT(frames.load(), 5);
    EXPECT_GT(paints, 10);
    EXPECT_EQ(badSizes, 0);
    EXPECT_TRUE(f.Messages().empty());
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "120");
    EXPECT_TRUE(f.BothUnlocked());
    EXPECT_NE(seen, 0u);

    // The last picture carries the crosshair through a pupil.
    f.engine.RerunMethod();
    auto preview = f.engine.Display.PreviewCanvas.Lock();
    int green = 0;
    for (int y = 0; y < preview.Height(); ++y)
        for (int x = 0; x < preview.Width(); ++x) green += preview.GetPixel(x, y) == 0x00FF00;
    EXPECT_GT(green, preview.Width());
}

}  // namespace
}  // namespace poloha
