#include "engine/Detekce.h"

#include <algorithm>
#include <string>

#include "engine/Catalogue.h"
#include "engine/Engine.h"

namespace poloha {

void TDetekce::ClearPool() {
    // Index order, as the pool was filled; a value shared by several entries
    // goes with the last reference.
    for (TPinValue& entry : PinPool) entry.Value.reset();
    PinPool.clear();
    RetiredValues.clear();
}

TStep& CurrentStepOf(TDetekce& ctx) {
    TEngine& e = *ctx.Owner;
    return e.Methods.at(static_cast<std::size_t>(e.CurrentMethod)).Steps.at(static_cast<std::size_t>(e.CurrentStep));
}

const TStepDef& CurrentDefOf(TDetekce& ctx) {
    TEngine& e = *ctx.Owner;
    const TStep& s = CurrentStepOf(ctx);
    if (s.DefIndex < 0 || s.DefIndex >= static_cast<int>(e.StepDefs.size())) throw ERangeError();
    return *e.StepDefs[static_cast<std::size_t>(s.DefIndex)];
}

namespace {

// Pin numbers index a dense pool; a number from a damaged file must not make
// it grow by gigabytes.
constexpr std::int32_t kMaxPinNumber = 65535;

// A pin number outside the pool's range (a negative one typed in the method
// editor, a huge one from a damaged file) ends the step with a message that
// names the pin, so that the user can find and mend the wiring.
TPinValue& PoolEntry(TDetekce& ctx, std::int32_t n, bool input, int i) {
    if (n < 0 || n > kMaxPinNumber)
        throw ERangeError(std::string(input ? "vstup " : "výstup ") + std::to_string(i) + " je připojen na pin " +
                          std::to_string(n) + ", ale čísla pinů jsou 0 až " + std::to_string(kMaxPinNumber));
    if (static_cast<std::size_t>(n) >= ctx.PinPool.size()) ctx.PinPool.resize(static_cast<std::size_t>(n) + 1);
    return ctx.PinPool[static_cast<std::size_t>(n)];
}

TValue* GetLocalPin(TDetekce& ctx, int i, bool input) {
    const TStep& s = CurrentStepOf(ctx);
    const TStepDef& d = CurrentDefOf(ctx);
    const TPinArray& map = input ? s.Inputs : s.Outputs;
    if (i < 0 || i >= static_cast<int>(map.Pins.size()))
        throw EPinError(std::string(input ? "GetLocalInputPin" : "GetLocalOutputPin") + ": Tělo kroku " + d.Name +
                        " požaduje nedefinovaný parametr!");
    const std::vector<TPinType>& types = input ? d.InputTypes : d.OutputTypes;
    if (i >= static_cast<int>(types.size())) throw ERangeError();
    const std::int32_t n = map.Pins[static_cast<std::size_t>(i)];
    TPinValue& entry = PoolEntry(ctx, n, input, i);
    entry.PinType = types[static_cast<std::size_t>(i)];
    if (!entry.Value) {
        entry.Value = CreateValue(entry.PinType);
    } else if (entry.Value->Kind != entry.PinType) {
        // Another step of this method declared the same pin number with another type.
        throw EPinError(std::string(input ? "GetLocalInputPin" : "GetLocalOutputPin") + ": Tělo kroku " + d.Name +
                        " požaduje na pinu " + std::to_string(n) + " typ " + PinTypeName(entry.PinType) +
                        ", ale jiný krok metody jej používá jako " + PinTypeName(entry.Value->Kind) + "!");
    }
    return entry.Value.get();
}

}  // namespace

TValue* GetLocalInputPin(TDetekce& ctx, int i) { return GetLocalPin(ctx, i, true); }

TValue* GetLocalOutputPin(TDetekce& ctx, int i) { return GetLocalPin(ctx, i, false); }

void SetLocalOutputPin(TDetekce& ctx, int i, TValue* value) {
    const TStep& s = CurrentStepOf(ctx);
    const TStepDef& d = CurrentDefOf(ctx);
    if (i < 0 || i >= static_cast<int>(s.Outputs.Pins.size()))
        throw EPinError("SetLocalOutputPin: Tělo kroku " + d.Name + " požaduje nedefinovaný výstupní parametr!");
    TPinValue& entry = PoolEntry(ctx, s.Outputs.Pins[static_cast<std::size_t>(i)], false, i);
    if (entry.Value.get() == value) return;

    // Share the object if the pool already holds it, else the pool takes it over.
    std::shared_ptr<TValue> shared;
    for (const TPinValue& other : ctx.PinPool)
        if (other.Value.get() == value) shared = other.Value;
    if (!shared)
        for (const auto& retired : ctx.RetiredValues)
            if (retired.get() == value) shared = retired;
    if (!shared && value != nullptr) shared.reset(value);
    // The replaced object stays alive until the pool is cleared.
    if (entry.Value) ctx.RetiredValues.push_back(std::move(entry.Value));
    entry.Value = std::move(shared);
}

TValue* GetLocalProperty(TDetekce& ctx, int i) {
    TStep& s = CurrentStepOf(ctx);
    if (i < 0 || i >= static_cast<int>(s.PropValues.size())) throw ERangeError();
    return s.PropValues[static_cast<std::size_t>(i)].Value.get();
}

void ThrowWrongValue(TDetekce& ctx, const char* accessor, int i) {
    throw EPinError(std::string(accessor) + ": Tělo kroku " + CurrentDefOf(ctx).Name + " nedostalo hodnotu " +
                    std::to_string(i) + " očekávaného typu!");
}

void ThrowNoState(TDetekce& ctx) {
    throw EPolohaError("Tělo kroku " + CurrentDefOf(ctx).Name + " není v tomto sestavení programu k dispozici.");
}

}  // namespace poloha
