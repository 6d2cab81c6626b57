// The eye point of one frame run as the headless tools report it: the point
// the method's first pointer step receives as that step starts, and the
// screen point "Použít zjištěný bod 2" maps it to; without a pointer step, the
// last point any step wrote. Read from the pin pool between the steps, on the
// thread that runs the frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Core.h"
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

// One method of a method file on an engine of its own, as the runner has it:
// mouse control and serial output off, the preview hidden, the nine default
// calibration pairs fitted; every frame goes through the real frame run.
class TProbedMethod : private IStepObserver {
public:
    // Reads the method file's text (throws TMethodFileError) and picks method `index`.
    TProbedMethod(const std::string& fileText, int index);
    ~TProbedMethod() override;

    const std::string& Name() const;

    // A new video of that frame size: the method is chosen afresh, its pins empty.
    void StartVideo(int width, int height);
    // One frame as the video graph delivers it (24-bit BGR, image row 0
    // first); returns the eye point.
    std::optional<TPoint> Frame(const std::uint8_t* bgr, std::int32_t length);

    // The failures the frame runs reported, each with its count.
    std::vector<std::string> Messages() const;

private:
    void BeforeStep(int i) override { probe_->BeforeStep(i); }
    void AfterStep(int i) override { probe_->AfterStep(i); }

    TCore engine_;
    int index_;
    std::unique_ptr<TEyeProbe> probe_;
};

}  // namespace poloha
