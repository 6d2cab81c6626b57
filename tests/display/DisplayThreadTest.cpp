// The display steps drawing from the streaming thread while the UI thread
// paints both windows from their surfaces at 60 Hz, resizes them now and
// then and re-runs the method as a repaint does. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "display/DisplayFixture.h"

namespace poloha {
namespace {

using test::TDisplayFixture;

std::atomic<int> gFrame{0};

// Stands in for "Načti snímek": a 160 x 120 frame that changes every run.
void SyntheticFrame(TDetekce& ctx) {
    auto& out = OutputPin<TScanImage>(ctx, 0);
    out.SetSize(160, 120);
    const int k = gFrame.fetch_add(1);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) out.Pixels[y][x] = static_cast<std::uint8_t>(x + y + k);
}

// Stands in for a locator: a point that wanders over the frame.
void WanderingPoint(TDetekce& ctx) {
    auto& p = OutputPin<TPointType>(ctx, 0);
    const int k = gFrame.load();
    p.X = k % 160;
    p.Y = (k / 3) % 120;
}

TEST(DisplayThreads, FramesDrawWhileTheWindowsPaintAndResize) {
    TDisplayFixture f;
    f.engine.StepDefs[0]->Body = &SyntheticFrame;
    f.engine.StepDefs[21]->Body = &WanderingPoint;
    f.Use({
        test::MakeStep(f.engine.StepDefs, 0, {}, {0}),
        test::MakeStep(f.engine.StepDefs, 21, {5, 6}, {1}),
        f.ShowFrame(0, true),
        f.Crosshair(1, 0x00FF00),
        f.Step(12, {0}),
        f.ShowFrame(0, false),
    });
    f.engine.Ui.ShowPreview = true;
    f.engine.Ui.HistogramScale = 80;
    f.SizePreviewForFrame(160, 120);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread streaming([&] {
        std::uint8_t raw[16] = {};
        while (!stop) {
            f.engine.SampleGrabber1Buffer(0, raw, sizeof raw);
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

    EXPECT_GT(frames.load(), 0);
    EXPECT_GT(gFrame.load(), 5);
    EXPECT_GT(paints, 10);
    EXPECT_EQ(badSizes, 0);
    EXPECT_TRUE(f.Messages().empty());
    EXPECT_EQ(f.engine.Ui.DrawResult.Get(), "120");
    EXPECT_TRUE(f.BothUnlocked());
    EXPECT_NE(seen, 0u);
}

}  // namespace
}  // namespace poloha
