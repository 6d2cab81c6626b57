// The core object of the desktop program: the engine together with the state
// its pointer and display steps keep (the pair calibration, the mouse-control
// group, the preview and histogram surfaces). The desktop windows, the video
// source, the headless runner and the tests drive one of these; the engine
// itself knows this state only through the detection context's pointers.
#pragma once

#include "engine/Engine.h"
#include "pointer/MouseControl.h"
#include "pointer/UAproxim.h"
#include "steps/Display.h"

namespace poloha {

class TCore : public TEngine {
public:
    TCore();
    // No frame run may draw into the display state while it goes.
    ~TCore() override;

    TAproximace2D Aproximace;                   // the pair calibration, for the life of the context
    TMouseControl Mouse{Detekce, Aproximace, Ui};  // the mouse-control group and the pointer steps' state
    TDisplay Display;                           // the preview and histogram surfaces and the display buffer

protected:
    // The step selected in the step list is drawn into the shown preview.
    void RunEnded(TMetoda& method) override;
};

}  // namespace poloha
