// A video plays while a scripted user adds, removes and rewires steps of the
// running method in the editor and drags the track bars of the properties
// window as fast as the events come. Run under ThreadSanitizer: the frame run
// on GStreamer's streaming thread must never see a method being changed, nor
// a property being written, and the method file must end up holding exactly
// the edited methods.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/Catalogue.h"
#include "ui/ProgramFixture.h"
#include "ui/UEdit.h"
#include "ui/UMainWindow.h"
#include "ui/UPropertiesForm.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

// Step 3, "Hledání objektu rozdílem", is the one whose properties are dragged.
constexpr const char* kMethods =
    "Bezi:>0(-1,)>1,;1,>18(13,70,)>2,;2,>5(-0.5,200,0,)>3,;3,>19(40,200,3,5,)>4,;1,>1(-1,)>;\r\n"
    "Druha:>0(0,)>1,;\r\n";

// Counts the frame runs on the streaming thread (not the UI thread's re-runs).
class TStreamRuns : public IStepObserver {
public:
    void BeforeStep(int step) override {
        if (step == 0 && std::this_thread::get_id() != ui_) ++runs;
    }
    void AfterStep(int) override {}
    std::atomic<int> runs{0};

private:
    const std::thread::id ui_ = std::this_thread::get_id();
};

using EditingWhileTheVideoPlays = test::TProgramFixture;

TEST_F(EditingWhileTheVideoPlays, NoRaceNoCrashAndTheFileHoldsTheEdits) {
    test::TTempDir dir;
    // 40 seconds: the file does not end while the test runs, also under the sanitizer.
    test::WriteEyeVideo(dir.File("eye.avi"), 128, 96, 1200);
    WriteMethodFile(kMethods);
    ui::TProgramOptions options;
    options.Video = dir.File("eye.avi");
    // No camera: the system's device monitor is not what this test is about.
    options.Devices = [] { return std::make_unique<TFixedDeviceProvider>(std::vector<std::shared_ptr<TCaptureDevice>>{}); };
    Start(options);
    Main().CheckBox1->setChecked(true);  // the preview: display steps draw meanwhile
    TStreamRuns streamRuns;
    Core().Observer = &streamRuns;
    Main().Button2Click();  // "Hrát"
    // "Zobraz snímek" draws every frame into the preview.
    const auto framesGoOn = [this] {
        const std::uint64_t drawn = Core().Display.PreviewCanvas.Version();
        return PumpUntil([&] { return Core().Display.PreviewCanvas.Version() > drawn + 3; });
    };
    ASSERT_TRUE(framesGoOn());

    ui::TEdit& edit = *Program->Forms.Edit;
    ui::TPropertiesForm& properties = *Program->Forms.PropertiesForm;
    edit.show();
    Pump(std::chrono::milliseconds(5));
    const auto selectProperties = [&] {
        // The step list shows the rows of the last method switch first.
        ASSERT_TRUE(PumpUntil([&] { return Main().ListView1->SelectedRow() == Core().StepList.Selected(); }));
        Main().ListView1->SelectRow(3);
        ASSERT_EQ(Core().StepList.Selected(), 3);
        ASSERT_EQ(properties.Blocks.size(), 4u);
    };
    selectProperties();

    const int runsBefore = streamRuns.runs.load();
    for (int i = 0; i < 60; ++i) {
        // The properties window: both levels dragged over their range. Right
        // after "Ok" they are written; while the running method is being
        // changed the window writes nothing.
        for (int v = 1; v <= 255; v += 17) {
            properties.Blocks[0].TrackBar->setValue(v);
            properties.Blocks[1].TrackBar->setValue(256 - v);
        }
        // The editor: a "Vyhlazení" behind "Prahování", wired to its output;
        // in the next round rewired and removed again, then "Ok".
        edit.SelectRow(edit.ListView1, 0);
        if (i % 2 == 0) {
            edit.SelectRow(edit.ListView2, 1);
            edit.SelectRow(edit.ListView3, siVyhlazeni);
            edit.Pidatkrok1Click();
            edit.SelectRow(edit.ListView2, 2);
            edit.ListView5Edited(0, "2");
            edit.ListView6Edited(0, QString::number(10 + i % 5));
        } else {
            edit.SelectRow(edit.ListView2, 2);
            edit.ListView6Edited(0, QString::number(20 + i % 5));
            edit.Odebratkrok1Click();
            edit.Button1->click();  // the method switch and the file
            // The video runs the edited method for a few frames.
            const int seen = streamRuns.runs.load();
            ASSERT_TRUE(PumpUntil([&] { return streamRuns.runs.load() >= seen + 2; }));
            edit.show();
            selectProperties();
        }
        Pump(std::chrono::milliseconds(3));
    }
    // Frames ran between the edits.
    EXPECT_GE(streamRuns.runs.load() - runsBefore, 60);
    // The last values, then a last step: "Histogram" on the found image.
    properties.Blocks[0].TrackBar->setValue(77);
    properties.Blocks[1].TrackBar->setValue(150);
    edit.SelectRow(edit.ListView1, 0);
    edit.SelectRow(edit.ListView2, 3);
    edit.SelectRow(edit.ListView3, siHistogram);
    edit.Pidatkrok1Click();
    edit.SelectRow(edit.ListView2, 4);
    edit.ListView5Edited(0, "4");
    edit.Button1->click();
    Pump(std::chrono::milliseconds(20));

    EXPECT_EQ(MethodFileText(),
              "Bezi:>0(-1,)>1,;1,>18(13,70,)>2,;2,>5(-0.5,200,0,)>3,;3,>19(77,150,3,5,)>4,;4,>12()>;"
              "1,>1(-1,)>;\r\nDruha:>0(0,)>1,;\r\n");
    // The frames go on with the edited method.
    EXPECT_TRUE(framesGoOn());
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    CloseProgram();  // stops the video before the observer goes
    EXPECT_EQ(MethodFileText().substr(0, 5), "Bezi:");
}

}  // namespace
}  // namespace poloha
