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

// Sees every step of every frame run (the headless runner's track and timings).
class IStepObserver {
public:
    virtual ~IStepObserver() = default;
    virtual void BeforeStep(int stepIndex) = 0;
    virtual void AfterStep(int stepIndex) = 0;
};

class TEngine {
public:
    TEngine();
    ~TEngine();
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

    // The millisecond clock of the step timing (tests put a fake one here).
    std::int64_t (*Milliseconds)() = nullptr;

    // "Options.cfg", resolved against the current directory once, at start-up,
    // so that a later change of directory does not move the file.
    std::filesystem::path MethodFilePath;
    // Set when the method file could not be read, or could not be read whole
    // and no backup of it could be made: saving over it then would lose the
    // user's methods, so SaveMethods refuses.
    bool MethodFileProtected = false;

    bool Busy() const { return busy_.test(); }

    // The frame run; called by the video source once per frame.
    void SampleGrabber1Buffer(double sampleTime, const std::uint8_t* buffer, std::int32_t length);
    // One more frame run without a new frame, so that display steps redraw.
    void RerunMethod();
    // The method switch for the method list's selection.
    void ListView2SelectItem();
    // Selects a row of the method list, which switches the method.
    void SelectMethod(int row);
    void FillMethodList();

    // Clears Processing and waits until no frame run executes.
    void StopProcessingAndWait();
    // Waits, letting the UI thread process its events, until Busy is clear.
    void WaitWhileBusy();

    // Reads and writes MethodFilePath; see MethodFile.h.
    void LoadMethods();
    void SaveMethods();

private:
    void RunSteps(TMetoda& m);
    void ReportStepFailure(int stepIndex, const char* what, bool verbatim);

    std::atomic_flag busy_;
};

}  // namespace poloha
