/*
 * Implements the pin list, which switches between two inline numbers and a heap block, and builds
 * fresh steps from a definition. capacity_ alone decides which union member is live, so Grow,
 * Release and Take must keep it in step with the storage.
 */
#include "engine/Method.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/Catalogue.h"

namespace poloha {

void TPinList::Grow(std::size_t atLeast) {
    if (atLeast <= capacity_) return;
    constexpr std::size_t Most = 0x7fffffff;
    if (atLeast > Most) throw std::length_error("too many pins in one step");
    // At least doubles, so repeated push_back stays cheap: a third pin takes the capacity from 2
    // to 4, a fifth to 8.
    const std::size_t capacity = std::min(Most, std::max<std::size_t>(atLeast, 2 * static_cast<std::size_t>(capacity_)));
    auto* heap = new std::int32_t[capacity];
    // The copy must precede Release and the store to heap_: inline_ and heap_ share the same
    // memory.
    std::memcpy(heap, data(), size_ * sizeof(std::int32_t));
    Release();
    heap_ = heap;
    capacity_ = static_cast<std::uint32_t>(capacity);
}

// Leaves size_ alone, so the caller must set up new contents before the list is read.
void TPinList::Release() noexcept {
    if (OnHeap()) delete[] heap_;
    capacity_ = Inline;
}

// This list must own no heap block on entry, or it would leak. A heap block changes owner, and
// other ends up empty and inline.
void TPinList::Take(TPinList& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.OnHeap())
        heap_ = other.heap_;
    else
        std::memcpy(inline_, other.inline_, sizeof inline_);
    other.size_ = 0;
    other.capacity_ = Inline;
}

void TPinList::assign(std::size_t count, std::int32_t pin) {
    // Emptied first so that Grow does not copy numbers about to be overwritten.
    size_ = 0;
    Grow(count);
    std::fill_n(data(), count, pin);
    size_ = static_cast<std::uint32_t>(count);
}

void TPinList::assign(const std::int32_t* first, const std::int32_t* last) {
    const auto count = static_cast<std::size_t>(last - first);
    size_ = 0;
    Grow(count);
    if (count > 0) std::memcpy(data(), first, count * sizeof(std::int32_t));
    size_ = static_cast<std::uint32_t>(count);
}

bool operator==(const TPinList& a, const TPinList& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool operator==(const TPinList& a, const std::vector<std::int32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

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
            // Value stays null for these types, while the slot still records its PinType.
            default: break;
        }
    }
    return step;
}

}  // namespace poloha
