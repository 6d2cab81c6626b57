// The desktop program under load: a video plays while the UI thread refreshes
// the lists and pictures as fast as it can, shows and hides the preview and
// the histogram, toggles every box and switches methods. Run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <QSlider>

#include "ui/DisplayWindows.h"
#include "ui/ProgramFixture.h"
#include "ui/UMainWindow.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

class TNoDevices : public IDeviceProvider {
public:
    std::vector<std::shared_ptr<TCaptureDevice>> Devices() override { return {}; }
};

using DesktopThreads = test::TProgramFixture;

TEST_F(DesktopThreads, UiWorksAtFullRateWhileTheVideoPlays) {
    UseSampleMethods();
    test::WriteEyeVideo((Folder() / "eye.avi").string(), 320, 240, 120);
    ui::TProgramOptions options;
    options.Video = "eye.avi";
    options.Play = true;
    options.Devices = [] { return std::make_unique<TNoDevices>(); };
    Start(options);
    ui::TMainWindow& w = Main();
    ASSERT_TRUE(PumpUntil([&] { return w.GraphExists(); }));

    QCheckBox* boxes[] = {w.CheckBox1, w.CheckBox3, w.CheckBox5, w.CheckBox6, w.CheckBox7};
    for (int round = 1; round <= 150; ++round) {
        w.RefreshFromCore();
        boxes[round % 5]->toggle();
        if (round % 7 == 0) w.ListView2->SelectRow(round / 7 % 3);
        if (round % 11 == 0) Program->Forms.Preview->FormPaint();
        if (round % 13 == 0) Program->Forms.Histogram->TrackBar1->setValue(round % 101);
        if (round % 17 == 0) w.ComboBox1->setCurrentIndex(round % 4);
        if (round % 97 == 0) w.Button3->click();  // "Pozastavit"
        if (round % 97 == 50) w.Button2->click();  // "Hrát" (again from the start after the end)
        Pump(std::chrono::milliseconds(1));
    }
    // Frames ran: the coordinates label was written by the pointer step.
    EXPECT_TRUE(w.Label4->text().startsWith(QString::fromUtf8("Souřadnice: [")));
    w.Button4->click();  // "Stop" returns: no hang
    EXPECT_FALSE(Core().Busy());
}

}  // namespace
}  // namespace poloha
