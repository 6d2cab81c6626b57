/*
 * Connects the engine's detection context to the calibration, mouse control and display owned
 * here, and draws the selected step into the preview after a run.
 */
#include "app/Core.h"

namespace poloha {

TCore::TCore() {
    Detekce.Aproximace = &Aproximace;
    Detekce.Mouse = &Mouse;
    Detekce.Display = &Display;
}

// Aproximace, Mouse and Display are destroyed before the base destructor runs, so processing has
// to stop here.
TCore::~TCore() { StopProcessingAndWait(); }

void TCore::RunEnded(TMetoda& method) {
    const int row = StepList.Selected();
    if (row < 0 || row >= static_cast<int>(method.Steps.size()) || !Ui.ShowPreview.load()) return;
    const TStep& step = method.Steps[static_cast<std::size_t>(row)];
    if (step.DefIndex < 0 || step.DefIndex >= static_cast<int>(StepDefs.size())) return;
    DrawStepInPreview(Detekce, step, *StepDefs[static_cast<std::size_t>(step.DefIndex)], row);
}

}  // namespace poloha
