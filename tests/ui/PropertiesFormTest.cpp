// The step properties window "Vlastnosti kroku": its blocks of controls, what
// a change writes into the step, what it leaves alone, values that steps
// write themselves, and a rebuild asked for while a change waits for the
// frame run.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/Catalogue.h"
#include "engine/TextForms.h"
#include "support/TestEngine.h"
#include "ui/DisplayWindows.h"
#include "ui/ProgramFixture.h"
#include "ui/UMainWindow.h"
#include "ui/UPropertiesForm.h"

namespace poloha {
namespace {

using test::TProgramFixture;
using TBlock = ui::TPropertiesForm::TBlock;

// Steps: 0 "Načti snímek" (boolean), 1 "Změna jasu a kontrastu" (real,
// integer, boolean), 2 "Hledání objektu rozdílem" (four integers), 3
// "Zobrazení kříže" (colour), 4 "Histogram" (none), 5 "Kontrastní
// přechody" (integer 0, boolean).
constexpr const char* kMethod =
    "Vse:>0(-1,)>1,;1,>5(-0.5,200,0,)>2,;2,>19(0,128,3,5,)>3,;4,>8(clRed,)>;1,>12()>;2,>4(0,0,)>5,;\r\n";

class PropertiesForm : public TProgramFixture {
protected:
    ui::TPropertiesForm& Open(const char* methods = kMethod) {
        WriteMethodFile(methods);
        Start();
        return Form();
    }
    ui::TPropertiesForm& Form() { return *Program->Forms.PropertiesForm; }
    // Selects a row of the main window's step list as the user does.
    void SelectStep(int row) { Main().ListView1->SelectRow(row); }
    TStep& Step(int i) { return Core().Methods[0].Steps[static_cast<std::size_t>(i)]; }
    template <class T>
    T& Prop(int step, int i) {
        return ValueAs<T>(Step(step).PropValues.at(static_cast<std::size_t>(i)).Value.get());
    }
    const TBlock& Block(int i) { return Form().Blocks.at(static_cast<std::size_t>(i)); }
};

TEST_F(PropertiesForm, BlocksAreLaidOutPerProperty) {
    ui::TPropertiesForm& f = Open();
    EXPECT_EQ(f.windowTitle().toStdString(), "Vlastnosti kroku");
    EXPECT_EQ(f.OuterWidth(), 194);
    EXPECT_EQ(f.OuterHeight(), 191);

    // An integer and a boolean: label 0, track bar and spin edit 16,
    // separator 51, label 56, check box 72, separator 92, height 127.
    SelectStep(5);
    ASSERT_EQ(f.Blocks.size(), 2u);
    EXPECT_EQ(f.OuterHeight(), 127);
    EXPECT_EQ(Block(0).Label->text().toStdString(), "Rozmach:");
    EXPECT_EQ(Block(0).Label->y(), 0);
    EXPECT_EQ(Block(0).TrackBar->geometry(), QRect(0, 16, 194 - 65, 30));
    EXPECT_EQ(Block(0).SpinEdit->geometry(), QRect(194 - 60, 16, 50, 22));
    EXPECT_EQ(Block(0).TrackBar->minimum(), 1);
    EXPECT_EQ(Block(0).TrackBar->maximum(), 255);
    EXPECT_EQ(Block(0).TrackBar->tickInterval(), 10);
    EXPECT_EQ(Block(0).Bevel->geometry(), QRect(0, 51, 184, 3));
    EXPECT_EQ(Block(1).Label->text().toStdString(), "Automatický rozmach:");
    EXPECT_EQ(Block(1).Label->y(), 56);
    EXPECT_EQ(Block(1).CheckBox->y(), 72);
    EXPECT_EQ(Block(1).CheckBox->text().toStdString(), "Zapnuto");
    EXPECT_EQ(Block(1).Bevel->y(), 92);
    // In creation order: label, track bar, spin edit, separator, label, check box, separator.
    ASSERT_EQ(f.PropertyControls.size(), 7u);
    EXPECT_EQ(f.PropertyControls[1], Block(0).TrackBar);
    EXPECT_EQ(f.PropertyControls[5], Block(1).CheckBox);

    // A step without properties: an empty window 30 high.
    SelectStep(4);
    EXPECT_TRUE(f.Blocks.empty());
    EXPECT_EQ(f.OuterHeight(), 30);

    // A real (field 60 x 20) and a colour (square 33 x 33); the widths follow the window.
    f.resize(294 - 10, f.height());
    SelectStep(1);
    ASSERT_EQ(f.Blocks.size(), 3u);
    EXPECT_EQ(Block(0).Edit->geometry(), QRect(0, 16, 60, 20));
    EXPECT_EQ(Block(0).Edit->text().toStdString(), "-0.5");
    EXPECT_EQ(Block(1).Label->y(), 16 + 22 + 5);
    EXPECT_EQ(Block(1).TrackBar->width(), 294 - 65);
    EXPECT_EQ(Block(1).Bevel->width(), 284);
    EXPECT_EQ(f.OuterHeight(), 43 + 16 + 35 + 5 + 16 + 20 + 5 + 30);
    SelectStep(3);
    EXPECT_EQ(Block(0).Shape->geometry(), QRect(0, 16, 33, 33));
    EXPECT_EQ(Block(0).Shape->Color(), 0x0000FFu);  // clRed
    EXPECT_EQ(f.OuterHeight(), 16 + 36 + 5 + 30);
}

TEST_F(PropertiesForm, ZeroIntegerShowsTheTrackBarAt1AndTheFirstWriteStores1) {
    ui::TPropertiesForm& f = Open();
    SelectStep(5);
    EXPECT_EQ(Block(0).TrackBar->value(), 1);
    EXPECT_EQ(Block(0).SpinEdit->value(), 0);
    EXPECT_EQ(Prop<TIntegerType>(5, 0).Value, 0);
    Block(1).CheckBox->click();  // another property of the step
    EXPECT_EQ(Prop<TIntegerType>(5, 0).Value, 1);
    EXPECT_TRUE(Prop<TBooleanType>(5, 1).IsTrue());
    EXPECT_EQ(Block(0).SpinEdit->value(), 1);
    EXPECT_EQ(f.Blocks.size(), 2u);
}

TEST_F(PropertiesForm, IntegerInRangeStaysWhenAnotherPropertyChanges) {
    Open();
    SelectStep(2);
    EXPECT_EQ(Block(1).TrackBar->value(), 128);
    Block(2).TrackBar->setValue(4);  // "Vnitřní poloměr"
    EXPECT_EQ(Prop<TIntegerType>(2, 2).Value, 4);
    EXPECT_EQ(Prop<TIntegerType>(2, 1).Value, 128);
    EXPECT_EQ(Prop<TIntegerType>(2, 3).Value, 5);
    EXPECT_EQ(Prop<TIntegerType>(2, 0).Value, 1);  // "every property is written": 0 became 1
    EXPECT_TRUE(Core().Processing.load());
}

TEST_F(PropertiesForm, TrackBarAndSpinEditFollowEachOther) {
    Open();
    SelectStep(2);
    Block(3).SpinEdit->setValue(77);
    EXPECT_EQ(Block(3).TrackBar->value(), 77);
    EXPECT_EQ(Prop<TIntegerType>(2, 3).Value, 77);
    Block(3).TrackBar->setValue(12);
    EXPECT_EQ(Block(3).SpinEdit->value(), 12);
    EXPECT_EQ(Prop<TIntegerType>(2, 3).Value, 12);
    // The spin edit shows a stored value outside 1..255, and a change from
    // it goes through the track bar's range.
    SelectStep(5);
    Block(0).SpinEdit->setValue(300);
    EXPECT_EQ(Block(0).TrackBar->value(), 255);
    EXPECT_EQ(Block(0).SpinEdit->value(), 255);
    EXPECT_EQ(Prop<TIntegerType>(5, 0).Value, 255);
}

TEST_F(PropertiesForm, HalfTypedRealIsIgnoredTheCompletedNumberStored) {
    Open();
    SelectStep(1);
    QLineEdit* edit = Block(0).Edit;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "-");
    EXPECT_EQ(Prop<TRealType>(1, 0).Value, -0.5);
    QTest::keyClicks(edit, "2");
    EXPECT_EQ(Prop<TRealType>(1, 0).Value, -2.0);
    QTest::keyClicks(edit, ".5e");
    EXPECT_EQ(Prop<TRealType>(1, 0).Value, -2.5);
    QTest::keyClicks(edit, "1");
    EXPECT_EQ(Prop<TRealType>(1, 0).Value, -25.0);
    EXPECT_EQ(edit->text().toStdString(), "-2.5e1");  // the user's text stays as typed
    EXPECT_EQ(Prop<TIntegerType>(1, 1).Value, 200);
}

TEST_F(PropertiesForm, TotalsRowKeepsTheControlsAndWritesNothing) {
    ui::TPropertiesForm& f = Open();
    SelectStep(2);
    const std::vector<QWidget*> controls = f.PropertyControls;
    SelectStep(6);  // "Celkem"
    ASSERT_EQ(Core().StepList.Cell(6, 1), "Celkem");
    EXPECT_EQ(f.PropertyControls, controls);
    Core().Processing = false;
    Block(1).TrackBar->setValue(50);
    EXPECT_EQ(Prop<TIntegerType>(2, 1).Value, 128);
    EXPECT_FALSE(Core().Processing.load());  // not even Processing was touched
    // No step row at all: the same.
    Main().ListView1->SelectRow(-1);
    Block(1).TrackBar->setValue(60);
    EXPECT_EQ(Prop<TIntegerType>(2, 1).Value, 128);
}

TEST_F(PropertiesForm, ColourFromTheDialogOrNone) {
    ui::TPropertiesForm& f = Open();
    SelectStep(3);
    std::vector<std::uint32_t> presets;
    std::optional<std::uint32_t> answer = std::nullopt;
    f.ChooseColor = [&](std::uint32_t preset) {
        presets.push_back(preset);
        return answer;
    };
    QTest::mouseClick(Block(0).Shape, Qt::LeftButton);
    EXPECT_EQ(presets, std::vector<std::uint32_t>{0x0000FF});
    EXPECT_EQ(Prop<TColorType>(3, 0).Value, 0x0000FFu);  // cancelled
    answer = 0x00FF00;
    QTest::mouseClick(Block(0).Shape, Qt::LeftButton);
    EXPECT_EQ(Prop<TColorType>(3, 0).Value, 0x00FF00u);
    EXPECT_EQ(Block(0).Shape->Color(), 0x00FF00u);
}

// The preview shows a change on the current frame while the video is paused:
// the cross is drawn again in the new colour.
TEST_F(PropertiesForm, ChangeShowsInThePreviewAtOnce) {
    Open();
    ui::TPreview& preview = *Program->Forms.Preview;
    preview.GraphExists = [] { return true; };  // a paused video
    Core().Detekce.FrameWidth = 64;
    Core().Detekce.FrameHeight = 48;
    Core().RerunMethod();
    // The point the cross goes through: the middle of the frame.
    auto& point = ValueAs<TPointType>(test::PoolValue(Core(), 4));
    point.X = 32;
    point.Y = 24;
    SelectStep(3);
    Program->Forms.PropertiesForm->ChooseColor = [](std::uint32_t) { return std::optional<std::uint32_t>(0x00FF00); };
    QTest::mouseClick(Block(0).Shape, Qt::LeftButton);
    TCanvas::TLocked canvas = Core().Display.PreviewCanvas.Lock();
    // The cross's column: half the outer width, rounded half to even, less the frame.
    const int x = static_cast<int>(std::nearbyint(0.5 * canvas.OuterWidth())) - TCanvas::FrameExtraWidth;
    EXPECT_EQ(canvas.GetPixel(x, 3), 0x00FF00u);  // green, 0x00RRGGBB
}

// Values that steps write themselves come back into the controls.
TEST_F(PropertiesForm, ValuesWrittenByStepsAreShown) {
    ui::TPropertiesForm& f = Open("A:>0(-1,)>1,;1,>5(-0.5,200,-1,)>2,;2,>19(40,200,9,5,)>3,;\r\n");
    Core().Detekce.FrameWidth = 64;
    Core().Detekce.FrameHeight = 48;
    std::vector<std::uint8_t> frame(64 * 48 * 3);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(50 + (i / 3) % 100);
    SelectStep(2);
    ASSERT_EQ(Block(3).SpinEdit->value(), 5);
    std::thread streaming([&] {
        for (int i = 0; i < 5; ++i) Core().SampleGrabber1Buffer(0, frame.data(), static_cast<std::int32_t>(frame.size()));
    });
    streaming.join();
    // "Vnější poloměr" was raised to "Vnitřní poloměr".
    ASSERT_TRUE(PumpUntil([&] { return Block(3).SpinEdit->value() == 9; }));
    EXPECT_EQ(Block(3).TrackBar->value(), 9);
    // Automatic contrast and brightness: new values, shown with the user's
    // decimal separator; a negative brightness shows the track bar at 1.
    SelectStep(1);
    const double kontrast = Prop<TRealType>(1, 0).Value;
    const std::int32_t jas = Prop<TIntegerType>(1, 1).Value;
    EXPECT_GT(kontrast, 1.0);
    EXPECT_LT(jas, 0);
    EXPECT_EQ(Block(0).Edit->text(),
              QString::fromStdString(FloatToStr(kontrast)).replace(QLatin1Char('.'), QLocale().decimalPoint()));
    EXPECT_EQ(Block(1).SpinEdit->value(), jas);
    EXPECT_EQ(Block(1).TrackBar->value(), 1);
    // Frames go on: the window follows without a new selection.
    Prop<TBooleanType>(1, 2).Value = 0;
    {
        std::thread again([&] {
            for (int i = 0; i < 3; ++i)
                Core().SampleGrabber1Buffer(0, frame.data(), static_cast<std::int32_t>(frame.size()));
        });
        again.join();
    }
    Core().StopProcessingAndWait();
    Prop<TRealType>(1, 0).Value = 1.25;  // as a step would write it
    Core().Processing = true;
    ASSERT_TRUE(PumpUntil([&] { return Block(0).Edit->text() == QString("1") + QLocale().decimalPoint() + "25"; }));
    EXPECT_EQ(f.Blocks.size(), 3u);
}

// A rebuild asked for while a WriteBack waits for the frame run is carried
// out after the WriteBack, never inside its wait.
std::atomic<bool> gEntered{false}, gRelease{false};
void HeldBody(TDetekce&) {
    gEntered = true;
    while (!gRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PropertiesForm, RebuildDuringAWriteBackComesAfterIt) {
    ui::TPropertiesForm& f = Open("A:>0(-1,)>1,;1,>9()>2,;2,>19(10,128,3,5,)>3,;1,>4(7,0,)>4,;\r\n");
    SelectStep(2);
    const QSlider* oldTrackBar = Block(0).TrackBar;
    Core().StepDefs[siVyhlazeni]->Body = &HeldBody;
    gEntered = gRelease = false;
    std::thread streaming([this] { Core().SampleGrabber1Buffer(0, nullptr, 0); });
    ASSERT_TRUE(PumpUntil([] { return gEntered.load(); }));

    bool rebuiltInside = true, writingInside = false;
    QTimer::singleShot(20, [&] {
        writingInside = f.Writing;
        SelectStep(3);  // the user picks another step meanwhile
        rebuiltInside = f.Blocks.size() != 4 || f.Blocks[0].TrackBar != oldTrackBar;
        gRelease = true;
    });
    Block(0).TrackBar->setValue(20);  // waits for the run under way
    streaming.join();
    EXPECT_TRUE(writingInside);
    EXPECT_FALSE(rebuiltInside);
    EXPECT_EQ(Prop<TIntegerType>(2, 0).Value, 20);  // written to the step it was built for
    ASSERT_EQ(f.Blocks.size(), 2u);                  // and then rebuilt for the new one
    EXPECT_EQ(Block(0).Label->text().toStdString(), "Rozmach:");
    EXPECT_EQ(Block(0).SpinEdit->value(), 7);
    EXPECT_FALSE(f.Writing);
    EXPECT_FALSE(Core().Busy());
}

TEST_F(PropertiesForm, ClosingUnchecksTheBoxCheckingShowsItBeside) {
    ui::TPropertiesForm& f = Open();
    f.close();
    EXPECT_FALSE(Main().CheckBox4->isChecked());
    EXPECT_FALSE(f.isVisible());
    Main().CheckBox4->setChecked(true);
    EXPECT_TRUE(f.isVisible());
    const QRect main = Main().frameGeometry();
    EXPECT_EQ(f.pos(), QPoint(main.left() + main.width(), main.top()));
}

}  // namespace
}  // namespace poloha
