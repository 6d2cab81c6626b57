#include "app/Core.h"

namespace poloha {

TCore::TCore() {
    Detekce.Aproximace = &Aproximace;
    Detekce.Mouse = &Mouse;
    Detekce.Display = &Display;
}

}  // namespace poloha
