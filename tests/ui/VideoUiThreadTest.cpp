// The desktop program's video buttons under load: while a test camera
// delivers frames to the sample methods (preview drawn, pointer step run), the
// UI thread starts the video through "Nastavení", pauses, stops, plays,
// switches methods and cancels the dialog, two hundred times. Run under
// ThreadSanitizer; a hang fails on the test's time-out.
#include <gtest/gtest.h>

#include <QTimer>

#include "ui/UMainWindow.h"
#include "ui/VideoSourceFixture.h"

namespace poloha {
namespace {

using namespace std::chrono_literals;
using VideoUiCycles = test::TVideoSourceFixture;

TEST_F(VideoUiCycles, StartPauseStopAndMethodSwitchesWhileFramesArrive) {
    UseSampleMethods();
    test::WriteEyeVideo(dir.File("oko.avi"), 128, 96, 60);
    auto camera = std::make_shared<TTestCamera>("Kamera", "video/x-raw, format=I420, width=128, height=96, framerate=200/1");
    StartWith({camera});
    Main().CheckBox1->setChecked(true);  // the preview is drawn by every frame run
    Dialog().Memo1->setText(QString::fromStdString(dir.File("oko.avi")));

    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        // Start: the dialog prepares the camera, "Ok" starts the camera or the file.
        OpenDialog();
        (i % 2 == 0 ? Dialog().RadioButton1 : Dialog().RadioButton2)->setChecked(true);
        Dialog().Button1->click();
        ASSERT_FALSE(Dialog().isVisible());
        ASSERT_EQ(Video().State(), TGraphState::Running);
        Pump(2ms);
        Main().Button3->click();  // "Pozastavit"
        ASSERT_EQ(Video().State(), TGraphState::Paused);
        Main().Button2->click();  // "Hrát"
        Pump(2ms);
        Main().ListView2->SelectRow(i % 3);
        Pump(2ms);
        Main().Button4->click();  // "Stop" waits for the frame run under way
        ASSERT_EQ(Video().State(), TGraphState::Stopped);
        ASSERT_FALSE(Core().Busy());
        Main().Button2->click();
        ASSERT_EQ(Video().State(), TGraphState::Running);
        if (i % 10 == 9) {
            OpenDialog();
            Dialog().Button2->click();  // "Storno": the video comes back
            ASSERT_EQ(Video().State(), TGraphState::Running);
        }
        Pump(2ms);
    }
    // After all that the video still delivers, and nothing was reported.
    EXPECT_TRUE(FramesArrive());
    Main().Button4->click();
    EXPECT_EQ(waitWindow.Shown, waitWindow.Hidden);
    EXPECT_TRUE(Messages.empty()) << Messages[0];
    CloseProgram();
}

}  // namespace
}  // namespace poloha
