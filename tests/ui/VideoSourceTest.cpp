// The video source as a user meets it in the desktop program: the dialog
// "Nastavení" over injected test cameras and generated files, the wait window,
// "Hrát", "Pozastavit" and "Stop", and a file played through to the preview,
// the pointer and the serial port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <regex>
#include <thread>

#include "app/UAutoRegistry.h"
#include "engine/Catalogue.h"
#include "engine/StepBodies.h"
#include "platform/Cursor.h"
#include "support/Pty.h"
#include "ui/DisplayWindows.h"
#include "ui/UMainWindow.h"
#include "ui/VideoSourceFixture.h"

namespace poloha {
namespace {

using namespace std::chrono_literals;
using test::TVideoSourceFixture;
using VideoSource = TVideoSourceFixture;

QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

const QStringList kFirstTypes = {
    "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 320X240, 16 bits",
    "Major Type: Video - Sub Type: I420 Format: VideoInfo I420 160X120, 12 bits",
    "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 1280X720, 16 bits",
    "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 800X600, 16 bits"};
const QStringList kSecondTypes = {"Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits"};

// The user picks an entry of a drop-down list.
void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

TEST_F(VideoSource, DialogAndWaitWindowLayout) {
    StartWith({});
    ui::TOptions& d = Dialog();
    EXPECT_EQ(d.windowTitle().toStdString(), "Nastavení");
    EXPECT_EQ(d.size(), QSize(435, 296));
    struct Place {
        QWidget* control;
        QRect rect;  // in the dialog; an empty size: a label, placed only
        const char* text;
    };
    const Place places[] = {
        {d.RadioGroup1, {8, 8, 417, 249}, "Zdroj"},
        {d.RadioButton1, {16, 24, 113, 17}, "Kamera"},
        {d.GroupBox1, {16, 40, 401, 105}, "Nastavení"},
        {d.Label2, {16 + 8, 40 + 16, 0, 0}, "Digitalizační zařízení:"},
        {d.ComboBox1, {16 + 8, 40 + 32, 385, 21}, ""},
        {d.Label4, {16 + 8, 40 + 56, 0, 0}, "Rozlišení:"},
        {d.ComboBox2, {16 + 8, 40 + 72, 385, 21}, ""},
        {d.RadioButton2, {16, 152, 113, 17}, "Soubor"},
        {d.GroupBox2, {16, 171, 401, 70}, "Nastavení"},
        {d.Label3, {16 + 8, 171 + 16, 0, 0}, "Umístění souboru:"},
        {d.Memo1, {16 + 8, 171 + 32, 313, 25}, "MP2001.avi"},
        {d.Button3, {16 + 328, 171 + 32, 67, 25}, "Otevřít..."},
        {d.Button2, {272, 264, 75, 25}, "Storno"},
        {d.Button1, {352, 264, 75, 25}, "Ok"},
    };
    for (const Place& p : places) {
        const QString text = p.control->property("title").isValid()  ? p.control->property("title").toString()
                             : p.control->property("text").isValid() ? p.control->property("text").toString()
                                                                     : QString();
        SCOPED_TRACE(p.text);
        EXPECT_EQ(text.toStdString(), p.text);
        const QPoint at = p.control->mapTo(&d, QPoint(0, 0));
        EXPECT_EQ(at, p.rect.topLeft());
        if (!p.rect.size().isEmpty()) {
            EXPECT_EQ(p.control->size(), p.rect.size());
        }
    }
    // The radio buttons exclude each other and switch nothing else.
    d.RadioButton2->setChecked(true);
    EXPECT_FALSE(d.RadioButton1->isChecked());
    d.RadioButton1->setChecked(true);
    EXPECT_FALSE(d.RadioButton2->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{d.ComboBox1, d.ComboBox2, d.Memo1, d.Button3}) EXPECT_TRUE(w->isEnabled());
    // "Otevřít...": video files first, every file too.
    const QString videos = ui::TOptions::FileFilters().at(0);
    for (const char* e : {"*.avi", "*.mp4", "*.mkv", "*.mov", "*.mjpg", "*.webm", "*.mpeg", "*.wmv", "*.AVI"})
        EXPECT_TRUE(videos.contains(QString(e) + " ") || videos.endsWith(QString(e) + ")")) << e;
    EXPECT_EQ(ui::TOptions::FileFilters().at(1).toStdString(), "Všechny soubory (*)");

    ui::TProgress& p = *Program->Forms.Progress;
    EXPECT_EQ(p.windowTitle().toStdString(), "Prosím čekejte...");
    EXPECT_EQ(p.size(), QSize(266, 47));
    EXPECT_EQ(p.Label1->text().toStdString(), "Spouštím video...");
    EXPECT_EQ(p.Label1->pos(), QPoint(96, 16));
    EXPECT_FALSE(p.isVisible());
}

TEST_F(VideoSource, ListsFollowTheDevicesAndTheChoicesAreTaken) {
    StartWith({first, second});
    OpenDialog();
    // The device monitor's order; the first device's types in its order.
    EXPECT_EQ(Items(Dialog().ComboBox1), (QStringList{"Testovací kamera", QString::fromUtf8("Druhá kamera")}));
    EXPECT_EQ(Dialog().ComboBox1->currentIndex(), 0);
    EXPECT_EQ(Items(Dialog().ComboBox2), kFirstTypes);
    EXPECT_EQ(Dialog().ComboBox2->currentIndex(), 0);
    EXPECT_EQ(Video().State(), TGraphState::Stopped);  // the device prepared, nothing connected

    // Another device refills the list with its own types.
    Choose(Dialog().ComboBox1, 1);
    EXPECT_EQ(Items(Dialog().ComboBox2), kSecondTypes);
    EXPECT_EQ(Dialog().ComboBox2->currentIndex(), 0);
    Dialog().Button1->click();
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Video().DeviceIndex, 1);
    EXPECT_EQ(Video().ResolutionIndex, 0);
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_EQ(Core().Detekce.FrameWidth, 640);
    EXPECT_TRUE(FramesArrive());

    // Opened again: the chosen device with its types, each once.
    OpenDialog();
    EXPECT_EQ(Dialog().ComboBox1->currentIndex(), 1);
    EXPECT_EQ(Items(Dialog().ComboBox2), kSecondTypes);
    Choose(Dialog().ComboBox1, 0);
    Dialog().ComboBox2->setCurrentIndex(2);
    Dialog().Button1->click();
    EXPECT_EQ(Video().DeviceIndex, 0);
    EXPECT_EQ(Video().ResolutionIndex, 2);
    EXPECT_EQ(Core().Detekce.FrameWidth, 1024);  // 1280 x 720 made to fit
    EXPECT_EQ(Core().Detekce.FrameHeight, 576);

    // The first entries after others store index 0.
    OpenDialog();
    EXPECT_EQ(Dialog().ComboBox2->currentIndex(), 2);
    Dialog().ComboBox2->setCurrentIndex(0);
    Dialog().Button1->click();
    EXPECT_EQ(Video().ResolutionIndex, 0);
    EXPECT_EQ(Core().Detekce.FrameWidth, 320);
    EXPECT_EQ(waitWindow.Shown, 3);
    EXPECT_EQ(waitWindow.Hidden, 3);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(VideoSource, ResolutionIndexPastTheEndOfTheNewDevicesList) {
    StartWith({first, second});
    Video().ResolutionIndex = 2;
    OpenDialog();
    EXPECT_EQ(Dialog().ComboBox2->currentIndex(), 2);
    Choose(Dialog().ComboBox1, 1);
    EXPECT_EQ(Dialog().ComboBox2->count(), 1);
    EXPECT_EQ(Dialog().ComboBox2->currentIndex(), -1);  // nothing selected
    // "Ok" keeps the old index, which the device does not offer.
    Dialog().Button1->click();
    EXPECT_EQ(Video().DeviceIndex, 1);
    EXPECT_EQ(Video().ResolutionIndex, 2);
    ASSERT_EQ(Messages, std::vector<std::string>{"Zařízení Druhá kamera nenabízí rozlišení číslo 2."});
    EXPECT_TRUE(Dialog().isVisible());  // the dialog stays open
    EXPECT_EQ(waitWindow.Shown, 1);
    EXPECT_EQ(waitWindow.Hidden, 1);
    EXPECT_FALSE(Program->Forms.Progress->isVisible());
    EXPECT_EQ(Video().State(), TGraphState::NoGraph);
    EXPECT_FALSE(Core().Processing.load());

    // Choosing the type it offers starts it.
    Dialog().ComboBox2->setCurrentIndex(0);
    Dialog().Button1->click();
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Video().ResolutionIndex, 0);
    EXPECT_TRUE(FramesArrive());
}

TEST_F(VideoSource, StartFailuresAreMessagesAndTheDialogStaysOpen) {
    StartWith({first, std::make_shared<test::TBrokenCamera>("Rozbitá kamera")});
    OpenDialog();

    // A device that cannot be opened: the resolution list keeps its entries.
    Choose(Dialog().ComboBox1, 1);
    ASSERT_EQ(Messages, std::vector<std::string>{"Zařízení Rozbitá kamera nelze otevřít."});
    EXPECT_EQ(Items(Dialog().ComboBox2), kFirstTypes);
    EXPECT_TRUE(Dialog().isEnabled());
    Messages.clear();

    // A type the camera offers but refuses to deliver.
    Choose(Dialog().ComboBox1, 0);
    Dialog().ComboBox2->setCurrentIndex(3);
    Dialog().Button1->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0],
              "Video nelze spustit: zařízení Testovací kamera nepřijalo zvolený formát (Major Type: Video - Sub Type: "
              "YUY2 Format: VideoInfo YUY2 800X600, 16 bits).");
    EXPECT_TRUE(Dialog().isVisible());
    EXPECT_EQ(Video().ResolutionIndex, 3);  // taken over all the same
    Messages.clear();

    // A file that is not there: its own message; "Soubor" is taken over.
    OkWithFile(dir.File("chybi.avi"));
    EXPECT_EQ(Messages, std::vector<std::string>{"Soubor " + dir.File("chybi.avi") + " nenalezen!"});
    EXPECT_TRUE(Dialog().isVisible());
    EXPECT_FALSE(Video().SourceType);
    EXPECT_EQ(waitWindow.Shown, 2);
    EXPECT_EQ(waitWindow.Hidden, 2);
    EXPECT_FALSE(Program->Forms.Progress->isVisible());
    EXPECT_FALSE(Core().Processing.load());
    EXPECT_EQ(Core().Detekce.FrameWidth, 0);  // no frame size read
}

TEST_F(VideoSource, NoCaptureDevice) {
    test::WriteEyeVideo(dir.File("oko.avi"), 64, 48, 600);
    StartWith({});
    OpenDialog();
    OkWithFile(dir.File("oko.avi"));
    ASSERT_EQ(Video().State(), TGraphState::Running);

    // Empty lists; the running video is not touched.
    OpenDialog();
    EXPECT_EQ(Dialog().ComboBox1->count(), 0);
    EXPECT_EQ(Dialog().ComboBox2->count(), 0);
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_TRUE(FramesArrive());
    Dialog().Button2->click();  // "Storno" leaves it running
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_EQ(waitWindow.Shown, 1);

    // "Ok" with "Kamera": an error, the wait window closed, the dialog open.
    OpenDialog();
    Dialog().RadioButton1->setChecked(true);
    Dialog().Button1->click();
    EXPECT_EQ(Messages, std::vector<std::string>{"Není k dispozici žádné digitalizační zařízení. Video ze souboru "
                                                 "přehrajete takto: \"Zdroj videa\", volba \"Soubor\", soubor "
                                                 "vybraný tlačítkem \"Otevřít...\" a \"Ok\"."});
    EXPECT_TRUE(Dialog().isVisible());
    EXPECT_EQ(waitWindow.Shown, 2);
    EXPECT_EQ(waitWindow.Hidden, 2);
    EXPECT_FALSE(Program->Forms.Progress->isVisible());
    EXPECT_EQ(Video().State(), TGraphState::NoGraph);
    EXPECT_TRUE(Video().SourceType);

    // "Storno" after the failed start: the file that played before plays again.
    Dialog().Button2->click();
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_FALSE(Video().SourceType);
    EXPECT_TRUE(FramesArrive());
    EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(VideoSource, OpeningTheDialogStopsTheVideoAndStornoBringsItBack) {
    test::WriteEyeVideo(dir.File("oko.avi"), 64, 48, 600);
    StartWith({first, second});
    OpenDialog();
    OkWithFile(dir.File("oko.avi"));
    ASSERT_EQ(Video().State(), TGraphState::Running);
    ASSERT_TRUE(FramesArrive());

    struct Case {
        const char* name;
        std::function<void()> before;  // what the user did before opening the dialog
        TGraphState after;
    };
    const Case cases[] = {
        {"running", [] {}, TGraphState::Running},
        {"paused", [this] { Main().Button3->click(); }, TGraphState::Paused},
        {"stopped", [this] { Main().Button4->click(); }, TGraphState::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        OpenDialog();
        EXPECT_EQ(Video().State(), TGraphState::Stopped);  // the camera prepared instead
        EXPECT_FALSE(Core().Processing.load());
        EXPECT_TRUE(NoFramesFor(150));
        Dialog().RadioButton1->setChecked(true);  // what the user chose is not taken
        Dialog().Button2->click();
        EXPECT_FALSE(Dialog().isVisible());
        EXPECT_EQ(Video().State(), c.after);
        EXPECT_FALSE(Video().SourceType);
        EXPECT_EQ(Core().Detekce.FrameWidth, 64);
        if (c.after == TGraphState::Running) {
            EXPECT_TRUE(FramesArrive());
        }
        if (c.after == TGraphState::Stopped) {
            EXPECT_FALSE(Core().Processing.load());
        }
        Main().Button2->click();  // "Hrát" resumes it
        EXPECT_EQ(Video().State(), TGraphState::Running);
        EXPECT_TRUE(FramesArrive());
    }
    // Esc closes the dialog as "Storno" does.
    OpenDialog();
    Dialog().reject();
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_TRUE(FramesArrive());

    // "Ok" on the camera: the camera runs.
    OpenDialog();
    Dialog().RadioButton1->setChecked(true);
    Dialog().Button1->click();
    EXPECT_TRUE(Video().SourceType);
    EXPECT_EQ(Core().Detekce.FrameWidth, 320);
    EXPECT_TRUE(FramesArrive());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(VideoSource, ZdrojVideaIsModalAndClosesWithOk) {
    StartWith({first, second});
    bool sawLists = false;
    QTimer::singleShot(50, [&] {
        sawLists = Dialog().isVisible() && Dialog().ComboBox2->count() == 4;
        Dialog().Button1->click();
    });
    Main().Button1->click();  // returns when the dialog closes
    EXPECT_TRUE(sawLists);
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_TRUE(FramesArrive());
}

TEST_F(VideoSource, HratOnAStoppedOrPausedGraphRebuildsNothing) {
    StartWith({first});
    OpenDialog();
    Dialog().Button1->click();
    ASSERT_TRUE(FramesArrive());
    // The user resizes the preview: a rebuild would size it again.
    Program->Forms.Preview->resize(100, 80);

    Main().Button3->click();  // "Pozastavit"
    EXPECT_EQ(Video().State(), TGraphState::Paused);
    EXPECT_TRUE(NoFramesFor(150));
    Main().Button2->click();
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_TRUE(FramesArrive());

    Main().Button4->click();  // "Stop": frame runs off, the graph kept
    EXPECT_EQ(Video().State(), TGraphState::Stopped);
    EXPECT_FALSE(Core().Processing.load());
    EXPECT_FALSE(Core().Busy());
    EXPECT_TRUE(NoFramesFor(150));
    Main().Button2->click();
    EXPECT_TRUE(Core().Processing.load());
    EXPECT_TRUE(FramesArrive());

    EXPECT_EQ(waitWindow.Shown, 1);
    EXPECT_EQ(Program->Forms.Preview->size(), QSize(100, 80));

    // "Hrát" with no graph builds one from the values as they are.
    Video().StopVideo();
    Main().Button2->click();
    EXPECT_EQ(waitWindow.Shown, 2);
    EXPECT_EQ(Program->Forms.Preview->size(), QSize(310, 240));
    EXPECT_TRUE(FramesArrive());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(VideoSource, UnpluggedCameraGivesOneMessageAndAStoppedGraph) {
    StartWith({first});
    OpenDialog();
    Dialog().Button1->click();
    ASSERT_TRUE(FramesArrive());
    first->Fail();
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }, 5s));
    Pump(200ms);
    EXPECT_EQ(Messages, std::vector<std::string>{"Video se zastavilo: Zařízení Testovací kamera přestalo dodávat "
                                                 "obraz; nebylo odpojeno?\nPodrobnosti: Could not read from resource. "
                                                 "($9)."});
    EXPECT_EQ(Video().State(), TGraphState::NoGraph);
    EXPECT_FALSE(Core().Processing.load());
    EXPECT_TRUE(NoFramesFor(100));
    // "Hrát" builds it anew: the camera is back.
    Main().Button2->click();
    EXPECT_TRUE(FramesArrive());
}

TEST_F(VideoSource, FileLineAndSourceTypeRoundTripThroughTheSettings) {
    StartWith({first});
    OpenDialog();
    Dialog().RadioButton2->setChecked(true);
    Dialog().Memo1->setText("jine.avi");
    Dialog().Button2->click();
    // "Hrát" takes the file line as it stands; the source type only on "Ok".
    EXPECT_EQ(Video().SourceFilename, "jine.avi");
    EXPECT_TRUE(Video().SourceType);
    CloseProgram();

    const TMainSettings stored = [] {
        TMainSettings s;
        TAutoRegistry store{std::string(kSettingsKey)};
        BindMainSettings(store, s);
        store.Load();
        store.Bindings.clear();
        return s;
    }();
    EXPECT_FALSE(stored.SourceType);
    EXPECT_EQ(stored.SourceFilename, "jine.avi");

    StartWith({first});
    EXPECT_TRUE(Dialog().RadioButton2->isChecked());
    EXPECT_EQ(Dialog().Memo1->text().toStdString(), "jine.avi");
    Main().Button2->click();  // "Hrát": the file of the settings
    EXPECT_EQ(Messages, std::vector<std::string>{"Soubor jine.avi nenalezen!"});
}

TEST_F(VideoSource, OtevritPutsTheChosenFileIntoTheFileLine) {
    test::WriteEyeVideo(dir.File("vybrany.avi"), 64, 48, 2);
    StartWith({});
    OpenDialog();
    Dialog().Memo1->setText(QString::fromStdString(dir.File("puvodni.avi")));
    // The user cancels, then chooses a file.
    QTimer::singleShot(50, [this] { Dialog().OpenDialog1->reject(); });
    Dialog().Button3->click();
    EXPECT_EQ(Dialog().FileLine(), dir.File("puvodni.avi"));
    EXPECT_EQ(Dialog().OpenDialog1->nameFilters(), ui::TOptions::FileFilters());
    EXPECT_EQ(Dialog().OpenDialog1->directory().absolutePath().toStdString(), dir.Path().string());
    QTimer::singleShot(50, [this] {
        // The user types the name into the dialog's file name box and confirms.
        auto* name = Dialog().OpenDialog1->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no file name box";
            Dialog().OpenDialog1->reject();
            return;
        }
        name->setText("vybrany.avi");
        static_cast<QDialog*>(Dialog().OpenDialog1)->accept();  // as its "Open" button does
    });
    Dialog().Button3->click();
    EXPECT_EQ(Dialog().FileLine(), dir.File("vybrany.avi"));
    EXPECT_EQ(Video().SourceFilename, dir.File("vybrany.avi"));
}

// Typing a name into the file dialog opens its completion list; Enter takes
// the file, and nothing of the dialog is left open to swallow the next click
// ("Storno" closes the dialog at the first one).
TEST_F(VideoSource, EnterInTheFileDialogLeavesNoPopupBehind) {
    test::WriteEyeVideo(dir.File("vybrany.avi"), 64, 48, 2);
    test::WriteEyeVideo(dir.File("vybrany2.avi"), 64, 48, 2);
    StartWith({});
    OpenDialog();
    Dialog().Memo1->setText(QString::fromStdString(dir.File("puvodni.avi")));
    bool popupSeen = false;
    QTimer::singleShot(50, [this] {
        auto* name = Dialog().OpenDialog1->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no file name box";
            Dialog().OpenDialog1->reject();
            return;
        }
        name->setFocus();
        QTest::keyClicks(name, "vybr");
    });
    QTimer::singleShot(600, [&] {
        popupSeen = QApplication::activePopupWidget() != nullptr;
        auto* name = Dialog().OpenDialog1->findChild<QLineEdit*>("fileNameEdit");
        name->setText("vybrany.avi");
        QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : name;
        QTest::keyClick(target, Qt::Key_Return);
        if (Dialog().OpenDialog1->isVisible()) QTest::keyClick(name, Qt::Key_Return);
    });
    Dialog().Button3->click();
    EXPECT_TRUE(popupSeen) << "typing showed no completion list";
    EXPECT_EQ(Dialog().FileLine(), dir.File("vybrany.avi"));
    Pump(50ms);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::mouseClick(Dialog().Button2, Qt::LeftButton);  // "Storno"
    EXPECT_FALSE(Dialog().isVisible());
}

// "Načti snímek" as it is, some milliseconds slower, so that its time shows:
// the smoothing, (t + 5 previous) / 6, passes 4 ms by the third frame.
void SlowNactiSnimek(TDetekce& ctx) {
    NactiSnimek(ctx);
    std::this_thread::sleep_for(12ms);
}

TEST_F(VideoSource, FilePlaysToThePreviewThePointerAndTheSerialPort) {
    UseSampleMethods();
    test::TPty pty;
    ASSERT_TRUE(pty.Ok());
    test::UseSerialDevice(pty.SlavePath());
    const test::TTwoPositionVideo video = test::WriteTwoPositionVideo(dir.File("oko.avi"), 30);
    // The found points lie on the pupils drawn.
    EXPECT_LE(std::hypot(video.EyeA.X - video.TruthA.X, video.EyeA.Y - video.TruthA.Y), 3.0);
    EXPECT_LE(std::hypot(video.EyeB.X - video.TruthB.X, video.EyeB.Y - video.TruthB.Y), 3.0);
    TRecordingCursor cursor({1024, 768});
    StartWith({}, &cursor);

    Main().ListView2->SelectRow(test::kSmallCameraMethod);
    Core().StepDefs[siNactiSnimek]->Body = &SlowNactiSnimek;
    test::UseLinearCalibration(Core().Aproximace);
    Main().CheckBox1->setChecked(true);  // "Zobrazit náhled"
    Main().CheckBox5->setChecked(true);  // "&Ovládat myš"
    Main().CheckBox6->setChecked(true);  // "Odesílat pozici" on "COM1"
    OpenDialog();
    OkWithFile(video.Path);
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_EQ(Video().State(), TGraphState::Running);
    EXPECT_EQ(waitWindow.Shown, 1);
    EXPECT_EQ(waitWindow.Hidden, 1);
    // 320X240: a frame of 320 x 240, a preview of 320 x 260 (its client 310 x 240).
    EXPECT_EQ(Core().Detekce.FrameWidth, 320);
    EXPECT_EQ(Core().Detekce.FrameHeight, 240);
    EXPECT_EQ(Program->Forms.Preview->size(), QSize(310, 240));
    {
        auto canvas = Core().Display.PreviewCanvas.Lock();
        EXPECT_EQ(canvas.OuterWidth(), 320);
        EXPECT_EQ(canvas.OuterHeight(), 260);
    }

    // The step list's times move while the frames run.
    auto& steps = Main().ListView1->Adapter();
    const int total = steps.rowCount() - 1;
    auto time = [&](int row) {
        return QLocale().toDouble(steps.data(steps.index(row, 2), Qt::DisplayRole).toString());
    };
    EXPECT_TRUE(PumpUntil([&] { return time(0) >= 4 && time(total) >= time(0); }));

    ASSERT_TRUE(PumpUntil([this] { return Video().Graph().AtEnd(); }));
    Pump(100ms);
    ASSERT_TRUE(Messages.empty()) << Messages[0];

    // The pointer went to A's mapped point and then follows to B's.
    const TPoint mappedA = test::LinearMap(video.EyeA), mappedB = test::LinearMap(video.EyeB);
    const std::vector<TPoint> moves = cursor.Moves();
    const auto atA = std::find(moves.begin(), moves.end(), mappedA);
    EXPECT_NE(atA, moves.end());
    EXPECT_NE(std::find(atA, moves.end(), mappedB), moves.end());
    EXPECT_EQ(cursor.GetCursorPos(), mappedB);
    char label[96];
    std::snprintf(label, sizeof label, "Souřadnice: [%d,%d] => [%d,Y1-%d]", video.EyeB.X, video.EyeB.Y, mappedB.X,
                  mappedB.Y);
    EXPECT_EQ(Main().Label4->text().toStdString(), label);

    // The serial port got A's text frame after frame, then B's.
    const std::string a = std::to_string(mappedA.X) + "," + std::to_string(mappedA.Y);
    const std::string b = std::to_string(mappedB.X) + "," + std::to_string(mappedB.Y);
    const std::string sent = pty.Read();
    EXPECT_TRUE(std::regex_search(sent, std::regex("(" + a + "){3,}(" + b + "){3,}$"))) << sent.substr(0, 200);
    EXPECT_EQ(Main().StatusPanels[2]->text().toStdString(), "COM1: OK");

    // VideoWindow1 shows picture B upright: its top row is the image's last.
    const QImage& shown = Main().VideoWindow1->Picture();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    for (int y : {0, 60, 120, 239})
        for (int x : {0, 100, 319}) {
            const std::uint8_t grey = video.GreyB[static_cast<std::size_t>(239 - y) * 320 + x];
            EXPECT_EQ(shown.pixel(x, y), qRgb(grey, grey, grey)) << x << "," << y;
        }

    // The preview shows it upright too, with the red crosshair through B's point.
    const QImage preview = Program->Forms.Preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(preview.size(), QSize(310, 240));
    const int crossX = video.EyeB.X - 10;  // Round(X / 320 x 320) - 10
    const int crossY = 240 - video.EyeB.Y;  // 260 - Round(Y / 240 x 240) - 20
    for (int y : {0, 50, 200, 239}) EXPECT_EQ(preview.pixel(crossX, y), qRgb(255, 0, 0)) << y;
    for (int x : {0, 50, 200, 309}) EXPECT_EQ(preview.pixel(x, crossY), qRgb(255, 0, 0)) << x;
    // Row by row, the preview's mean grey matches the picture's upright rows.
    double upright = 0, flipped = 0;
    for (int y = 0; y < 240; ++y) {
        if (std::abs(y - crossY) <= 1) continue;
        double shownSum = 0, rowSum = 0, flippedSum = 0;
        for (int x = 0; x < 310; ++x)
            if (std::abs(x - crossX) > 1) shownSum += qRed(preview.pixel(x, y));
        for (int x = 0; x < 320; ++x) {
            rowSum += video.GreyB[static_cast<std::size_t>(239 - y) * 320 + x];
            flippedSum += video.GreyB[static_cast<std::size_t>(y) * 320 + x];
        }
        upright += std::abs(shownSum / 307 - rowSum / 320);
        flipped += std::abs(shownSum / 307 - flippedSum / 320);
    }
    EXPECT_LT(upright / 240, 3.0);
    EXPECT_GT(flipped / 240, 3 * upright / 240);
}

TEST_F(VideoSource, PauseStopPlayAndMethodSwitchesWhilePlaying) {
    UseSampleMethods();
    StartWith({first});
    OpenDialog();
    Dialog().Button1->click();
    ASSERT_TRUE(FramesArrive());
    for (int row : {1, 2, 0}) {
        Main().ListView2->SelectRow(row);  // while frames run
        EXPECT_EQ(Core().MethodList.Selected(), row);
        EXPECT_TRUE(Core().Processing.load());
        EXPECT_TRUE(FramesArrive());
    }
    Main().Button3->click();
    EXPECT_TRUE(NoFramesFor(100));
    Main().ListView2->SelectRow(1);  // a switch while paused turns frame runs on; none come
    EXPECT_TRUE(NoFramesFor(100));
    Main().Button2->click();
    EXPECT_TRUE(FramesArrive());
    Main().Button4->click();
    EXPECT_TRUE(NoFramesFor(100));
    Main().Button2->click();
    EXPECT_TRUE(FramesArrive());
    Pump(50ms);
    EXPECT_TRUE(Messages.empty()) << Messages[0];
}

}  // namespace
}  // namespace poloha
