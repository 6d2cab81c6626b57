// The eye point of one frame run as the headless tools report it: the point
// the method's first pointer step receives as that step starts, and the
// screen point "Použít zjištěný bod 2" maps it to; without a pointer step, the
// last point any step wrote. Read from the pin pool between the steps, on the
// thread that runs the frame.
#pragma once

#include <optional>

#include "engine/Engine.h"

namespace poloha {

class TEyeProbe {
public:
    TEyeProbe(const TEngine& engine, const TMetoda& method);

    int PointerStep() const { return pointerStep_; }

    // A frame run starts: nothing seen yet.
    void Begin();
    // Around step i of the frame run (the engine's observer calls).
    void BeforeStep(int i);
    void AfterStep(int i);

    const std::optional<TPoint>& Eye() const { return eye_; }
    const std::optional<TPoint>& Screen() const { return screen_; }

private:
    std::optional<TPoint> InputPoint(int i) const;
    std::optional<TPoint> Pin(std::int32_t pin) const;

    const TEngine& engine_;
    const TMetoda& method_;
    int pointerStep_ = -1;
    bool mapped_ = false;  // the pointer step is "Použít zjištěný bod 2"
    std::optional<TPoint> eye_, screen_;
};

}  // namespace poloha
