// The engine of the main window: the catalogue, the methods, the detection
// context, the frame run and the method switch, free of any toolkit. The core
// object (app/Core.h) adds the state of the pointer and display steps; the
// desktop program owns one and shows its models, the headless runner and the
// tests drive it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Detekce.h"
#include "engine/ListModel.h"
#include "engine/Messages.h"
#include "engine/Method.h"
#include "engine/UiState.h"

namespace poloha {

// What the engine needs of the UI thread while it waits for a frame run.
class IEngineHost {
public:
    virtual ~IEngineHost() = default;
    // Processes the UI thread's pending events once; called between short sleeps.
    virtual void ProcessPendingEvents() = 0;
};

// Sees every step of every frame run (the track, the timings, the step an
// error report names). Called on the thread that runs the frame, while Busy
// is held.
class IStepObserver {
public:
    virtual ~IStepObserver() = default;
    // A frame run of the selected method begins; frame is the frame's buffer,
    // null for a re-run. EndRun follows however the run ends.
    virtual void BeginRun(const std::uint8_t* /*frame*/) {}
    virtual void EndRun() {}
    virtual void BeforeStep(int stepIndex) = 0;
    virtual void AfterStep(int stepIndex) = 0;
};

// The engine has one observer slot; this passes every call on to a few
// observers, in the order they were added. Fill it before frames run.
class TObserverFanOut final : public IStepObserver {
public:
    static constexpr int Capacity = 4;
    // Throws ERangeError when it is full.
    void Add(IStepObserver* observer);
    void BeginRun(const std::uint8_t* frame) override {
        for (int i = 0; i < count_; ++i) observers_[i]->BeginRun(frame);
    }
    void EndRun() override {
        for (int i = 0; i < count_; ++i) observers_[i]->EndRun();
    }
    void BeforeStep(int stepIndex) override {
        for (int i = 0; i < count_; ++i) observers_[i]->BeforeStep(stepIndex);
    }
    void AfterStep(int stepIndex) override {
        for (int i = 0; i < count_; ++i) observers_[i]->AfterStep(stepIndex);
    }

private:
    IStepObserver* observers_[Capacity] = {};
    int count_ = 0;
};

class TEngine {
public:
    TEngine();
    virtual ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    TStepDefs StepDefs;
    std::vector<TMetoda> Methods;
    TDetekce Detekce{this};

    std::atomic<bool> Processing{false};
    int CurrentMethod = 0;
    int CurrentStep = 0;
    int ChoosenMethod = 0;  // the remembered method, kept in the settings

    TListModel MethodList{{"Jméno"}};
    TListModel StepList{{"Pořadí", "Název", "Čas"}};
    TMessageQueue Messages;
    TUiState Ui;

    IEngineHost* Host = nullptr;
    IStepObserver* Observer = nullptr;
    std::function<void()> OnMethodSwitch;  // the properties window rebuilds itself

    // The microsecond clock of the step timing (tests put a fake one here).
    std::int64_t (*Microseconds)() = nullptr;
    // Written between the whole milliseconds and the two decimals of the
    // step times (the user's decimal separator); set before frames run.
    std::string DecimalSeparator = ".";
    // The smoothed time of step i of the running method in milliseconds, at
    // full precision (what the "Čas" cell shows rounded); 0 outside the steps.
    // Read it while no frame run executes.
    double StepTime(int i) const;
    // The "Čas" text of a step that has not run yet.
    std::string ZeroTime() const { return "0" + DecimalSeparator + "00"; }

    // "Options.cfg", resolved against the current directory once, at start-up,
    // so that a later change of directory does not move the file.
    std::filesystem::path MethodFilePath;
    // Set when the method file could not be read, or could not be read whole
    // and no backup of it could be made: saving over it then would lose the
    // user's methods, so SaveMethods refuses.
    bool MethodFileProtected = false;

    bool Busy() const { return busy_.test(); }

    // True from a change of the running method by the method editor (see
    // TMethodChange) until the next method switch: the step list and the pool
    // no longer match the method, so no frame run starts meanwhile, whoever
    // turns Processing on.
    bool RunningMethodChanged() const { return runningChanged_.load(); }

    // Quick reads of what the frame run writes (property values that steps
    // change themselves), on the UI thread, without waiting: f runs at once
    // when no frame run executes, and frame runs are kept out while it does
    // (one that arrives meanwhile is dropped, as if another run were under
    // way). When a run is under way, returns false without running f. A caller
    // that keeps failing passes insist: the frame runs that would start next
    // are then dropped until a reader has got in, so back-to-back runs cannot
    // starve it.
    template <class F>
    bool TryOutsideRun(F&& f, bool insist = false) {
        if (busy_.test_and_set()) {
            if (insist) readerInsists_.store(true);
            return false;
        }
        TBusyGuard guard{busy_};
        readerInsists_.store(false);
        f();
        return true;
    }
    // The same, waiting (with the UI thread processing its events, as the Busy
    // waits do) for the run under way; later runs are held off meanwhile, and
    // Processing is left as it is.
    template <class F>
    void OutsideRun(F&& f) {
        readersWaiting_.fetch_add(1);
        struct TDone {
            std::atomic<int>& waiting;
            ~TDone() { waiting.fetch_sub(1); }
        } done{readersWaiting_};
        while (busy_.test_and_set()) PauseForRun();
        TBusyGuard guard{busy_};
        readerInsists_.store(false);
        f();
    }

    // Counts the frame runs (re-runs too); what a step leaves for the
    // display (a pupil's outline) says which run it belongs to.
    std::uint64_t RunSerial() const { return runSerial_; }

    // The frame run; called by the video source once per frame.
    void SampleGrabber1Buffer(double sampleTime, const std::uint8_t* buffer, std::int32_t length);
    // One more frame run without a new frame, so that display steps redraw.
    void RerunMethod();
    // The method switch for the method list's selection.
    void ListView2SelectItem();
    // Selects a row of the method list, which switches the method.
    void SelectMethod(int row);
    void FillMethodList();

    // Clears Processing and waits until no frame run executes. Returns with
    // Processing clear, also when something that ran during the wait (a method
    // switch, a property written back) turned it on again.
    void StopProcessingAndWait();
    // Waits, letting the UI thread process its events, until Busy is clear.
    void WaitWhileBusy();

    // Reads and writes MethodFilePath; see MethodFile.h.
    void LoadMethods();
    void SaveMethods();

protected:
    // At the end of every frame run (also one a step failed), on its thread
    // and while it still counts as running: the core draws the step selected
    // in the step list into the preview.
    virtual void RunEnded(TMetoda& /*method*/) {}

private:
    friend class TMethodChange;

    // Clears Busy however the frame run (or a reader holding it) ends.
    struct TBusyGuard {
        std::atomic_flag& flag;
        ~TBusyGuard() { flag.clear(); }
    };

    // Whether a frame run may start now.
    bool RunsAllowed() const {
        return Processing.load() && !runningChanged_.load() && readersWaiting_.load() == 0 && !readerInsists_.load();
    }
    // One round of a Busy wait: the UI thread processes its events, then sleeps briefly.
    void PauseForRun();
    void RunSteps(TMetoda& m);
    // The "Čas" text of a time in milliseconds: two decimals.
    void WriteTime(int row, double ms);
    void ReportStepFailure(int stepIndex, const char* what, bool verbatim);

    // The smoothed step times of the running method, milliseconds, one per
    // step; sized by the method switch so that frame runs allocate nothing.
    std::vector<double> stepTimes_;
    // The marks the step list shows (failed, not run), as last written.
    std::vector<std::uint8_t> stepMarks_;
    std::uint64_t runSerial_ = 0;
    void MarkSteps(int failed, int count);
    std::atomic_flag busy_;
    std::atomic<bool> runningChanged_{false};
    std::atomic<int> readersWaiting_{0};
    std::atomic<bool> readerInsists_{false};
    int changeDepth_ = 0;              // nested TMethodChange objects (UI thread)
    bool processingBeforeChange_ = false;
};

// One change of the live methods by the method editor (a method added,
// deleted or renamed; a step inserted or removed; a pin number stored). While
// the object lives no frame run executes: it clears Processing and waits for
// Busy, as the method switch does. When it ends, the frame runs go on as
// before, unless the change touched the running method (the one selected in
// the method list): then they stay off until the next method switch has
// rebuilt the step list and the pool for it. UI thread only; may be nested.
class TMethodChange {
public:
    explicit TMethodChange(TEngine& engine);
    ~TMethodChange();
    TMethodChange(const TMethodChange&) = delete;
    TMethodChange& operator=(const TMethodChange&) = delete;

    // The change touches the running method: its steps or pins, or its
    // place (a method before it is deleted).
    void TouchesRunning();

private:
    TEngine& engine_;
};

}  // namespace poloha
