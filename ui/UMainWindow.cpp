#include "ui/UMainWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSignalBlocker>


#include "app/CalibrationStore.h"
#include "app/UExceptions.h"
#include "engine/Catalogue.h"
#include "engine/Clock.h"
#include "platform/MemoryStatus.h"
#include "platform/Registry.h"
#include "platform/X11Cursor.h"
#include "platform/X11StopKey.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/DisplayWindows.h"
#include "ui/UEdit.h"
#include "ui/UOptionsForm.h"
#include "ui/Saving.h"
#include "ui/UPropertiesForm.h"
#include "ui/UTargetWindow.h"
#include "ui/UTransform.h"

namespace poloha::ui {

namespace {

QPushButton* MakeButton(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* button = new QPushButton(Text(text), parent);
    button->setGeometry(x, y, w, h);
    return button;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* text, int x, int y) {
    auto* box = new QCheckBox(Text(text), parent);
    box->move(x, y);
    box->adjustSize();
    return box;
}

// A label or panel that shows a text the frame run writes, when it changed.
void ShowShared(const TSharedText& shared, std::uint64_t& seen, QLabel* label) {
    const std::uint64_t version = shared.Version();
    if (version == seen) return;
    seen = version;
    label->setText(QString::fromStdString(shared.Get()));
}

}  // namespace

TMainWindow::TMainWindow(TForms& forms, const TProgramOptions& options) : QWidget(nullptr), forms_(forms) {
    forms_.MainWindow = this;
    BuildControls();
    StartUp(options);
}

TMainWindow::~TMainWindow() {
    if (!closed_) FormClose();
    if (forms_.MainWindow == this) forms_.MainWindow = nullptr;
    // The lists show the core's models: they go before the core does.
    qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
}

void TMainWindow::BuildControls() {
    setWindowTitle(Text("Detekce polohy Velmira"));
    setFixedSize(ClientWidth, ClientHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(ClientWidth / 2, ClientHeight / 2));

    Label1 = MakeLabel(this, "Náhled:", 8, 8);
    VideoWindow1 = new TVideoWindow(this);
    VideoWindow1->setGeometry(8, 24, 201, 153);
    Label2 = MakeLabel(this, "Seznam metod:", 8, 184);
    Label6 = MakeLabel(this, "0", 136, 184);
    Label6->setMinimumWidth(73);  // the drawing result may be a longer text
    Label6->adjustSize();

    core_ = std::make_unique<TCore>();
    ListView2 = new TReportView(core_->MethodList, this);
    ListView2->setGeometry(8, 200, 201, 206);
    ListView2->SetColumnWidths({170});

    Label4 = MakeLabel(this, "Souřadnice:", 216, 8);
    Label4->setMinimumWidth(305);
    Label4->adjustSize();
    Button1 = MakeButton(this, "Zdroj videa", 216, 24, 75, 25);
    Button2 = MakeButton(this, "Hrát", 216, 50, 75, 25);
    Button3 = MakeButton(this, "Pozastavit", 216, 76, 75, 25);
    Button4 = MakeButton(this, "Stop", 216, 102, 75, 25);
    Button5 = MakeButton(this, "Editace metod", 216, 128, 75, 25);
    Button9 = MakeButton(this, "Transformace", 216, 154, 75, 25);
    Label3 = MakeLabel(this, "Výpis kroků:", 216, 184);
    ListView1 = new TReportView(core_->StepList, this);
    ListView1->setGeometry(216, 200, 307, 206);
    ListView1->SetColumnWidths({45, 190});

    CheckBox1 = MakeCheckBox(this, "Zobrazit náhled", 296, 24);
    CheckBox2 = MakeCheckBox(this, "Provádět filtry", 296, 40);
    CheckBox3 = MakeCheckBox(this, "Náhled navrchu", 296, 56);
    CheckBox4 = MakeCheckBox(this, "Zobrazit vlastnosti", 296, 72);
    CheckBox4->setChecked(true);
    CheckBox7 = MakeCheckBox(this, "Zobrazit histogram", 296, 88);

    // The row under the lists: "Opakovat" under the step list's left edge.
    CheckBox8 = new QCheckBox(Text("Opakovat"), this);
    CheckBox8->setGeometry(216, RowTop, 80, 23);
    CheckBox8->setToolTip(Text("Video ze souboru po skončení přehrát znovu od začátku"));

    GroupBox1 = new QGroupBox(Text("Ovládání myši"), this);
    GroupBox1->setGeometry(296, 104, 225, 89);
    CheckBox5 = MakeCheckBox(GroupBox1, "&Ovládat myš", 8, 18);
    Label5 = MakeLabel(GroupBox1, "Počet vzorků:", 8, 42);
    SpinEdit2 = new QSpinBox(GroupBox1);
    SpinEdit2->setGeometry(80, 38, 41, 21);
    SpinEdit2->setRange(0, 0);
    SpinEdit2->setEnabled(false);
    Label7 = MakeLabel(GroupBox1, "Průměr:", 8, 66);
    SpinEdit1 = new QSpinBox(GroupBox1);
    SpinEdit1->setGeometry(80, 62, 41, 21);
    SpinEdit1->setRange(TMouseControl::MinAverage, TMouseControl::MaxAverage);
    SpinEdit1->setValue(5);
    Button6 = MakeButton(GroupBox1, TMouseControl::StartCaption, 128, 14, 89, 23);
    Button7 = MakeButton(GroupBox1, "&Vložit", 128, 38, 89, 23);
    Button8 = MakeButton(GroupBox1, "&Reset", 128, 62, 89, 23);
    // Beside "&Ovládat myš": the key that stops it from anywhere (set at start-up).
    Label8 = new QLabel(GroupBox1);
    Label8->setGeometry(96, 19, 30, 15);
    Label8->setAlignment(Qt::AlignCenter);
    QFont keyFace = Label8->font();
    keyFace.setPixelSize(10);
    Label8->setFont(keyFace);
    Label8->setFrameStyle(QFrame::Box | QFrame::Plain);  // drawn as a key

    GroupBox2 = new QGroupBox(Text("Sériový port"), this);
    GroupBox2->setGeometry(408, 24, 113, 73);
    CheckBox6 = MakeCheckBox(GroupBox2, "Odesílat pozici", 8, 18);
    ComboBox1 = new QComboBox(GroupBox2);
    ComboBox1->setGeometry(8, 42, 97, 21);
    ComboBox1->addItems({"COM1", "COM2", "COM3", "COM4"});
    ComboBox1->setCurrentIndex(0);

    // The row under the lists, x 8 to 207: the calibration by targets and
    // how many targets it shows.
    Button10 = MakeButton(this, "&Kalibrace terči", 8, RowTop, 110, 23);
    Button10->setToolTip(Text("Celoobrazovková kalibrace: díváte se postupně na terče, program si zapamatuje, kde "
                              "bylo oko (Alt+K)"));
    ComboBox2 = new QComboBox(this);
    ComboBox2->setGeometry(122, RowTop, 85, 23);
    for (int count : {5, 9, 16}) ComboBox2->addItem(QString::fromUtf8("%1 terčů").arg(count), count);
    ComboBox2->setCurrentIndex(ComboBox2->findData(kDefaultTargetCount));
    ComboBox2->setToolTip(Text("Počet kalibračních terčů; k nim vždy 4 ověřovací"));
    // The track's outputs: x 300 to 523 of the row under the lists.
    CheckBoxRecord = MakeCheckBox(this, "Nahrávat", 300, RowTop + 3);
    CheckBoxRecord->setToolTip(Text("Zapisuje polohu oka v každém snímku do souboru CSV"));
    LabelRecordFile = new QLabel(this);
    LabelRecordFile->setGeometry(366, RowTop, 64, 23);
    ButtonRecordFile = new QToolButton(this);
    ButtonRecordFile->setText(Text("..."));
    ButtonRecordFile->setGeometry(432, RowTop, 20, 23);
    ButtonRecordFile->setToolTip(Text("Vybrat soubor záznamu"));
    CheckBoxStream = MakeCheckBox(this, "Vysílat", 458, RowTop + 3);
    CheckBoxStream->setGeometry(458, RowTop + 3, 523 - 458, CheckBoxStream->height());

    StatusBar1 = new QWidget(this);
    StatusBar1->setGeometry(0, ClientHeight - 19, ClientWidth, 19);
    const int widths[4] = {150, 150, 70, 50};
    int x = 0;
    for (int i = 0; i < 4; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        const int w = i < 3 ? widths[i] : ClientWidth - x;  // the last panel takes the rest
        StatusPanels[i]->setGeometry(x, 0, w, 19);
        x += widths[i];
    }

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    RefreshTimer = new QTimer(this);
    RefreshTimer->setInterval(15);  // about the display's pace

    // Boxes react to every change of their state, also one made by the
    // program (as at start-up), like their click handlers.
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox1Click(); }); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox2Click(); }); });
    connect(CheckBox3, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox3Click(); }); });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox4Click(); }); });
    connect(CheckBox7, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox7Click(); }); });
    connect(CheckBox8, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBox8Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(); }); });
    connect(Button5, &QPushButton::clicked, this, [this] { Guarded([this] { Button5Click(); }); });
    connect(Button9, &QPushButton::clicked, this, [this] { Guarded([this] { Button9Click(); }); });
    connect(CheckBoxRecord, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBoxRecordClick(); }); });
    connect(ButtonRecordFile, &QToolButton::clicked, this, [this] { Guarded([this] { ButtonRecordFileClick(); }); });
    connect(CheckBoxStream, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBoxStreamClick(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(RefreshTimer, &QTimer::timeout, this, [this] { Guarded([this] { RefreshFromCore(); }); });

    // The mouse-control group and the serial group work on the core's state.
    TMouseControl& mouse = core_->Mouse;
    connect(CheckBox5, &QCheckBox::toggled, this, [this](bool on) { Guarded([&] { CheckBox5Toggled(on); }); });
    connect(SpinEdit1, &QSpinBox::valueChanged, this,
            [this](int value) { Guarded([&] { core_->Mouse.SpinEdit1Change(value); }); });
    connect(Button6, &QPushButton::clicked, this, [this] {
        struct TCaption {
            TMainWindow* w;
            ~TCaption() { w->Button6->setText(Text(w->core_->Mouse.Button6Caption())); }
        } caption{this};  // the caption is the calibration state, also after an error
        Guarded([this] { core_->Mouse.Button6Click(); });
    });
    connect(Button7, &QPushButton::clicked, this, [this] { Guarded([this] { core_->Mouse.Button7Click(); }); });
    connect(Button8, &QPushButton::clicked, this, [this] { Guarded([this] { core_->Mouse.Button8Click(); }); });
    mouse.OnPairsChanged = [this] {
        ShowPairCount();
        SaveCalibrationNow();
        if (forms_.Transform) forms_.Transform->FormPaint();
    };
    connect(Button10, &QPushButton::clicked, this, [this] { Guarded([this] { Button10Click(); }); });
    connect(ComboBox2, &QComboBox::activated, this, [this](int) {
        Guarded([this] { SaveTargetCount(ComboBox2->currentData().toInt()); });
    });
    connect(CheckBox6, &QCheckBox::toggled, this, [this](bool on) { core_->Ui.SendPosition.store(on); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int i) { core_->Ui.ComIndex.store(std::max(0, i)); });

    ListView2->OnSelect = [this](int row) { Guarded([&] { core_->SelectMethod(row); }); };
    ListView1->OnSelect = [this](int row) {
        core_->StepList.SetSelected(row);
        if (forms_.PropertiesForm) Guarded([this] { forms_.PropertiesForm->BuildControls(); });
        // The preview shows what the selected step made (the whole method's
        // picture for none or "Celkem"), also while the video is paused.
        if (forms_.Preview && forms_.Preview->isVisible()) Guarded([this] { forms_.Preview->FormPaint(); });
    };
}

void TMainWindow::StartUp(const TProgramOptions& options) {
    TCore& core = *core_;
    core.Host = this;
    // The step times are written in the user's decimal separator.
    core.DecimalSeparator = QLocale().decimalPoint().toStdString();
    // The frame run and the graph only raise flags; the refresh tick acts on
    // them on the UI thread, so no thread ever posts into the toolkit.
    core.Messages.SetNotify([this] { messagesPending_.store(true); });

    // 1. The settings, bound in their order and loaded.
    store_ = std::make_unique<TAutoRegistry>(std::string(kSettingsKey));
    store_->OnSaveError = [](const std::string& message) { ui::ShowMessage(message); };
    const std::string settingsProblem = LoadMainSettings(*store_, settings_);
    if (!settingsProblem.empty()) ui::ShowMessage(settingsProblem);
    try {
        InitReportSettings();
    } catch (...) {
        ReportError(std::current_exception());
    }
    const std::int32_t remembered = settings_.ChoosenMethod;
    // The live stream's address, in a key of its own.
    streamStore_ = std::make_unique<TAutoRegistry>(std::string(kStreamKey));
    streamStore_->OnSaveError = [](const std::string& message) { ui::ShowMessage(message); };
    streamStore_->BindString("Address", streamAddress_, kDefaultStreamAddress);
    try {
        streamStore_->Load();
    } catch (...) {
        ReportError(std::current_exception());
    }

    // 2. The boxes take the loaded states; a box that changes runs its handler.
    CheckBox1->setChecked(settings_.ShowPreview);
    CheckBox2->setChecked(settings_.ProcessFiltrs);
    CheckBox3->setChecked(settings_.PreviewOnTop);
    CheckBox4->setChecked(settings_.ShowPropertiesWindow);
    CheckBox7->setChecked(settings_.ShowHistogram);
    // 3.
    core.Processing.store(settings_.ProcessFiltrs);

    // The pointer: the test's cursor, the X display's, or a virtual one.
    if (options.Cursor != nullptr) {
        core.Mouse.SetCursor(options.Cursor);
    } else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        x11Cursor_ = TX11Cursor::Open();
        core.Mouse.SetCursor(x11Cursor_.get());
    }

    OpenStopKey();
    if (const int count = LoadTargetCount(); ComboBox2->findData(count) >= 0)
        ComboBox2->setCurrentIndex(ComboBox2->findData(count));
    // The track: the tap on the engine's observer slot, the recording and the stream.
    tap_ = std::make_unique<TTrackTap>(core);
    output_ = std::make_unique<TTrackOutput>(core.StepDefs);
    tap_->Sink = output_.get();
    observers_.Add(tap_.get());
    core.Observer = &observers_;
    ShowOutputState();

    // The video source takes the capture device list once.
    video_ = std::make_unique<TVideoOptions>(core, static_cast<IVideoHost&>(*this),
                                             options.Devices ? options.Devices() : MakeSystemDeviceProvider());
    video_->SourceType = settings_.SourceType;
    video_->SourceFilename = settings_.SourceFilename;
    CheckBox8->setChecked(settings_.LoopVideo);
    CheckBox8Click();
    video_->OnFrame = [this](std::int64_t index, double time, const std::uint8_t* bgr, int width, int height) {
        tap_->FrameArrived(index, time, video_->Graph().ArrivalMicros());
        VideoWindow1->Slot.Put(bgr, width, height);
    };

    // 7. - 9. The methods, their list and the remembered method.
    try {
        core.LoadMethods();
    } catch (...) {
        ReportError(std::current_exception());
    }
    core.FillMethodList();
    const int count = static_cast<int>(core.Methods.size());
    if (remembered < count) {
        core.SelectMethod(remembered);  // a negative index leaves no row selected
    } else if (count > 0) {
        core.SelectMethod(0);
    }
    RefreshFromCore();
    Timer1Timer();
    Timer1->start();
    RefreshTimer->start();
}

void TMainWindow::OpenStopKey() {
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb")) {
        stopKeyProblem_ = "program neběží na X11 (" + platform.toStdString() + ")";
    } else if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // XWayland passes keys to X clients only while one of them has the focus.
        stopKeyProblem_ = "ve Waylandu nemůže program zachytit klávesu mimo svá okna";
    } else {
        stopKey_ = TX11StopKey::Open(
            [this] {
                // The key's thread: the pointer stops at once, the box follows at the next tick.
                core_->Ui.MouseControl.store(false);
                stopKeyPressed_.store(true);
            },
            stopKeyProblem_);
    }
    if (stopKey_) {
        Label8->setText(Text("Pause"));
        Label8->setToolTip(Text("Klávesa Pause vypne ovládání myši odkudkoli, i když má fokus jiné okno."));
        Label8->setEnabled(true);
    } else {
        Label8->setText(Text("Pause"));
        Label8->setToolTip(Text("Klávesa Pause ovládání myši nevypne: ") + QString::fromStdString(stopKeyProblem_) +
                           Text(". Vypněte ho klávesami Alt+O v tomto okně."));
        Label8->setEnabled(false);
        QFont struck = Label8->font();
        struck.setStrikeOut(true);
        Label8->setFont(struck);
    }
}

void TMainWindow::RestoreCalibration() {
    TAproximace2D stored;
    const TCalibrationLoad load = LoadCalibration(stored);
    if (load.Stored) {
        core_->Mouse.UseCalibration(stored, load.Validation);
        ShowPairCount();
        if (forms_.Transform) forms_.Transform->FormPaint();
    }
    if (!load.Problem.empty()) ui::ShowMessage(load.Problem, this);
}

void TMainWindow::SaveCalibrationNow() {
    Guarded([this] { calibrationUnsaved_ = SaveCalibrationAsking(*core_, this) == TSaveOutcome::NotSaved; });
}

void TMainWindow::CheckBox5Toggled(bool checked) {
    if (checked && offerCalibration_ && core_->Mouse.BuiltInInForce && !targetsOpen_) {
        const int choice = ui::AskQuestion(
            "Ukazatel ještě není zkalibrovaný: platí jen vestavěné kalibrační páry, se kterými ukazatel nejspíš "
            "skončí v rohu obrazovky.\n\nSpustit nejdřív kalibraci terči? Potom se ovládání myši zapne samo.",
            {"&Kalibrovat", "&Ovládat bez kalibrace", "Zrušit"}, this);
        if (choice != 1) {
            const QSignalBlocker block(CheckBox5);
            CheckBox5->setChecked(false);
            if (choice == 0) StartTargetCalibration(true);
            return;
        }
    }
    core_->Mouse.CheckBox5Click(checked);
}

void TMainWindow::Button10Click() { StartTargetCalibration(false); }

void TMainWindow::StartTargetCalibration(bool controlAfter) {
    if (targetsOpen_) {
        targets_->raise();
        targets_->activateWindow();
        return;
    }
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    targets_ = std::make_unique<TTargetWindow>(core_->Mouse, ComboBox2->currentData().toInt(), TargetTiming, screen);
    TTargetWindow* window = targets_.get();
    targetsOpen_ = true;
    controlBeforeTargets_ = CheckBox5->isChecked();
    controlAfterTargets_ = controlAfter || controlBeforeTargets_;
    targetsGaveCalibration_ = false;
    // The pointer rests while the eye looks at the targets.
    if (CheckBox5->isChecked()) CheckBox5->setChecked(false);
    window->OnFinished = [this](const TTargetSequence& sequence) { FinishTargetCalibration(sequence); };
    window->OnClosed = [this] {
        targetsOpen_ = false;
        activateWindow();
        const bool on = targetsGaveCalibration_ ? controlAfterTargets_ : controlBeforeTargets_;
        if (on && !CheckBox5->isChecked()) {
            offerCalibration_ = false;  // chosen already
            CheckBox5->setChecked(true);
            offerCalibration_ = true;
        }
    };
    window->Begin();
}

void TMainWindow::FinishTargetCalibration(const TTargetSequence& sequence) {
    if (sequence.Phase() != TTargetPhase::Done) return;  // the calibration in force stays
    core_->Mouse.UseCalibration(sequence.Fit(), sequence.Validation());
    targetsGaveCalibration_ = true;
    ShowPairCount();
    SaveCalibrationNow();
    if (forms_.Transform) forms_.Transform->FormPaint();
}

void TMainWindow::ConnectForms() {
    auto connectCanvas = [this](TCanvasWindow* window, QCheckBox* box) {
        window->GraphExists = [this] { return GraphExists(); };
        window->RerunMethod = [this] { core_->RerunMethod(); };
        window->OnClose = [box] { box->setChecked(false); };
    };
    if (forms_.Preview) connectCanvas(forms_.Preview, CheckBox1);
    if (forms_.Histogram) connectCanvas(forms_.Histogram, CheckBox7);
    // The end of every method switch rebuilds the properties window, and the
    // histogram says whether the new method draws it.
    core_->OnMethodSwitch = [this] {
        if (forms_.PropertiesForm) forms_.PropertiesForm->BuildControls();
        ShowWhoDrawsTheHistogram();
    };
    ShowWhoDrawsTheHistogram();
}

void TMainWindow::ShowWhoDrawsTheHistogram() {
    const int selected = core_->MethodList.Selected();
    if (forms_.Histogram == nullptr || selected < 0 || selected >= static_cast<int>(core_->Methods.size())) return;
    const TMetoda& m = core_->Methods[static_cast<std::size_t>(selected)];
    const bool draws = std::any_of(m.Steps.begin(), m.Steps.end(), [](const TStep& s) { return s.DefIndex == siHistogram; });
    forms_.Histogram->ShowWhoDraws(m.Name, draws);
}

bool TMainWindow::GraphExists() const { return video_ && video_->State() != TGraphState::NoGraph; }

void TMainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FormShow: the preview's style follows "Náhled navrchu".
    if (forms_.Preview) forms_.Preview->SetStayOnTop(settings_.PreviewOnTop);
}

void TMainWindow::CheckBox1Click() {
    if (forms_.Preview) forms_.Preview->setVisible(CheckBox1->isChecked());
    settings_.ShowPreview = CheckBox1->isChecked();
    core_->Ui.ShowPreview.store(CheckBox1->isChecked());
}

void TMainWindow::CheckBox2Click() {
    core_->Processing.store(CheckBox2->isChecked());
    settings_.ProcessFiltrs = CheckBox2->isChecked();
}

void TMainWindow::CheckBox3Click() {
    settings_.PreviewOnTop = CheckBox3->isChecked();
    if (forms_.Preview) forms_.Preview->SetStayOnTop(CheckBox3->isChecked());
}

void TMainWindow::CheckBox4Click() {
    settings_.ShowPropertiesWindow = CheckBox4->isChecked();
    if (forms_.PropertiesForm) forms_.PropertiesForm->setVisible(CheckBox4->isChecked());
}

void TMainWindow::CheckBox7Click() {
    if (forms_.Histogram) forms_.Histogram->setVisible(CheckBox7->isChecked());
    core_->Ui.ShowHistogram.store(CheckBox7->isChecked());
}

void TMainWindow::CheckBox8Click() {
    settings_.LoopVideo = CheckBox8->isChecked();
    if (video_) video_->Loop = CheckBox8->isChecked();
}

void TMainWindow::Button1Click() {
    if (forms_.Options) forms_.Options->exec();
}

void TMainWindow::Button2Click() { video_->Play(); }

void TMainWindow::Button3Click() { video_->Pause(); }

void TMainWindow::Button4Click() { video_->Stop(); }

void TMainWindow::Button5Click() {
    if (forms_.Edit) forms_.Edit->exec();
}

void TMainWindow::Button9Click() {
    if (forms_.Transform) {
        forms_.Transform->show();
        forms_.Transform->raise();
    }
}

void TMainWindow::Timer1Timer() {
    // Reserved: the private address space the program holds (heap, mapped
    // blocks, stacks); used: the part of it that is in memory. The kernel
    // keeps both, so reading them costs the same at any heap size.
    const TMemoryStatus memory = ReadMemoryStatus();
    StatusPanels[0]->setText(Text("Vyhrazená paměť: ") + QString::number(memory.Reserved));
    StatusPanels[1]->setText(Text("Použitá paměť: ") + QString::number(memory.Used));
}

std::vector<std::int16_t> TMainWindow::RunningSteps() const {
    std::vector<std::int16_t> defs;
    const int m = core_->MethodList.Selected();
    if (m >= 0 && m < static_cast<int>(core_->Methods.size()))
        for (const TStep& step : core_->Methods[static_cast<std::size_t>(m)].Steps)
            defs.push_back(static_cast<std::int16_t>(step.DefIndex));
    return defs;
}

void TMainWindow::CheckBoxRecordClick() {
    if (CheckBoxRecord->isChecked() == output_->Recording()) return;
    if (!CheckBoxRecord->isChecked()) {
        output_->StopRecording();
        chosenFile_.clear();  // the next recording gets a new file
        ShowOutputState();
        return;
    }
    try {
        output_->StartRecording(chosenFile_.empty() ? DefaultTrackFile() : chosenFile_, RunningSteps());
    } catch (...) {
        ShowOutputState();
        throw;
    }
    ShowOutputState();
}

void TMainWindow::ButtonRecordFileClick() {
    const std::filesystem::path current = !chosenFile_.empty() ? chosenFile_ : DefaultTrackFile();
    std::error_code ec;
    std::filesystem::create_directories(current.parent_path(), ec);
    const QString name = QFileDialog::getSaveFileName(this, Text("Soubor záznamu"), QString::fromStdString(current.string()),
                                                      Text("Záznam CSV (*.csv);;Všechny soubory (*)"));
    if (name.isEmpty()) return;
    chosenFile_ = name.toStdString();
    // A recording under way goes on in the chosen file.
    if (output_->Recording()) {
        output_->StopRecording();
        CheckBoxRecord->setChecked(false);
        RecordTo(chosenFile_);
        return;
    }
    ShowOutputState();
}

void TMainWindow::CheckBoxStreamClick() {
    if (CheckBoxStream->isChecked() == output_->Streaming()) return;
    if (!CheckBoxStream->isChecked()) {
        output_->StopStream();
        ShowOutputState();
        return;
    }
    try {
        output_->StartStream(streamAddress_);
    } catch (...) {
        ShowOutputState();
        throw;
    }
    ShowOutputState();
}

void TMainWindow::RecordTo(const std::filesystem::path& file) {
    chosenFile_ = file;
    if (output_->Recording()) output_->StopRecording();
    CheckBoxRecord->setChecked(true);  // its handler starts the recording
}

void TMainWindow::StreamTo(const std::string& address) {
    if (output_->Streaming()) output_->StopStream();
    const std::string stored = streamAddress_;
    streamAddress_ = address;
    CheckBoxStream->setChecked(true);  // its handler starts the stream
    streamAddress_ = stored;           // the command line's address is for this run only
}

void TMainWindow::ShowOutputState() {
    // While the track is kept or sent, a file's every frame goes through the
    // method, also when the method cannot keep up with the video.
    if (video_) video_->SetKeepEveryFrame(output_->Recording() || output_->Streaming());
    const QSignalBlocker recordBlock(CheckBoxRecord), streamBlock(CheckBoxStream);
    CheckBoxRecord->setChecked(output_->Recording());
    CheckBoxStream->setChecked(output_->Streaming());
    const std::string endpoint = output_->Streaming() ? output_->StreamEndpoint() : streamAddress_;
    CheckBoxStream->setToolTip(Text("Živý přenos polohy oka a bodu na obrazovce (JSON) na adresu ") +
                               QString::fromStdString(endpoint));
    shownFile_.clear();
    ShowRecordFile();
}

void TMainWindow::ShowRecordFile() {
    const std::filesystem::path file = output_->Recording() ? output_->File() : chosenFile_;
    if (!shownFile_.empty() && file == shownFile_) return;
    shownFile_ = file;
    if (file.empty()) {
        LabelRecordFile->setText(Text("nový soubor"));
        LabelRecordFile->setToolTip(Text("Nový soubor s datem a časem ve složce ") +
                                    QString::fromStdString((XdgDataHome() / "poloha" / "zaznamy").string()));
        return;
    }
    const QString name = QString::fromStdString(file.filename().string());
    LabelRecordFile->setText(LabelRecordFile->fontMetrics().elidedText(name, Qt::ElideMiddle, LabelRecordFile->width()));
    LabelRecordFile->setToolTip(QString::fromStdString(file.string()));
}

void TMainWindow::ShowFrameRate() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - lastFiguresTime_).count();
    if (seconds < 1.0) return;  // a second's frames: the rate to a tenth of a frame
    const TTrackTap::TFigures figures = tap_->Figures();
    const std::int64_t frames = figures.Frames - lastFigures_.Frames;
    QString text;
    if (frames > 0 && lastFiguresTime_.time_since_epoch().count() != 0) {
        const double delayMs = static_cast<double>(figures.DelayMicros - lastFigures_.DelayMicros) / frames / 1000.0;
        const QLocale locale;
        text = locale.toString(frames / seconds, 'f', 1) + Text(" sn/s, ") + locale.toString(delayMs, 'f', 1) +
               Text(" ms");
    }
    StatusPanels[3]->setText(text);
    lastFigures_ = figures;
    lastFiguresTime_ = now;
}

void TMainWindow::ShowPairCount() {
    const int count = core_->Mouse.PairCountShown.load();
    SpinEdit2->setRange(0, std::max(0, count));
    SpinEdit2->setValue(count);
}

void TMainWindow::RefreshFromCore() {
    if (stopKeyPressed_.exchange(false) && CheckBox5->isChecked()) CheckBox5->setChecked(false);
    if (mediaEventPending_.exchange(false)) video_->ProcessMediaEvents();
    if (messagesPending_.exchange(false)) ShowEngineMessages();
    // A damaged hive the serial step met while frames ran is reported and
    // repaired here, never on the streaming thread.
    if (HiveRepairPending() && !InBusyWait()) {
        const std::string text = ReportAndRepairHive();
        if (!text.empty()) ui::ShowMessage(text, this);
    }
    ListView2->Refresh();
    ListView1->Refresh();
    ShowShared(core_->Ui.CoordinatesLabel, coordinatesVersion_, Label4);
    ShowShared(core_->Ui.SerialStatus, serialVersion_, StatusPanels[2]);
    ShowShared(core_->Ui.DrawResult, drawVersion_, Label6);
    VideoWindow1->Refresh();
    // A recording the writing thread had to give up (a full disk) is told once.
    if (const std::string error = output_->TakeError(); !error.empty()) {
        ShowOutputState();
        ui::ShowMessage(error, this);
    }
    ShowRecordFile();  // a method switch moves the recording on to a continuation file
    ShowFrameRate();
    if (forms_.PropertiesForm) forms_.PropertiesForm->RefreshValues();
    if (forms_.Preview) forms_.Preview->Refresh();
    if (forms_.Histogram) {
        forms_.Histogram->Refresh();
        forms_.Histogram->RefreshLabel();
    }
}

void TMainWindow::ShowEngineMessages() {
    if (closed_) return;
    if (InBusyWait()) {
        // Not inside a wait for the frame run: shown once the wait is over.
        messagesPending_.store(true);
        return;
    }
    while (std::optional<std::string> text = core_->Messages.TakeNext()) {
        ui::ShowMessage(*text, this);
        core_->Messages.BoxClosed();
    }
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    Guarded([this] { FormClose(); });
    event->accept();
    QCoreApplication::quit();
}

void TMainWindow::FormClose() {
    if (closed_) return;
    closed_ = true;
    Timer1->stop();
    RefreshTimer->stop();
    if (targets_) {
        targets_->OnClosed = nullptr;
        targets_.reset();  // cancels: the calibration in force stays
        targetsOpen_ = false;
    }
    stopKey_.reset();
    // 1. - 2. The dialog's and the boxes' states into the settings, written.
    if (forms_.Options) {
        settings_.SourceType = forms_.Options->CameraChecked();
        settings_.SourceFilename = forms_.Options->FileLine();
    }
    settings_.ShowPreview = CheckBox1->isChecked();
    settings_.ProcessFiltrs = CheckBox2->isChecked();
    settings_.ShowHistogram = CheckBox7->isChecked();
    settings_.ChoosenMethod = core_->ChoosenMethod;
    // A failed write asks (try again, elsewhere, not at all) before anything goes.
    if (calibrationUnsaved_) SaveCalibrationNow();
    Guarded([this] { SaveSettingsAsking(*store_, this); });
    store_->SaveOnDestroy = false;
    store_.reset();
    Guarded([this] { SaveSettingsAsking(*streamStore_, this); });
    streamStore_->SaveOnDestroy = false;
    streamStore_.reset();
    // 3. - 4. The video stops and the device list goes; the recording is
    // complete once its last rows are written.
    video_->Close();
    output_->StopRecording();
    output_->StopStream();
    core_->Messages.SetNotify(nullptr);
    // 5. - 6.
    core_->MethodList.Clear();
    core_->StepList.Clear();
    Guarded([this] { SaveMethodsAsking(*core_, this, true); });
}

void TMainWindow::ProcessPendingEvents() { ui::ProcessPendingEvents(); }

void TMainWindow::ShowWaitWindow() {
    if (forms_.Progress) forms_.Progress->show();
}

void TMainWindow::CloseWaitWindow() {
    if (forms_.Progress) forms_.Progress->hide();
}

void TMainWindow::ShowMessage(const std::string& text) { ui::ShowMessage(text, this); }

void TMainWindow::SetPreviewOuterSize(int width, int height) {
    if (forms_.Preview) forms_.Preview->SetOuterSize(width, height);
}

void TMainWindow::ApplyShowPreview() { CheckBox1Click(); }

void TMainWindow::MediaEventPending() { mediaEventPending_.store(true); }

void TMainWindow::VideoStopped() {
    // Stopping the video ends the recording: the file is complete.
    if (!output_->Recording()) return;
    output_->StopRecording();
    chosenFile_.clear();
    ShowOutputState();
}

}  // namespace poloha::ui
