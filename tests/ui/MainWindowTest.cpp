// The main window as a user meets it: start-up from stored settings and the
// method file, the boxes and buttons, the lists, and the closing sequence.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/CalibrationStore.h"
#include "app/UAutoRegistry.h"
#include "platform/Registry.h"
#include "engine/Catalogue.h"
#include "support/TestEngine.h"
#include "ui/DisplayWindows.h"
#include "ui/UMainWindow.h"
#include "ui/UOptionsForm.h"
#include "ui/UPropertiesForm.h"
#include "ui/UTargetWindow.h"
#include "ui/UTransform.h"
#include "ui/ProgramFixture.h"

namespace poloha {
namespace {

using test::TProgramFixture;

// Two methods: a first with two steps, a second with one.
constexpr const char* kTwoMethods = "Prvni:>0(-1,)>1,;1,>18(13,70,)>2,;\r\nDruha:1,>9()>2,;\r\n";

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TMainSettings StoredSettings() {
    TMainSettings s;
    TAutoRegistry store{std::string(kSettingsKey)};
    BindMainSettings(store, s);
    store.Load();
    store.Bindings.clear();  // nothing is written back
    return s;
}

void StoreSettings(const TMainSettings& values) {
    TMainSettings s;
    TAutoRegistry store{std::string(kSettingsKey)};
    BindMainSettings(store, s);
    s = values;
    store.Save();
    store.Bindings.clear();
}

using MainWindow = TProgramFixture;

TEST_F(MainWindow, FirstStartWithoutSettings) {
    WriteMethodFile(kTwoMethods);
    Start();
    ui::TMainWindow& w = Main();
    EXPECT_EQ(w.windowTitle().toStdString(), "Detekce polohy Velmira");
    EXPECT_EQ(w.width(), 527);
    EXPECT_EQ(w.height(), 457);  // the classic 429 and the row of controls under the lists
    EXPECT_FALSE(w.CheckBox1->isChecked());  // preview hidden
    EXPECT_TRUE(w.CheckBox2->isChecked());   // filters on
    EXPECT_FALSE(w.CheckBox3->isChecked());
    EXPECT_TRUE(w.CheckBox4->isChecked());   // properties window shown
    EXPECT_FALSE(w.CheckBox7->isChecked());  // histogram hidden
    EXPECT_FALSE(Program->Forms.Preview->isVisible());
    EXPECT_TRUE(Program->Forms.PropertiesForm->isVisible());
    EXPECT_FALSE(Program->Forms.Histogram->isVisible());
    EXPECT_TRUE(Program->Forms.Options->CameraChecked());
    EXPECT_EQ(Program->Forms.Options->FileLine(), "MP2001.avi");
    EXPECT_EQ(Core().MethodList.Selected(), 0);
    EXPECT_EQ(w.ListView2->SelectedRow(), 0);
    EXPECT_TRUE(Core().Processing.load());
    // The step list of the first method, with the total row.
    ASSERT_EQ(w.ListView1->Adapter().rowCount(), 3);
    EXPECT_EQ(w.ListView1->Adapter().data(w.ListView1->Adapter().index(1, 1), Qt::DisplayRole).toString().toStdString(),
              "Prahování");
    EXPECT_EQ(w.ListView1->Adapter().data(w.ListView1->Adapter().index(2, 1), Qt::DisplayRole).toString().toStdString(),
              "Celkem");
    EXPECT_TRUE(Messages.empty());
    // The status panels and the memory figures.
    const int widths[3] = {150, 150, 70};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.StatusPanels[i]->width(), widths[i]);
    EXPECT_EQ(w.StatusPanels[3]->width(), 527 - 370);
    EXPECT_TRUE(w.StatusPanels[0]->text().startsWith(QString::fromUtf8("Vyhrazená paměť: ")));
    EXPECT_TRUE(w.StatusPanels[1]->text().startsWith(QString::fromUtf8("Použitá paměť: ")));
}

TEST_F(MainWindow, RememberedMethodBeyondTheListSelectsTheFirst) {
    WriteMethodFile(kTwoMethods);
    TMainSettings s;
    s.ChoosenMethod = 3;
    StoreSettings(s);
    Start();
    EXPECT_EQ(Core().MethodList.Selected(), 0);
    EXPECT_EQ(Core().ChoosenMethod, 0);
}

TEST_F(MainWindow, RememberedMethodIsSelected) {
    WriteMethodFile(kTwoMethods);
    TMainSettings s;
    s.ChoosenMethod = 1;
    s.ShowPreview = true;
    s.ShowHistogram = true;
    s.ProcessFiltrs = false;
    s.LoopVideo = true;
    StoreSettings(s);
    Start();
    EXPECT_TRUE(Main().CheckBox8->isChecked());  // "Opakovat"
    EXPECT_TRUE(Main().Video().Loop);
    EXPECT_EQ(Core().MethodList.Selected(), 1);
    EXPECT_EQ(Main().ListView2->SelectedRow(), 1);
    EXPECT_TRUE(Program->Forms.Preview->isVisible());
    EXPECT_TRUE(Program->Forms.Histogram->isVisible());
    EXPECT_FALSE(Main().CheckBox2->isChecked());
    // The method switch of the start-up turns frame runs on whatever the box says.
    EXPECT_TRUE(Core().Processing.load());
}

TEST_F(MainWindow, UncheckingFiltersStopsFrameRunsUntilTheNextSelection) {
    WriteMethodFile(kTwoMethods);
    Start();
    Main().CheckBox2->setChecked(false);
    EXPECT_FALSE(Core().Processing.load());
    const std::uint8_t frame[12] = {};
    Core().SampleGrabber1Buffer(0, frame, sizeof frame);
    EXPECT_EQ(Core().Detekce.FrameBuffer, nullptr);  // the frame changed nothing

    Main().ListView2->SelectRow(1);  // as the user clicks the second method
    EXPECT_EQ(Core().MethodList.Selected(), 1);
    EXPECT_TRUE(Core().Processing.load());
    EXPECT_FALSE(Main().CheckBox2->isChecked());
}

// A step body that holds the frame run until the test lets it go.
std::atomic<bool> gBodyEntered{false}, gBodyRelease{false}, gBodyDone{false};
void HeldBody(TDetekce&) {
    gBodyEntered = true;
    while (!gBodyRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gBodyDone = true;
}

TEST_F(MainWindow, StopDuringAFrameRunReturnsOnlyAfterIt) {
    WriteMethodFile("Drzi:1,>9()>2,;\r\n");
    Start();
    Core().StepDefs[siVyhlazeni]->Body = &HeldBody;
    gBodyEntered = gBodyRelease = gBodyDone = false;
    std::thread stream([this] { Core().SampleGrabber1Buffer(0, nullptr, 0); });
    ASSERT_TRUE(PumpUntil([] { return gBodyEntered.load(); }));
    // The run goes on while "Stop" waits; the wait keeps the window alive.
    QTimer::singleShot(30, [] { gBodyRelease = true; });
    Main().Button4->click();
    EXPECT_TRUE(gBodyDone.load());
    EXPECT_FALSE(Core().Busy());
    EXPECT_FALSE(Core().Processing.load());
    stream.join();
}

TEST_F(MainWindow, ClosingWritesTheSettingsAndTheMethodFileEvenWhenUnchanged) {
    // Written with LF line ends: the closing writes the file anew, with CR LF.
    WriteMethodFile("Prvni:>0(-1,)>1,;1,>18(13,70,)>2,;\nDruha:1,>9()>2,;\n");
    Start();
    Main().ListView2->SelectRow(1);
    Main().CheckBox1->setChecked(true);
    Main().CheckBox2->setChecked(false);
    Main().CheckBox3->setChecked(true);
    Main().CheckBox4->setChecked(false);
    Main().CheckBox7->setChecked(true);
    Main().CheckBox8->setChecked(true);
    EXPECT_TRUE(Main().Video().Loop);
    Program->Forms.Options->SetFileSource("moje.avi");
    CloseProgram();

    EXPECT_EQ(ReadFile(MethodFile()), kTwoMethods);
    const TMainSettings s = StoredSettings();
    EXPECT_FALSE(s.SourceType);
    EXPECT_EQ(s.SourceFilename, "moje.avi");
    EXPECT_FALSE(s.ProcessFiltrs);
    EXPECT_TRUE(s.ShowPreview);
    EXPECT_EQ(s.ChoosenMethod, 1);
    EXPECT_TRUE(s.PreviewOnTop);
    EXPECT_FALSE(s.ShowPropertiesWindow);
    EXPECT_TRUE(s.ShowHistogram);
    EXPECT_TRUE(s.LoopVideo);
}

TEST_F(MainWindow, ClosingAToolWindowUnchecksItsBox) {
    WriteMethodFile(kTwoMethods);
    Start();
    Main().CheckBox1->setChecked(true);
    Main().CheckBox7->setChecked(true);
    ASSERT_TRUE(Program->Forms.Preview->isVisible());
    Program->Forms.Preview->close();
    Program->Forms.Histogram->close();
    Program->Forms.PropertiesForm->close();
    EXPECT_FALSE(Main().CheckBox1->isChecked());
    EXPECT_FALSE(Main().CheckBox7->isChecked());
    EXPECT_FALSE(Main().CheckBox4->isChecked());
    EXPECT_FALSE(Main().Settings().ShowPreview);
    EXPECT_FALSE(Main().Settings().ShowPropertiesWindow);
    EXPECT_FALSE(Program->Forms.Histogram->isVisible());
}

TEST_F(MainWindow, FailingStepIsShownOnceInABoxTitledWithTheProgram) {
    // "Vyhlazení" without its pins fails on every frame.
    WriteMethodFile("Spatna:>9()>;\r\nTaky:>9()>;\r\n");
    Start();
    for (int i = 0; i < 5; ++i) {
        Core().RerunMethod();
        Pump(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }));
    Pump(std::chrono::milliseconds(50));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "GetLocalInputPin: Tělo kroku Vyhlazení požaduje nedefinovaný parametr!");
    EXPECT_GE(Core().Messages.CountOf(Messages[0]), 5u);
    // The next method switch forgets it: the same fault is shown again.
    Main().ListView2->SelectRow(1);
    Core().RerunMethod();
    ASSERT_TRUE(PumpUntil([this] { return Messages.size() == 2; }));
}

TEST_F(MainWindow, StepTimesReachTheListWhileFramesRun) {
    WriteMethodFile("Drzi:1,>9()>2,;\r\n");
    Start();
    Core().StepDefs[siVyhlazeni]->Body = [](TDetekce&) { std::this_thread::sleep_for(std::chrono::milliseconds(6)); };
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        while (!stop) {
            Core().SampleGrabber1Buffer(0, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto& list = Main().ListView1->Adapter();
    const QString zero = QString::fromStdString(Core().ZeroTime());
    const bool moved = PumpUntil([&] { return list.data(list.index(0, 2), Qt::DisplayRole).toString() != zero; });
    stop = true;
    stream.join();
    EXPECT_TRUE(moved);
    EXPECT_NE(list.data(list.index(1, 2), Qt::DisplayRole).toString(), zero);  // the total
    // Milliseconds with two decimals in the user's decimal separator.
    const QString shown = list.data(list.index(0, 2), Qt::DisplayRole).toString();
    const QString point = QLocale().decimalPoint();
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.mid(shown.size() - 3, 1), point) << shown.toStdString();
    bool number = false;
    EXPECT_GE(QLocale().toDouble(shown, &number), 1.0) << shown.toStdString();  // 6 ms weighed by 1/6 at least
    EXPECT_TRUE(number);
}

// Qt's own dialogs and buttons speak Czech as the program's windows do.
TEST_F(MainWindow, QtsOwnDialogsSpeakCzech) {
    QMessageBox box(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), "Zrušit");
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = files.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Open), nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().toStdString(), "&Otevřít");
}

// The row under the lists holds the calibration by targets and the number of
// its targets (kept); the key that stops mouse control sits beside
// "&Ovládat myš" and says when it cannot work (no X11 here).
TEST_F(MainWindow, CalibrationControlsAndTheStopKey) {
    WriteMethodFile(kTwoMethods);
    Start();
    ui::TMainWindow& w = Main();
    EXPECT_EQ(w.Button10->text().toStdString(), "&Kalibrace terči");
    EXPECT_EQ(w.Button10->geometry(), QRect(8, ui::TMainWindow::RowTop, 110, 23));
    EXPECT_EQ(w.ComboBox2->geometry(), QRect(122, ui::TMainWindow::RowTop, 85, 23));
    ASSERT_EQ(w.ComboBox2->count(), 3);
    EXPECT_EQ(w.ComboBox2->currentText().toStdString(), "9 terčů");
    EXPECT_EQ(w.ComboBox2->itemText(2).toStdString(), "16 terčů");
    // Beside the check box, inside the group, clear of the buttons.
    EXPECT_EQ(w.Label8->parentWidget(), w.GroupBox1);
    EXPECT_GE(w.Label8->x(), w.CheckBox5->geometry().right());
    EXPECT_LT(w.Label8->geometry().right(), w.Button6->x());
    EXPECT_EQ(w.Label8->text().toStdString(), "Pause");
    EXPECT_FALSE(w.Label8->isEnabled());
    EXPECT_NE(w.StopKeyProblem().find("X11"), std::string::npos) << w.StopKeyProblem();
    EXPECT_TRUE(w.Label8->toolTip().contains(QString::fromStdString(w.StopKeyProblem())));

    w.ComboBox2->setCurrentIndex(2);
    emit w.ComboBox2->activated(2);  // as the user picks it
    CloseProgram();
    Start();
    EXPECT_EQ(Main().ComboBox2->currentText().toStdString(), "16 terčů");
    EXPECT_TRUE(Messages.empty());
}

// Ticking "&Ovládat myš" while the built-in pairs are in force asks first:
// "Zrušit" leaves it off, "&Ovládat bez kalibrace" turns it on, "&Kalibrovat"
// opens the targets. With a calibration of the user's own it just turns on.
TEST_F(MainWindow, MouseControlWithTheBuiltInPairsOffersTheCalibration) {
    WriteMethodFile(kTwoMethods);
    Start();
    const std::vector<std::string>& asked = Questions;
    int& answer = QuestionAnswer;
    answer = 2;
    ui::TMainWindow& w = Main();
    w.CheckBox5->setChecked(true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("vestavěné kalibrační páry"), std::string::npos);
    EXPECT_EQ(QuestionButtons, (std::vector<std::string>{"&Kalibrovat", "&Ovládat bez kalibrace", "Zrušit"}));
    EXPECT_FALSE(w.CheckBox5->isChecked());
    EXPECT_FALSE(Core().Ui.MouseControl.load());
    EXPECT_EQ(w.TargetWindow(), nullptr);

    answer = 1;
    w.CheckBox5->setChecked(true);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(Core().Ui.MouseControl.load());
    w.CheckBox5->setChecked(false);

    answer = 0;
    w.CheckBox5->setChecked(true);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_FALSE(w.CheckBox5->isChecked());
    ASSERT_NE(w.TargetWindow(), nullptr);
    EXPECT_EQ(w.TargetWindow()->Sequence().CalibrationCount(), 9);
    w.TargetWindow()->close();  // as Esc: nothing changes
    EXPECT_EQ(w.TargetWindow(), nullptr);
    EXPECT_FALSE(w.CheckBox5->isChecked());
    EXPECT_TRUE(Core().Mouse.BuiltInInForce);

    Core().Mouse.Button7Click();  // "&Vložit": a pair of the user's own
    w.CheckBox5->setChecked(true);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(Core().Ui.MouseControl.load());
}

// "&Vložit" and "&Reset" keep the pairs in the settings; the next start
// restores them instead of the built-in ones.
TEST_F(MainWindow, PairsOfTheUserAreRestoredAtTheNextStart) {
    WriteMethodFile(kTwoMethods);
    Start();
    Core().Detekce.LastEyePoint = {205, 95};
    Core().Mouse.Button7Click();  // the tenth pair, at the virtual cursor's (0, 0)
    const TPoint mapped = Core().Aproximace.Map({200, 100});
    CloseProgram();

    Start();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Core().Aproximace.PairCount, 10);
    EXPECT_EQ(Core().Aproximace.GetPair(9), (TCalibrationPair{205, 95, 0, 0}));
    EXPECT_EQ(Core().Aproximace.Map({200, 100}), mapped);
    EXPECT_EQ(Main().SpinEdit2->value(), 10);
    EXPECT_FALSE(Core().Mouse.BuiltInInForce);
    EXPECT_EQ(Program->Forms.Transform->ListView1->topLevelItemCount(), 10);

    Main().Button8->click();  // "&Reset": no pairs; the mapping stays
    CloseProgram();
    Start();
    EXPECT_EQ(Core().Aproximace.PairCount, 0);
    EXPECT_EQ(Main().SpinEdit2->value(), 0);
    EXPECT_EQ(Core().Aproximace.Map({200, 100}), mapped);
}

TEST_F(MainWindow, ADamagedStoredCalibrationIsReportedOnceAndTheBuiltInPairsRule) {
    WriteMethodFile(kTwoMethods);
    {
        TRegistry reg;
        reg.OpenKey(kCalibrationKey, true);
        reg.WriteInteger("PocetParu", 3);
        reg.WriteBinaryData("Pary", std::string(40, '\1'));
        reg.CloseKey();
    }
    Start();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("Uloženou kalibraci ukazatele nelze použít"), std::string::npos) << Messages[0];
    EXPECT_EQ(Core().Aproximace.PairCount, 9);
    EXPECT_EQ(Core().Aproximace.Map({200, 100}), (TPoint{270, 228}));
    EXPECT_TRUE(Core().Mouse.BuiltInInForce);
    EXPECT_EQ(Main().SpinEdit2->value(), 0);
}

// The serial step meets a hive damaged while the program runs: the window
// reports it once and repairs it on the UI thread.
TEST_F(MainWindow, HiveDamagedWhileFramesRunIsReportedByTheWindow) {
    WriteMethodFile(kTwoMethods);
    Start();
    {
        std::ofstream hive(DefaultHivePath(), std::ios::app);
        hive << "\"COM3\"=\"/dev/tt\n";  // a line cut short by a hand edit
    }
    std::thread stream([] { SerialDevicePath(3); });  // as "Použít zjištěný bod 2" does
    stream.join();
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }));
    Pump(std::chrono::milliseconds(50));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("registry.hive.bad"), std::string::npos);
    EXPECT_FALSE(HiveRepairPending());
}

}  // namespace
}  // namespace poloha
