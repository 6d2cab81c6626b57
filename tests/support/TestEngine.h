// Shared test fixtures: methods built in code and synthetic eye frames.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/Core.h"
#include "engine/Values.h"

namespace poloha::test {

// A step of definition def with the given pin numbers and every property
// present with its zero value.
TStep MakeStep(const TStepDefs& defs, int def, std::vector<std::int32_t> inputs, std::vector<std::int32_t> outputs);

// Property value objects of a step, typed.
template <class T>
T& Prop(TStep& step, int i) {
    return ValueAs<T>(step.PropValues.at(static_cast<std::size_t>(i)).Value.get());
}

// Puts one method with the given steps into the engine, lists it and selects it.
TMetoda& UseMethod(TEngine& engine, std::vector<TStep> steps, const std::string& name = "Test");

// The texts the engine has reported, in the order they first came.
std::vector<std::string> MessageTexts(const TEngine& engine);

// The pool value of a global pin number (null when absent).
TValue* PoolValue(TEngine& engine, int pin);

// A grey-level eye: skin, sclera, a textured iris, a dark pupil disc of the
// given centre and radius (image coordinates: x column, y row of the buffer),
// a small glint at its upper right, and noise. The pupil is the set of pixels
// with (x - cx)^2 + (y - cy)^2 <= r^2.
struct TEyeSpec {
    int Width = 640;
    int Height = 480;
    double CenterX = 320;
    double CenterY = 240;
    double Radius = 30;
    int Pupil = 35;       // grey level of the pupil
    int Noise = 6;        // noise amplitude, +-
    bool Glint = true;
    bool DarkBorder = false;  // a vignette at the borders, darker than the pupil
    std::uint32_t Seed = 1;
};
void DrawEye(TScanImage& image, const TEyeSpec& eyeSpec);

// A raw 24-bit frame (blue, green, red; rows without padding, the buffer's
// first row is image row 0) whose three channels all carry the grey image.
std::vector<std::uint8_t> GreyToBgr(const TScanImage& image);

// The benchmarks' raw frame of a whole method: an eye of w x h with its pupil
// at (0.45 w, 0.55 h), radius h / 16.
std::vector<std::uint8_t> EyeFrameBgr(int w, int h);

// Deterministic pseudo-random numbers for fixtures.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 11);
    }
    int Uniform(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint32_t>(hi - lo + 1)); }

private:
    std::uint64_t state_;
};

// Fills columns 0..w-1 of rows 0..h-1 with random grey values.
void FillRandom(TScanImage& image, int w, int h, std::uint32_t seed);

}  // namespace poloha::test
