// One method of a method file on an engine of its own, as the headless
// runner has it, for the tools and tests that want its eye point frame by
// frame (the point app/Track.h's TEyeProbe reads).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/Core.h"
#include "app/Track.h"
#include "engine/Engine.h"

namespace poloha {

// Mouse control and serial output off, the preview hidden, the nine default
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
    void BeginRun(const std::uint8_t*) override {
        probe_.Begin(engine_.Methods[static_cast<std::size_t>(engine_.CurrentMethod)]);
    }
    void BeforeStep(int i) override { probe_.BeforeStep(i); }
    void AfterStep(int i) override { probe_.AfterStep(i); }

    TCore engine_;
    int index_;
    TEyeProbe probe_{engine_};
};

}  // namespace poloha
