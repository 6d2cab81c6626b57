// What an error report says about the program besides the error itself: its
// version, the method and the step that ran, the video source and the frame
// size. The desktop program describes its state on the UI thread
// (TProgramState); the frame run notes every step it begins (TStepTracker),
// which any thread, even a crash handler, may read.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/UExceptions.h"
#include "engine/Engine.h"

namespace poloha {

// The program's state as the UI thread sees it.
struct TProgramState {
    std::string Method;              // the selected method's name; empty: none selected
    int MethodIndex = -1;            // its row in the method list
    std::vector<std::string> Steps;  // its steps' names, in order
    std::string Source;              // "Kamera: <device>" or "Soubor: <path>"
    int FrameWidth = 0, FrameHeight = 0;  // 0 x 0 until a video has started
    bool operator==(const TProgramState&) const = default;
};

// The step the frame run began last, and the method it belonged to (-1: none yet).
struct TLastStep {
    int Method = -1;
    int Step = -1;
};

// The engine's observer in the desktop program: notes method and step as a
// step begins (the frame run's thread, lock-free, no allocation).
class TStepTracker : public IStepObserver {
public:
    // Forgets the last step (one program per process at a time).
    explicit TStepTracker(const TEngine& engine);
    void BeforeStep(int stepIndex) override;
    void AfterStep(int) override {}

private:
    const TEngine& engine_;
};

// Any thread, async-signal-safe.
TLastStep LastStep();

// The value of the row "Krok": the step's order and name as the step list
// shows them, when the last step begun belongs to the state's method.
std::string StepRowValue(const TProgramState& state, TLastStep last);
inline constexpr const char* kNoStepYet = "žádný, metoda ještě nezpracovala snímek";

// The rows "Chyba" and "Druh chyby" of an error nobody expected: its text
// ("Nedostatek paměti" for a failed allocation, "Neznámá chyba" without one)
// and its type as the program's source names it.
struct TErrorText {
    std::string What;
    std::string Type;
};
TErrorText DescribeError(const std::exception_ptr& error);

// "Verze", "Metoda", "Krok", "Zdroj videa", "Velikost snímku".
std::vector<TRadekInfoVyjimky> StateRows(const TProgramState& state, TLastStep last);

}  // namespace poloha
