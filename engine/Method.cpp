#include "engine/Method.h"

#include "engine/Catalogue.h"

namespace poloha {

void AppendPin(TPinArray& pins, std::int32_t number) { pins.Pins.push_back(number); }

TStep NewStep(const TStepDef& def, std::int32_t defIndex) {
    TStep step;
    step.DefIndex = defIndex;
    step.Inputs.Pins.assign(def.InputTypes.size(), 0);
    step.Outputs.Pins.assign(def.OutputTypes.size(), 0);
    step.PropValues.reserve(def.Properties.size());
    for (const TPropertyType& prop : def.Properties) {
        TPinValue& slot = step.PropValues.emplace_back();
        slot.PinType = prop.PinType;
        switch (prop.PinType) {
            case TPinType::tpInteger:
            case TPinType::tpBoolean:
            case TPinType::tpReal:
            case TPinType::tpTColor: slot.Value = CreateValue(prop.PinType); break;
            default: break;
        }
    }
    return step;
}

}  // namespace poloha
