/*
 * Runs the selected method's steps once per frame and keeps those runs apart from the switching
 * and editing of methods. A frame passes the gate flags, takes the busy flag, and goes through the
 * steps in order; times, marks and error texts end up in the list models and the message queue. A
 * method switch first stops the runs, then rebuilds the rows, times, marks and pin pool, and only
 * then lets frames in again. Edits are bracketed by a TMethodChange object, which holds runs off
 * in the same way.
 */
#include "engine/Engine.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/Checked.h"
#include "engine/Clock.h"
#include "engine/MethodFile.h"
#include "engine/TextForms.h"

namespace poloha {

TEngine::TEngine() : Microseconds(&GetMicroseconds) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the current directory cannot be read, the path stays relative and is resolved at each
    // use.
    MethodFilePath = ec ? std::filesystem::path("Options.cfg") : cwd / "Options.cfg";
    RegisterStepCatalogue(StepDefs, &Detekce);
}

TEngine::~TEngine() {
    // The run under way must end first, because it works on the pool and the lists destroyed here.
    StopProcessingAndWait();
    Detekce.ClearPool();
}

void TEngine::SampleGrabber1Buffer(double /*sampleTime*/, const std::uint8_t* buffer, std::int32_t length) {
    if (!RunsAllowed()) return;
    // A frame that finds the flag taken, by a run or a reader, is dropped, not queued.
    if (busy_.test_and_set()) return;
    TBusyGuard guard{busy_};
    // Processing may have been cleared between the two tests; whoever cleared it
    // is waiting for Busy and must find no run under way.
    if (!RunsAllowed()) return;

    // Only the pointer is kept, so the caller's buffer must stay valid until this call returns.
    Detekce.FrameBuffer = buffer;
    Detekce.FrameBufferLength = length;

    const int selected = MethodList.Selected();
    if (selected < 0 || selected >= static_cast<int>(Methods.size())) return;
    CurrentMethod = selected;
    ++runSerial_;
    TMetoda& m = Methods[static_cast<std::size_t>(selected)];
    if (Observer == nullptr) {
        RunSteps(m);
    } else {
        Observer->BeginRun(buffer);
        // The destructor calls EndRun on leaving this block, so observers are told of the end
        // before RunEnded is called.
        struct TEnd {
            IStepObserver& observer;
            ~TEnd() { observer.EndRun(); }
        } end{*Observer};
        RunSteps(m);
    }
    try {
        RunEnded(m);
    } catch (const std::exception& e) {
        Messages.Post(e.what());
    }
}

void TObserverFanOut::Add(IStepObserver* observer) {
    if (count_ >= Capacity) throw ERangeError();
    observers_[count_++] = observer;
}

void TEngine::RunSteps(TMetoda& m) {
    const int count = static_cast<int>(m.Steps.size());
    // The method switch sized the times; a run never meets another size, but
    // a step list that does not match must not be read past its end.
    if (stepTimes_.size() != m.Steps.size()) stepTimes_.assign(m.Steps.size(), 0.0);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        try {
            const std::int64_t t0 = Microseconds();
            // Set before the body runs: the pin and property accessors find their step through
            // CurrentStep, and so does the failure report.
            CurrentStep = i;
            const TStep& step = m.Steps[static_cast<std::size_t>(i)];
            if (step.DefIndex < 0 || step.DefIndex >= static_cast<int>(StepDefs.size())) throw ERangeError();
            const TStepDef& def = *StepDefs[static_cast<std::size_t>(step.DefIndex)];
            if (def.Body == nullptr)
                throw EPolohaError("Tělo kroku " + def.Name + " není v tomto sestavení programu k dispozici.");
            if (Observer) Observer->BeforeStep(i);
            def.Body(*def.Context);
            if (Observer) Observer->AfterStep(i);
            const std::int64_t elapsed = CheckedSub(Microseconds(), t0);

            // Smoothed time: weight 1/6 on the newest measurement, kept at full
            // precision so that steps shorter than a millisecond show too.
            double& average = stepTimes_[static_cast<std::size_t>(i)];
            // The average starts from zero and climbs: with a steady 12 ms step the first run
            // gives 12 / 6 = 2 ms, the second (12 + 10) / 6 = 3.67 ms.
            average = (static_cast<double>(elapsed) / 1000.0 + 5.0 * average) / 6.0;
            WriteTime(i, average);
            total += average;
        } catch (const EPinError& e) {
            // A pin error's text already names the step, so it is posted unchanged; the handlers
            // below add the step's number and name.
            ReportStepFailure(i, e.what(), true);
            MarkSteps(i, count);
            return;
        } catch (const std::exception& e) {
            ReportStepFailure(i, e.what(), false);
            MarkSteps(i, count);
            return;
        } catch (...) {
            ReportStepFailure(i, "Neznámá chyba", false);
            MarkSteps(i, count);
            return;
        }
    }
    MarkSteps(-1, count);
    // The last row holds the total. A failed run returns earlier and leaves the previous total
    // standing.
    WriteTime(StepList.RowCount() - 1, total);
}

void TEngine::MarkSteps(int failed, int count) {
    // The list's lock is taken only for a mark that changes.
    if (stepMarks_.size() != static_cast<std::size_t>(count)) stepMarks_.assign(static_cast<std::size_t>(count), 0);
    // With step 2 of 4 failed, rows 0 and 1 are unmarked, row 2 is failed and row 3 not run;
    // failed = -1 clears them all.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t mark = failed < 0 || i < failed ? TListModel::MarkNone
                                  : i == failed         ? TListModel::MarkFailed
                                                        : TListModel::MarkNotRun;
        if (stepMarks_[static_cast<std::size_t>(i)] == mark) continue;
        stepMarks_[static_cast<std::size_t>(i)] = mark;
        StepList.SetMark(i, mark);
    }
}

// Rounding comes before the split, so a carry reaches the whole part: 1.996 ms becomes 200
// hundredths and shows as 2.00, not 1.100.
void TEngine::WriteTime(int row, double ms) {
    // Hundredths of a millisecond, rounded; the separator is the user's.
    const long long hundredths = std::llround(ms * 100.0);
    char whole[24], decimals[4];
    const int wholeLen = std::snprintf(whole, sizeof whole, "%lld", hundredths / 100);
    std::snprintf(decimals, sizeof decimals, "%02lld", hundredths % 100);
    StepList.EditCell(row, 2, [&](std::string& cell) {
        cell.assign(whole, static_cast<std::size_t>(wholeLen));
        cell += DecimalSeparator;
        cell.append(decimals, 2);
    });
}

double TEngine::StepTime(int i) const {
    return i >= 0 && i < static_cast<int>(stepTimes_.size()) ? stepTimes_[static_cast<std::size_t>(i)] : 0.0;
}

void TEngine::ReportStepFailure(int stepIndex, const char* what, bool verbatim) {
    if (verbatim) {
        Messages.Post(what);
        return;
    }
    std::string name = "?";
    try {
        // This throws when the definition index is out of range, which may be the very failure
        // being reported; the name then stays "?".
        name = CurrentDefOf(Detekce).Name;
    } catch (...) {
    }
    Messages.Post("Krok " + std::to_string(stepIndex) + " \"" + name + "\": " + what);
}

void TEngine::RerunMethod() {
    if (MethodList.Selected() < 0) return;
    // Passes the same gates as a real frame, so nothing is redrawn while processing is off or
    // another run is under way.
    SampleGrabber1Buffer(0.0, nullptr, 0);
}

void TEngine::PauseForRun() {
    // UI handlers can run inside any wait, so callers must read selections and methods again
    // afterwards.
    if (Host) Host->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TEngine::WaitWhileBusy() {
    while (busy_.test()) PauseForRun();
}

void TEngine::StopProcessingAndWait() {
    do {
        // Cleared before waiting so that no new run starts; the loop repeats if an event handled
        // during the wait set it again.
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
        StepList.AddRow({std::to_string(i), std::move(name), ZeroTime()});
    }
    // Must stay the last row, since RunSteps writes the total to RowCount() - 1.
    StepList.AddRow({"", "Celkem", ZeroTime()});
    StepList.EndUpdate();
    stepTimes_.assign(m.Steps.size(), 0.0);
    stepMarks_.assign(m.Steps.size(), TListModel::MarkNone);

    ChoosenMethod = selected;
    Detekce.ClearPool();
    Messages.Reset();
    runningChanged_.store(false);
    // Comes after the rebuilding, because a frame on another thread may start as soon as this is
    // set.
    Processing.store(true);
    if (OnMethodSwitch) OnMethodSwitch();
}

void TEngine::SelectMethod(int row) {
    MethodList.SetSelected(row);
    ListView2SelectItem();
}

void TEngine::FillMethodList() {
    // The selection is remembered by row, so after a deletion the same row may hold a different
    // method.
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
        // This clears Processing, hence the copy taken above and restored at the end.
        StopProcessingAndWait();
        StepList.Clear();
        stepTimes_.clear();
        Detekce.ClearPool();
        runningChanged_.store(false);
        Processing.store(processing);
    }
}

TMethodChange::TMethodChange(TEngine& engine) : engine_(engine) {
    // Only the outermost change records the state; a nested one would see Processing already
    // cleared.
    if (engine_.changeDepth_++ == 0) engine_.processingBeforeChange_ = engine_.Processing.load();
    try {
        engine_.StopProcessingAndWait();
    } catch (...) {
        // An error from the UI's events during the wait: no change is made.
        if (--engine_.changeDepth_ == 0 && !engine_.runningChanged_.load())
            engine_.Processing.store(engine_.processingBeforeChange_);
        // A throwing constructor gets no destructor call, so the depth is undone here.
        throw;
    }
}

TMethodChange::~TMethodChange() {
    if (--engine_.changeDepth_ == 0 && !engine_.runningChanged_.load())
        engine_.Processing.store(engine_.processingBeforeChange_);
}

void TMethodChange::TouchesRunning() {
    // Without a selected method there is nothing to protect. Once set, the flag keeps the
    // destructors from turning Processing back on until a method switch clears it.
    if (engine_.MethodList.Selected() >= 0) engine_.runningChanged_.store(true);
}

void TEngine::LoadMethods() {
    try {
        poloha::LoadMethods(MethodFilePath, StepDefs, Methods);
        MethodFileProtected = false;
    } catch (const TMethodFileError& e) {
        // With a backup made, the unreadable original is preserved and saving stays allowed; an
        // empty path blocks it.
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
