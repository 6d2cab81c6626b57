// A one-step method around a locator, run through the real frame run.
// Pins: 1 input image, 2 input point, 3 output image, 4 output point; the
// four values are made here, so that tests can fill them before a run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Core.h"
#include "engine/StepBodies.h"
#include "support/TestEngine.h"

namespace poloha::test {


class TLocatorRun {
public:
    TLocatorRun() {
        engine.Detekce.FrameWidth = 640;
        engine.Detekce.FrameHeight = 480;
    }

    // A method of this one step; inPlace wires output image 0 to the input pin.
    TStep& Use(int def, bool inPlace = false) {
        const std::size_t inputs = engine.StepDefs[static_cast<std::size_t>(def)]->InputTypes.size();
        std::vector<std::int32_t> in = inputs == 2 ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{1};
        UseMethod(engine, {MakeStep(engine.StepDefs, def, in, {inPlace ? 1 : 3, 4})});
        auto& pool = engine.Detekce.PinPool;
        pool.resize(5);
        pool[1] = TPinValue{TPinType::tpTScanImage, input};
        pool[2] = TPinValue{TPinType::tpTPoint, estimate};
        pool[3] = TPinValue{TPinType::tpTScanImage, output};
        pool[4] = TPinValue{TPinType::tpTPoint, point};
        return engine.Methods.front().Steps.front();
    }
    TStep& Step() { return engine.Methods.front().Steps.front(); }
    void SetInt(int property, std::int32_t v) { Prop<TIntegerType>(Step(), property).Value = v; }
    void SetBool(int property, bool v) { Prop<TBooleanType>(Step(), property).Value = v ? 1 : 0; }

    // One frame run; returns the texts it reported (empty when it went well).
    std::vector<std::string> Run(bool referencePaths = false) {
        engine.Messages.Reset();
        ForceReferencePaths = referencePaths;
        engine.SampleGrabber1Buffer(0.0, nullptr, 0);
        ForceReferencePaths = false;
        return MessageTexts(engine);
    }

    TCore engine;
    std::shared_ptr<TScanImage> input = std::make_shared<TScanImage>();
    std::shared_ptr<TPointType> estimate = std::make_shared<TPointType>();
    std::shared_ptr<TScanImage> output = std::make_shared<TScanImage>();
    std::shared_ptr<TPointType> point = std::make_shared<TPointType>();
};

// The frame run's text for a step failure of the method's only step.
inline std::string StepFailure(const std::string& stepName, const std::string& what) {
    return "Krok 0 \"" + stepName + "\": " + what;
}

// Sets the size and fills as much of it as the buffer holds.
inline void Fill(TScanImage& image, int w, int h, std::uint8_t v) {
    image.SetSize(w, h);
    const int rows = std::min(h, TScanImage::MaxHeight), cols = std::min(w, TScanImage::MaxWidth);
    for (int y = 0; y < rows; ++y)
        if (cols > 0) std::memset(image.Pixels[y], v, static_cast<std::size_t>(cols));
}

// The whole buffer with random bytes (what earlier frames left behind).
inline void Scramble(TScanImage& image, std::uint32_t seed) {
    FillRandom(image, TScanImage::MaxWidth, TScanImage::MaxHeight, seed);
}

inline bool SameBuffer(const TScanImage& a, const TScanImage& b) {
    return a.Width == b.Width && a.Height == b.Height && std::memcmp(a.Pixels, b.Pixels, sizeof a.Pixels) == 0;
}

// The first differing pixel, for failure messages.
inline std::string FirstDifference(const TScanImage& a, const TScanImage& b) {
    if (a.Width != b.Width || a.Height != b.Height)
        return "size " + std::to_string(a.Width) + "x" + std::to_string(a.Height) + " vs " + std::to_string(b.Width) +
               "x" + std::to_string(b.Height);
    for (int y = 0; y < TScanImage::MaxHeight; ++y)
        for (int x = 0; x < TScanImage::MaxWidth; ++x)
            if (a.Pixels[y][x] != b.Pixels[y][x])
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                       std::to_string(a.Pixels[y][x]) + " vs " + std::to_string(b.Pixels[y][x]);
    return "none";
}

}  // namespace poloha::test
