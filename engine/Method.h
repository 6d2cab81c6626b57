// Methods, their steps and the pin maps that wire the steps together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Values.h"

namespace poloha {

class TStepDef;

// Global pin numbers of a step's inputs or outputs; position = local index.
class TPinArray {
public:
    std::vector<std::int32_t> Pins;
};

// Grows Pins by one and stores the number last.
void AppendPin(TPinArray& pins, std::int32_t number);

// One slot of the pin pool or of a step's property values. The value may be
// shared: a step can hand an object it holds to another pin.
struct TPinValue {
    TPinType PinType = TPinType::tpInteger;
    std::shared_ptr<TValue> Value;
};

class TStep {
public:
    std::int32_t DefIndex = 0;
    TPinArray Inputs;
    TPinArray Outputs;
    std::vector<TPinValue> PropValues;
};

class TMetoda {
public:
    std::string Name;
    std::vector<TStep> Steps;
};

// A new step of definition defIndex as the method editor inserts it: every
// input and output on global pin 0, every property with a new zero value
// (0, false, 0.0, black); a property of another type gets no value object.
TStep NewStep(const TStepDef& def, std::int32_t defIndex);

}  // namespace poloha
