// The preview, the histogram and the transformation view in the running
// program.
#include <gtest/gtest.h>

#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include "ui/DisplayWindows.h"
#include "ui/ProgramFixture.h"
#include "ui/UMainWindow.h"
#include "ui/UTransform.h"

namespace poloha {
namespace {

using test::TProgramFixture;
using DisplayWindows = TProgramFixture;

// The window is sized by the video's frame size, and its title is written by a mouse move over the
// picture. The outer size is the client size plus the canvas's frame extras, so the client area is
// smaller than the outer 640 x 500.
TEST_F(DisplayWindows, PreviewTakesTheVideoSizeAndShowsTheGreyUnderThePointer) {
    UseSampleMethods();
    Start();
    Main().CheckBox1->setChecked(true);
    Main().Video().SetFrameSize(640, 480);
    ui::TPreview& preview = *Program->Forms.Preview;
    // Outer 640 x 500: the picture plus the frame and the title bar.
    EXPECT_EQ(preview.width() + TCanvas::FrameExtraWidth, 640);
    EXPECT_EQ(preview.height() + TCanvas::FrameExtraHeight, 500);
    {
        // The lock lives only in this block, so it is released before the mouse event below is
        // sent.
        TCanvas::TLocked c = Core().Display.PreviewCanvas.Lock();
        EXPECT_EQ(c.OuterWidth(), 640);
        EXPECT_EQ(c.OuterHeight(), 500);
        // All three channels are 0x0C, so the grey value is 12 whatever the channel order.
        c.SetPixel(20, 10, 0x0C0C0C);
    }
    // The event must point at the pixel written above. sendEvent delivers it at once, so the title
    // can be checked without pumping.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 10), preview.mapToGlobal(QPointF(20, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&preview, &move);
    EXPECT_EQ(preview.windowTitle().toStdString(), "Náhled 12");
}

TEST_F(DisplayWindows, PreviewShowsWhatTheStepsDrew) {
    UseSampleMethods();
    Start();
    Main().CheckBox1->setChecked(true);
    ui::TPreview& preview = *Program->Forms.Preview;
    {
        TCanvas::TLocked c = Core().Display.PreviewCanvas.Lock();
        // Three different channels, so that a swap of red and blue would show in the pixels read
        // back.
        c.FillRect(0, 0, c.Width(), c.Height(), 0x204060);
    }
    // QImage gives 0xAARRGGBB, hence the opaque alpha in front of the canvas colour.
    ASSERT_TRUE(PumpUntil([&] { return preview.grab().toImage().pixel(5, 5) == 0xFF204060u; }));
    // The opposite corner: the picture must fill the client area to its last pixel.
    EXPECT_EQ(preview.grab().toImage().pixel(preview.width() - 1, preview.height() - 1), 0xFF204060u);
}

TEST_F(DisplayWindows, HistogramTrackBarSetsTheScaleAndTheLabelFollowsTheStep) {
    UseSampleMethods();
    Start();
    Main().CheckBox7->setChecked(true);
    ui::THistogram& h = *Program->Forms.Histogram;
    EXPECT_EQ(h.windowTitle().toStdString(), "Histogram");
    EXPECT_EQ(h.Label1->text().toStdString(), "");  // nothing counted yet
    EXPECT_EQ(h.TrackBar1->geometry(), QRect(304, 0, 33, 121));
    h.TrackBar1->setValue(40);
    // The slider's signal runs its handler directly, so the scale is there without pumping; the
    // label below needs the event loop.
    EXPECT_EQ(Core().Ui.HistogramScale.load(), 40);
    Core().Ui.HistogramMax.Set("1234");
    ASSERT_TRUE(PumpUntil([&] { return h.Label1->text() == "1234"; }));
    EXPECT_FALSE(h.Note->isVisible());  // the step has drawn
    // The track bar keeps to the right and bottom edges.
    h.resize(400, 200);
    // The designed geometry keeps the same distances: x 304 and height 121 become 362 and 192,
    // still 38 from the right edge to the bar's left side and 8 below it.
    EXPECT_EQ(h.TrackBar1->geometry(), QRect(400 - 38, 0, 33, 200 - 8));
}

// While nothing has drawn the bars, the window says which step draws them,
// and whether the running method has it.
TEST_F(DisplayWindows, HistogramSaysWhichStepDrawsIt) {
    // Step 9 is "Vyhlazení" and step 12 "Histogram", which takes pin 2 from it. Only the second
    // method can draw the bars.
    WriteMethodFile("Bez histogramu:1,>9()>2,;\r\nS histogramem:1,>9()>2,;2,>12(),;\r\n");
    Start();
    Main().CheckBox7->setChecked(true);
    ui::THistogram& h = *Program->Forms.Histogram;
    ASSERT_TRUE(h.Note->isVisible());
    EXPECT_EQ(h.Note->text().toStdString(), "Sloupce kreslí krok \"Histogram\". Metoda \"Bez histogramu\" jej nemá; "
                                            "přidejte jej do ní v okně \"Editace metod\".");
    Main().ListView2->SelectRow(1);
    // Selecting a method must change the text of the open window at once: there is no pumping in
    // between.
    EXPECT_EQ(h.Note->text().toStdString(),
              "Sloupce nakreslí krok \"Histogram\" metody \"S histogramem\", jakmile poběží video.");
    EXPECT_TRUE(h.Note->isVisible());
    // The method's step draws (a frame run without a video: the empty picture).
    Core().RerunMethod();
    ASSERT_TRUE(PumpUntil([&] { return !h.Note->isVisible(); }));
    // An empty picture still counts as drawn: the label goes from blank to 0.
    EXPECT_EQ(h.Label1->text().toStdString(), "0");
}

TEST_F(DisplayWindows, PreviewStaysOnTopWithItsBox) {
    UseSampleMethods();
    Start();
    Main().CheckBox1->setChecked(true);
    Main().CheckBox3->setChecked(true);
    EXPECT_TRUE(Program->Forms.Preview->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a window when its flags change, so it has to be shown again after the box is
    // toggled.
    EXPECT_TRUE(Program->Forms.Preview->isVisible());
    Main().CheckBox3->setChecked(false);
    EXPECT_FALSE(Program->Forms.Preview->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A locale and the text that Label1 must show under it for the default pairs.
struct TLocaleCase {
    QLocale::Language Language;
    const char* Label;
};

class TransformLabel : public TProgramFixture, public ::testing::WithParamInterface<TLocaleCase> {};

TEST_P(TransformLabel, DefaultPairsAndResetWithTheUsersDecimalSeparator) {
    // A default-constructed QLocale copies the current default, which the last line of the test
    // puts back. The new one is set before Start, so the program is built under it.
    const QLocale previous;
    QLocale::setDefault(QLocale(GetParam().Language));
    UseSampleMethods();
    Start();
    ui::TTransform& t = *Program->Forms.Transform;
    EXPECT_EQ(t.windowTitle().toStdString(), "Geometrická transformace");
    EXPECT_FALSE(t.isVisible());  // until "Transformace"
    // The designed text stays until the window is first opened.
    EXPECT_EQ(t.Label1->text().toStdString(), "Label1");
    Main().Button9->click();
    EXPECT_TRUE(t.isVisible());
    EXPECT_EQ(t.Label1->text().toStdString(), GetParam().Label);
    ASSERT_EQ(t.ListView1->topLevelItemCount(), 9);
    EXPECT_EQ(t.ListView1->topLevelItem(0)->text(2).toStdString(), "34");

    Main().Button8->click();  // "&Reset" repaints the view
    // QLocale() is now the parameter's locale, so Czech expects commas. The numbers have 15
    // significant digits, as in the default labels.
    const std::string reset = QLocale().decimalPoint() == "," ? "0,999000999000999 x 0,999000999000999"
                                                              : "0.999000999000999 x 0.999000999000999";
    EXPECT_EQ(t.Label1->text().toStdString(), reset);
    EXPECT_EQ(t.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(Main().SpinEdit2->value(), 0);
    QLocale::setDefault(previous);
}

// The generator names the cases C and Czech; without it they would be numbered.
INSTANTIATE_TEST_SUITE_P(Locales, TransformLabel,
                         ::testing::Values(TLocaleCase{QLocale::C, "18.1292939019648 x 14.7997040059199"},
                                           TLocaleCase{QLocale::Czech, "18,1292939019648 x 14,7997040059199"}),
                         [](const auto& info) { return info.param.Language == QLocale::C ? "C" : "Czech"; });

TEST_F(DisplayWindows, InsertAddsThePairAtTheCursorAndShowsTheCount) {
    UseSampleMethods();
    // A scripted cursor on a 1280 x 1024 screen, so the result does not depend on the real
    // pointer.
    TRecordingCursor cursor({1280, 1024});
    ui::TProgramOptions options;
    options.Cursor = &cursor;
    Start(options);
    // No video runs here, so the eye position is set by hand; the click pairs it with the cursor
    // position.
    Core().Detekce.LastEyePoint = {200, 90};
    cursor.MoveTo({640, 512});
    Main().Button7->click();  // "&Vložit"
    // The nine default pairs plus this one, so the new pair is row 9, and its column 2 holds the
    // cursor's x.
    EXPECT_EQ(Main().SpinEdit2->value(), 10);
    ASSERT_EQ(Program->Forms.Transform->ListView1->topLevelItemCount(), 10);
    EXPECT_EQ(Program->Forms.Transform->ListView1->topLevelItem(9)->text(2).toStdString(), "640");
}

}  // namespace
}  // namespace poloha
