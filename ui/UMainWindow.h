// The main window "Detekce polohy Velmira": the program's hub. It owns the
// core (engine, methods, pointer and display state) and the video source,
// shows the method list and the step list with their timings, and carries
// the boxes and buttons that switch the other windows and the video on and
// off. Its construction is the program's start-up; its closing, the end.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Core.h"
#include "app/Track.h"
#include "app/TrackOutput.h"
#include "app/UAutoRegistry.h"
#include "ui/Forms.h"
#include "ui/ListViews.h"
#include "ui/VideoWindow.h"
#include "video/UOptions.h"

namespace poloha {
class TX11Cursor;
class TX11StopKey;
}

namespace poloha::ui {

class TTargetWindow;

class TMainWindow : public QWidget, private IEngineHost, private IVideoHost {
public:
    // A row of controls under the two lists (looping the video, recording and
    // streaming, calibration by targets) makes the window 28 pixels taller than
    // its classic 429; everything above the row keeps its place.
    static constexpr int ClientWidth = 527, ClientHeight = 457;
    static constexpr int RowTop = 412;  // top of the row's controls, 23 pixels high

    // FormCreate: settings, core, methods, the remembered method.
    TMainWindow(TForms& forms, const TProgramOptions& options);
    ~TMainWindow() override;

    TCore& Core() { return *core_; }
    // The engine's observer slot: the track's tap, then whoever else watches the steps.
    TObserverFanOut& Observers() { return observers_; }
    TTrackTap& Tap() { return *tap_; }
    TTrackOutput& Output() { return *output_; }
    // The stream's address of the settings (key "Stream", value "Address").
    const std::string& StreamAddress() const { return streamAddress_; }
    TVideoOptions& Video() { return *video_; }
    TMainSettings& Settings() { return settings_; }
    // The settings store; gone once the closing sequence has written it.
    TAutoRegistry* Store() { return store_.get(); }
    bool GraphExists() const;
    // Connects the windows created after this one (preview, histogram,
    // transformation view) to the core and to the boxes of this window.
    void ConnectForms();

    // Handlers (UI thread).
    void CheckBox1Click();  // "Zobrazit náhled"
    void CheckBox2Click();  // "Provádět filtry"
    void CheckBox3Click();  // "Náhled navrchu"
    void CheckBox4Click();  // "Zobrazit vlastnosti"
    void CheckBox7Click();  // "Zobrazit histogram"
    void CheckBox8Click();  // "Opakovat"
    void Button1Click();    // "Zdroj videa"
    void Button2Click();    // "Hrát"
    void Button3Click();    // "Pozastavit"
    void Button4Click();    // "Stop"
    void Button5Click();    // "Editace metod"
    void Button9Click();    // "Transformace"
    void Button10Click();   // "&Kalibrace terči"
    // "&Ovládat myš" changed. Ticked while the built-in pairs are in force, it
    // first offers the calibration by targets.
    void CheckBox5Toggled(bool checked);
    // The full-screen targets; with controlAfter, "&Ovládat myš" is ticked
    // once a calibration has come out of them.
    void StartTargetCalibration(bool controlAfter);
    // The calibration stored with the settings takes over from the built-in
    // pairs (after the transformation view loaded them); a damaged one is
    // reported.
    void RestoreCalibration();
    // The target window while it is open, else null.
    TTargetWindow* TargetWindow() { return targetsOpen_ ? targets_.get() : nullptr; }
    // The phases of the calibration by targets (tests shorten them).
    TTargetTiming TargetTiming;
    // Why the stop key does not work (Czech), or empty when it does.
    const std::string& StopKeyProblem() const { return stopKeyProblem_; }
    void Timer1Timer();     // the memory figures
    void CheckBoxRecordClick();   // "Nahrávat"
    void ButtonRecordFileClick(); // "...": the file of the recording
    void CheckBoxStreamClick();   // "Vysílat"
    // The command line's --record and --stream: as the controls, with that
    // file or address for this run. Errors are shown as the controls show them.
    void RecordTo(const std::filesystem::path& file);
    void StreamTo(const std::string& address);
    // Picks up what the frame run and the graph changed: messages, media
    // events, list cells, labels, pictures.
    void RefreshFromCore();
    // Shows the engine's messages, one box at a time.
    void ShowEngineMessages();

    // Controls, named as in the window's design.
    QLabel* Label1;
    TVideoWindow* VideoWindow1;
    QLabel* Label2;
    QLabel* Label6;
    TReportView* ListView2;  // the method list
    QLabel* Label4;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button9;
    QLabel* Label3;
    TReportView* ListView1;  // the step list
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox7;
    QCheckBox* CheckBox8;  // "Opakovat", in the row under the lists
    QGroupBox* GroupBox1;  // "Ovládání myši"
    QCheckBox* CheckBox5;
    QLabel* Label5;
    QSpinBox* SpinEdit2;
    QLabel* Label7;
    QSpinBox* SpinEdit1;
    QPushButton *Button6, *Button7, *Button8;
    QLabel* Label8;  // the key that stops mouse control from anywhere
    QGroupBox* GroupBox2;  // "Sériový port"
    QCheckBox* CheckBox6;
    QComboBox* ComboBox1;
    QPushButton* Button10;  // "&Kalibrace terči", in the row under the lists
    QComboBox* ComboBox2;   // the number of targets
    // The track's outputs, in the row under the lists.
    QCheckBox* CheckBoxRecord;      // "Nahrávat"
    QLabel* LabelRecordFile;        // the file it writes, elided
    QToolButton* ButtonRecordFile;  // "..."
    QCheckBox* CheckBoxStream;      // "Vysílat"
    QWidget* StatusBar1;
    QLabel* StatusPanels[4];
    QTimer* Timer1;
    QTimer* RefreshTimer;

protected:
    void showEvent(QShowEvent* event) override;   // FormShow
    void closeEvent(QCloseEvent* event) override;  // FormClose

private:
    void BuildControls();
    void StartUp(const TProgramOptions& options);
    void FormClose();
    void ShowPairCount();
    void SaveCalibrationNow();
    void FinishTargetCalibration(const TTargetSequence& sequence);
    void OpenStopKey();
    void ShowWhoDrawsTheHistogram();

    // IEngineHost and IVideoHost.
    void ProcessPendingEvents() override;
    void ShowWaitWindow() override;
    void CloseWaitWindow() override;
    void ShowMessage(const std::string& text) override;
    void SetPreviewOuterSize(int width, int height) override;
    void ApplyShowPreview() override;
    void MediaEventPending() override;
    void VideoStopped() override;

    // The recording's and the stream's state into their controls.
    void ShowRecordFile();
    void ShowOutputState();
    // Panel 3: frames per second and the delay, from the tap's figures.
    void ShowFrameRate();
    std::vector<std::int16_t> RunningSteps() const;

    TForms& forms_;
    TMainSettings settings_;  // before the store, which keeps their addresses
    std::unique_ptr<TAutoRegistry> store_;
    std::unique_ptr<TCore> core_;
    std::unique_ptr<TX11Cursor> x11Cursor_;
    std::unique_ptr<TTrackTap> tap_;
    std::unique_ptr<TTrackOutput> output_;
    TObserverFanOut observers_;
    std::string streamAddress_ = kDefaultStreamAddress;
    std::unique_ptr<TAutoRegistry> streamStore_;  // after the address, which it keeps
    std::filesystem::path chosenFile_;  // the next recording's file; empty: a new one in the data folder
    std::filesystem::path shownFile_;
    TTrackTap::TFigures lastFigures_;
    std::chrono::steady_clock::time_point lastFiguresTime_{};
    std::unique_ptr<TVideoOptions> video_;  // after the core, so that it goes first
    std::unique_ptr<TX11StopKey> stopKey_;  // after the core: its thread writes into it
    std::string stopKeyProblem_;
    std::atomic<bool> stopKeyPressed_{false};
    // The last target window; kept after it closed (it cannot go inside its
    // own close event) until the next calibration or the program's end.
    std::unique_ptr<TTargetWindow> targets_;
    bool targetsOpen_ = false;
    // The calibration in force is not in the hive (its save failed and the
    // user chose not to save): the program's end asks again.
    bool calibrationUnsaved_ = false;
    bool controlAfterTargets_ = false;  // tick "&Ovládat myš" when the targets gave a calibration
    bool controlBeforeTargets_ = false;  // it was ticked when they began
    bool targetsGaveCalibration_ = false;
    bool offerCalibration_ = true;  // ticking with the built-in pairs asks first
    std::uint64_t coordinatesVersion_ = 0, serialVersion_ = 0, drawVersion_ = 0;
    bool closed_ = false;
    // Raised by other threads, handled by the refresh tick.
    std::atomic<bool> messagesPending_{false};
    std::atomic<bool> mediaEventPending_{false};
};

}  // namespace poloha::ui
