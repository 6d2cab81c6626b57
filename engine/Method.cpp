#include "engine/Method.h"

namespace poloha {

void AppendPin(TPinArray& pins, std::int32_t number) { pins.Pins.push_back(number); }

}  // namespace poloha
