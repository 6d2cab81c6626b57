// The detection context handed to every step body, the pin pool it holds, and
// the accessors through which a body reaches its pins and properties.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Method.h"
#include "engine/Values.h"

namespace poloha {

class TEngine;
class TStepDef;
class TAproximace2D;
class TMouseControl;
struct TDisplay;

class TDetekce {
public:
    explicit TDetekce(TEngine* owner) : Owner(owner) {}
    TDetekce(const TDetekce&) = delete;
    TDetekce& operator=(const TDetekce&) = delete;

    TEngine* const Owner;  // the core whose current method and step the accessors use

    TPoint LastEyePoint;                 // raw point of the last run of "Použít zjištěný bod 2"
    std::vector<TPinValue> PinPool;      // index = global pin number
    const std::uint8_t* FrameBuffer = nullptr;  // raw frame of this run; null during a re-run
    std::int32_t FrameBufferLength = 0;
    std::int32_t FrameWidth = 0;   // size of the video frames, set when the source starts
    std::int32_t FrameHeight = 0;

    // State that the pointer and display steps keep for the life of the
    // context. The core object (app/Core.h) owns it and fills these in; an
    // engine without it runs those steps as failing ones.
    TAproximace2D* Aproximace = nullptr;  // the pair calibration
    TMouseControl* Mouse = nullptr;       // averaging ring, range calibration, serial port
    TDisplay* Display = nullptr;          // preview and histogram surfaces, display buffer

    // Frees every pool value; the next run starts with a new, empty pool.
    void ClearPool();

    // Objects handed to the pool by SetLocalOutputPin that were then replaced;
    // kept until the pool is cleared, since a body may still hold them.
    std::vector<std::shared_ptr<TValue>> RetiredValues;
};

// The value of local input / output i of the current step, created on first use.
TValue* GetLocalInputPin(TDetekce& ctx, int i);
TValue* GetLocalOutputPin(TDetekce& ctx, int i);
// Makes the given object (one the pool already holds, or a new heap object
// that the pool then owns) the value of local output i.
void SetLocalOutputPin(TDetekce& ctx, int i, TValue* value);
// The value of property i of the current step (range error outside).
TValue* GetLocalProperty(TDetekce& ctx, int i);

// The current step and its definition.
TStep& CurrentStepOf(TDetekce& ctx);
const TStepDef& CurrentDefOf(TDetekce& ctx);

// The state a pointer or display step works on (ctx.Mouse, ctx.Display,
// ctx.Aproximace). An engine without it fails the step as one whose body is
// not in this build.
[[noreturn]] void ThrowNoState(TDetekce& ctx);
template <class T>
T& StateOf(TDetekce& ctx, T* state) {
    if (state == nullptr) ThrowNoState(ctx);
    return *state;
}

// Typed forms used by the step bodies: a missing value or one of another class
// ends the body with a pin error that names the step.
[[noreturn]] void ThrowWrongValue(TDetekce& ctx, const char* accessor, int i);

template <class T>
T& InputPin(TDetekce& ctx, int i) {
    TValue* v = GetLocalInputPin(ctx, i);
    if (v == nullptr || v->Kind != T::KindOf) ThrowWrongValue(ctx, "GetLocalInputPin", i);
    return static_cast<T&>(*v);
}

template <class T>
T& OutputPin(TDetekce& ctx, int i) {
    TValue* v = GetLocalOutputPin(ctx, i);
    if (v == nullptr || v->Kind != T::KindOf) ThrowWrongValue(ctx, "GetLocalOutputPin", i);
    return static_cast<T&>(*v);
}

template <class T>
T& Property(TDetekce& ctx, int i) {
    TValue* v = GetLocalProperty(ctx, i);
    if (v == nullptr || v->Kind != T::KindOf) ThrowWrongValue(ctx, "GetLocalProperty", i);
    return static_cast<T&>(*v);
}

}  // namespace poloha
