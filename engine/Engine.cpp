#include "engine/Engine.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/Checked.h"
#include "engine/Clock.h"
#include "engine/MethodFile.h"
#include "engine/TextForms.h"

namespace poloha {

TEngine::TEngine() : Milliseconds(&GetMilliseconds) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    MethodFilePath = ec ? std::filesystem::path("Options.cfg") : cwd / "Options.cfg";
    RegisterStepCatalogue(StepDefs, &Detekce);
}

TEngine::~TEngine() {
    StopProcessingAndWait();
    Detekce.ClearPool();
}

void TEngine::SampleGrabber1Buffer(double /*sampleTime*/, const std::uint8_t* buffer, std::int32_t length) {
    if (!RunsAllowed()) return;
    if (busy_.test_and_set()) return;
    TBusyGuard guard{busy_};
    // Processing may have been cleared between the two tests; whoever cleared it
    // is waiting for Busy and must find no run under way.
    if (!RunsAllowed()) return;

    Detekce.FrameBuffer = buffer;
    Detekce.FrameBufferLength = length;

    const int selected = MethodList.Selected();
    if (selected < 0 || selected >= static_cast<int>(Methods.size())) return;
    CurrentMethod = selected;
    if (Observer == nullptr) {
        RunSteps(Methods[static_cast<std::size_t>(selected)]);
        return;
    }
    Observer->BeginRun(buffer);
    struct TEnd {
        IStepObserver& observer;
        ~TEnd() { observer.EndRun(); }
    } end{*Observer};
    RunSteps(Methods[static_cast<std::size_t>(selected)]);
}

void TObserverFanOut::Add(IStepObserver* observer) {
    if (count_ >= Capacity) throw ERangeError();
    observers_[count_++] = observer;
}

void TEngine::RunSteps(TMetoda& m) {
    std::int64_t total = 0;
    const int count = static_cast<int>(m.Steps.size());
    for (int i = 0; i < count; ++i) {
        try {
            const std::int64_t t0 = Milliseconds();
            CurrentStep = i;
            const TStep& step = m.Steps[static_cast<std::size_t>(i)];
            if (step.DefIndex < 0 || step.DefIndex >= static_cast<int>(StepDefs.size())) throw ERangeError();
            const TStepDef& def = *StepDefs[static_cast<std::size_t>(step.DefIndex)];
            if (def.Body == nullptr)
                throw EPolohaError("Tělo kroku " + def.Name + " není v tomto sestavení programu k dispozici.");
            if (Observer) Observer->BeforeStep(i);
            def.Body(*def.Context);
            if (Observer) Observer->AfterStep(i);
            const std::int64_t elapsed = CheckedSub(Milliseconds(), t0);

            // Smoothed time: weight 1/6 on the newest measurement, whole milliseconds.
            std::int64_t average = 0;
            StepList.EditCell(i, 2, [&](std::string& cell) {
                const std::int64_t previous = StrToInt(cell);
                average = CheckedAdd(elapsed, CheckedMul<std::int64_t>(5, previous)) / 6;
                char buf[24];
                const int len = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(average));
                cell.assign(buf, static_cast<std::size_t>(len));
            });
            total = CheckedAdd(total, average);
        } catch (const EPinError& e) {
            ReportStepFailure(i, e.what(), true);
            return;
        } catch (const std::exception& e) {
            ReportStepFailure(i, e.what(), false);
            return;
        } catch (...) {
            ReportStepFailure(i, "Neznámá chyba", false);
            return;
        }
    }
    const int totalRow = StepList.RowCount() - 1;
    StepList.EditCell(totalRow, 2, [&](std::string& cell) {
        char buf[24];
        const int len = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(total));
        cell.assign(buf, static_cast<std::size_t>(len));
    });
}

void TEngine::ReportStepFailure(int stepIndex, const char* what, bool verbatim) {
    if (verbatim) {
        Messages.Post(what);
        return;
    }
    std::string name = "?";
    try {
        name = CurrentDefOf(Detekce).Name;
    } catch (...) {
    }
    Messages.Post("Krok " + std::to_string(stepIndex) + " \"" + name + "\": " + what);
}

void TEngine::RerunMethod() {
    if (MethodList.Selected() < 0) return;
    SampleGrabber1Buffer(0.0, nullptr, 0);
}

void TEngine::PauseForRun() {
    if (Host) Host->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TEngine::WaitWhileBusy() {
    while (busy_.test()) PauseForRun();
}

void TEngine::StopProcessingAndWait() {
    do {
        Processing.store(false);
        WaitWhileBusy();
    } while (Processing.load());
}

void TEngine::ListView2SelectItem() {
    int selected = MethodList.Selected();
    if (selected < 0 || selected >= static_cast<int>(Methods.size())) return;

    StopProcessingAndWait();
    // The wait let the UI thread work: take the selection and the method as
    // they are now.
    selected = MethodList.Selected();
    if (selected < 0 || selected >= static_cast<int>(Methods.size())) return;
    const TMetoda& m = Methods[static_cast<std::size_t>(selected)];

    StepList.BeginUpdate();
    StepList.Clear();
    for (std::size_t i = 0; i < m.Steps.size(); ++i) {
        const int def = m.Steps[i].DefIndex;
        std::string name = def >= 0 && def < static_cast<int>(StepDefs.size())
                               ? StepDefs[static_cast<std::size_t>(def)]->Name
                               : std::string("?");
        StepList.AddRow({std::to_string(i), std::move(name), "0"});
    }
    StepList.AddRow({"", "Celkem", "0"});
    StepList.EndUpdate();

    ChoosenMethod = selected;
    Detekce.ClearPool();
    Messages.Reset();
    runningChanged_.store(false);
    Processing.store(true);
    if (OnMethodSwitch) OnMethodSwitch();
}

void TEngine::SelectMethod(int row) {
    MethodList.SetSelected(row);
    ListView2SelectItem();
}

void TEngine::FillMethodList() {
    const int remembered = MethodList.Selected();
    MethodList.BeginUpdate();
    MethodList.Clear();
    for (const TMetoda& m : Methods) MethodList.AddRow({m.Name});
    MethodList.EndUpdate();
    const int count = static_cast<int>(Methods.size());
    if (remembered >= 0 && remembered < count) {
        SelectMethod(remembered);
    } else if (count > 0) {
        SelectMethod(0);
    } else if (StepList.RowCount() > 0 || runningChanged_.load()) {
        // The editor deleted every method: no step rows and no pool values
        // of a method that is gone.
        const bool processing = Processing.load();
        StopProcessingAndWait();
        StepList.Clear();
        Detekce.ClearPool();
        runningChanged_.store(false);
        Processing.store(processing);
    }
}

TMethodChange::TMethodChange(TEngine& engine) : engine_(engine) {
    if (engine_.changeDepth_++ == 0) engine_.processingBeforeChange_ = engine_.Processing.load();
    try {
        engine_.StopProcessingAndWait();
    } catch (...) {
        // An error from the UI's events during the wait: no change is made.
        if (--engine_.changeDepth_ == 0 && !engine_.runningChanged_.load())
            engine_.Processing.store(engine_.processingBeforeChange_);
        throw;
    }
}

TMethodChange::~TMethodChange() {
    if (--engine_.changeDepth_ == 0 && !engine_.runningChanged_.load())
        engine_.Processing.store(engine_.processingBeforeChange_);
}

void TMethodChange::TouchesRunning() {
    if (engine_.MethodList.Selected() >= 0) engine_.runningChanged_.store(true);
}

void TEngine::LoadMethods() {
    try {
        poloha::LoadMethods(MethodFilePath, StepDefs, Methods);
        MethodFileProtected = false;
    } catch (const TMethodFileError& e) {
        MethodFileProtected = e.BackupPath.empty();
        throw;
    } catch (const EInOutError&) {
        MethodFileProtected = true;
        throw;
    }
}

void TEngine::SaveMethods() {
    if (MethodFileProtected)
        throw EInOutError("Soubor " + MethodFilePath.string() +
                              " se nepodařilo přečíst, a proto nebude přepsán; metody nebyly uloženy.",
                          EACCES);
    poloha::SaveMethods(MethodFilePath, StepDefs, Methods);
}

}  // namespace poloha
