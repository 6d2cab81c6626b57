// A one-step method in a real engine, with helpers to put values into the pin
// pool, run the step through the frame run or call its body directly, and
// compare the fast path of a body with its reference path.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/Core.h"
#include "engine/StepBodies.h"
#include "steps/StepKernels.h"
#include "support/TestEngine.h"

namespace poloha::test {


// Runs the reference paths while alive.
struct TForceReference {
    explicit TForceReference(bool on = true) { ForceReferencePaths = on; }
    ~TForceReference() { ForceReferencePaths = false; }
};

// A copy of every pool value and property value, for restoring a state and
// for comparing two runs.
class TSnapshot {
public:
    static TSnapshot Take(TCore& engine) {
        TSnapshot s;
        for (const TPinValue& v : engine.Detekce.PinPool) s.pool_.push_back(Clone(v.Value.get()));
        for (const TPinValue& v : engine.Methods.at(0).Steps.at(0).PropValues) s.props_.push_back(Clone(v.Value.get()));
        return s;
    }
    // Values created after the snapshot are dropped, so a body creates them
    // anew, as in the run the snapshot preceded.
    void Restore(TCore& engine) const;
    // Empty when equal, else where the first difference lies.
    std::string Difference(const TSnapshot& other) const;

private:
    static std::unique_ptr<TValue> Clone(const TValue* v);
    static void CopyInto(const TValue& from, TValue& to);
    static std::string Differ(const TValue* a, const TValue* b);

    std::vector<std::unique_ptr<TValue>> pool_;
    std::vector<std::unique_ptr<TValue>> props_;
};

class StepTest : public ::testing::Test {
protected:
    // Builds a method of one step and selects it (the pool starts empty).
    TStep& Use(int def, std::vector<std::int32_t> inputs, std::vector<std::int32_t> outputs) {
        UseMethod(engine, {MakeStep(engine.StepDefs, def, std::move(inputs), std::move(outputs))});
        return engine.Methods.front().Steps.front();
    }
    TStep& Step() { return engine.Methods.front().Steps.front(); }
    template <class T>
    T& Prop(int i) {
        return test::Prop<T>(Step(), i);
    }

    // The pool value of a pin, created with class T when absent.
    template <class T>
    T& Pin(int pin) {
        auto& pool = engine.Detekce.PinPool;
        if (static_cast<int>(pool.size()) <= pin) pool.resize(static_cast<std::size_t>(pin) + 1);
        TPinValue& e = pool[static_cast<std::size_t>(pin)];
        if (!e.Value) {
            e.PinType = T::KindOf;
            e.Value = std::shared_ptr<TValue>(CreateValue(T::KindOf));
        }
        return ValueAs<T>(e.Value.get());
    }

    void SetFrameSize(int w, int h) {
        engine.Detekce.FrameWidth = w;
        engine.Detekce.FrameHeight = h;
    }

    // A frame through the real frame run; errors end up in the message queue.
    void Frame(const std::vector<std::uint8_t>& bytes) {
        engine.SampleGrabber1Buffer(0.0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    void Frame(const std::uint8_t* bytes, std::int32_t length) { engine.SampleGrabber1Buffer(0.0, bytes, length); }
    void Rerun() { engine.RerunMethod(); }
    std::vector<std::string> Messages() const { return MessageTexts(engine); }

    // The body of the selected step, called directly so that its error
    // reaches the test; the frame buffer fields are left as they are.
    void Call() {
        engine.CurrentMethod = 0;
        engine.CurrentStep = 0;
        const TStepDef& def = *engine.StepDefs.at(static_cast<std::size_t>(Step().DefIndex));
        def.Body(*def.Context);
    }
    // The error text of a direct call, or "" when the body succeeded.
    std::string CallAndCatch() {
        try {
            Call();
        } catch (const std::exception& e) {
            return std::string(typeid(e).name()) + ": " + e.what();
        }
        return "";
    }

    // Runs the body on its fast path (where the checks allow it), in both
    // vector widths where the processor has the wider one, and on its
    // reference path, each from the same state, and expects the same pins,
    // properties and error. Leaves the state of the first run.
    void ExpectFastEqualsReference(const std::string& label) {
        const TSnapshot before = TSnapshot::Take(engine);
        std::string referenceError;
        {
            TForceReference force;
            referenceError = CallAndCatch();
        }
        const TSnapshot reference = TSnapshot::Take(engine);
        std::optional<TSnapshot> first;
        for (const bool wide : {true, false}) {
            before.Restore(engine);
            steps::AllowWideVectors = wide;
            const std::string fastError = CallAndCatch();
            steps::AllowWideVectors = true;
            TSnapshot fast = TSnapshot::Take(engine);
            const std::string what = label + (wide ? "" : " (128-bit)");
            EXPECT_EQ(fastError, referenceError) << what;
            EXPECT_EQ(fast.Difference(reference), "") << what;
            if (!first) first.emplace(std::move(fast));
        }
        first->Restore(engine);
    }

    TCore engine;
};

// A fixed pattern over the whole buffer, so that pixels a step must leave
// alone can be told from pixels it wrote.
void FillPattern(TScanImage& image, std::uint8_t seed);

}  // namespace poloha::test
