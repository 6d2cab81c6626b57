/*
 * Keeps track of the step that ran last and turns program state and errors into the texts of a
 * report. TStepTracker stores method and step together in one atomic number before a step runs,
 * and LastStep unpacks it without a lock, so a signal handler can call it too. StateRows builds
 * the labelled rows and leaves the step to StepRowValue, which accepts it only if the state
 * describes the same method.
 */
#include "app/ReportState.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "app/Version.h"

namespace poloha {

namespace {

// Method in the high half, step in the low one, so that a reader never sees
// the step of one method with another method.
std::atomic<std::uint64_t> gLastStep{~std::uint64_t{0}};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Both go through a 32-bit unsigned type first; otherwise the sign bits of a negative step would
// overwrite the method. Pack(2, -1) gives 0x00000002FFFFFFFF.
std::uint64_t Pack(int method, int step) {
    return (std::uint64_t{static_cast<std::uint32_t>(method)} << 32) | static_cast<std::uint32_t>(step);
}

}  // namespace

TStepTracker::TStepTracker(const TEngine& engine) : engine_(engine) {
    // Forgets any step noted under an earlier tracker.
    gLastStep.store(Pack(-1, -1), std::memory_order_relaxed);
}

void TStepTracker::BeforeStep(int stepIndex) {
    // CurrentMethod was set by this same frame run.
    gLastStep.store(Pack(engine_.CurrentMethod, stepIndex), std::memory_order_relaxed);
}

TLastStep LastStep() {
    const std::uint64_t v = gLastStep.load(std::memory_order_relaxed);
    return {static_cast<int>(static_cast<std::uint32_t>(v >> 32)), static_cast<int>(static_cast<std::uint32_t>(v))};
}

std::string StepRowValue(const TProgramState& state, TLastStep last) {
    if (last.Step < 0 || last.Method < 0 || last.Method != state.MethodIndex) return kNoStepYet;
    std::string value = std::to_string(last.Step);
    // A step beyond the known names is given by its number alone.
    if (last.Step < static_cast<int>(state.Steps.size()))
        value += " \"" + state.Steps[static_cast<std::size_t>(last.Step)] + "\"";
    return value;
}

// The pointer must not be null, as rethrow_exception requires one that holds an exception.
TErrorText DescribeError(const std::exception_ptr& error) {
    TErrorText text;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        try {
            // Thrown again to sort it by type, with bad_alloc ahead of its base class. The outer
            // handler stays active, so the exception is still current when its type is read below.
            throw;
        } catch (const std::bad_alloc&) {
            text.What = "Nedostatek paměti";
        } catch (const std::exception& e) {
            text.What = e.what();
        } catch (...) {
            text.What = "Neznámá chyba";
        }
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type != nullptr) {
            int status = 0;
            // The demangled name is allocated with malloc, hence free as the deleter. If
            // demangling fails, the raw type name is used.
            std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                            &std::free);
            text.Type = status == 0 && name ? name.get() : type->name();
        }
    }
    return text;
}

std::vector<TRadekInfoVyjimky> StateRows(const TProgramState& state, TLastStep last) {
    std::vector<TRadekInfoVyjimky> rows;
    rows.push_back({"Verze", ProgramVersion()});
    rows.push_back({"Metoda", state.Method.empty() ? std::string("žádná") : state.Method});
    rows.push_back({"Krok", StepRowValue(state, last)});
    rows.push_back({"Zdroj videa", state.Source});
    rows.push_back({"Velikost snímku", state.FrameWidth > 0 && state.FrameHeight > 0
                                           ? std::to_string(state.FrameWidth) + " x " + std::to_string(state.FrameHeight)
                                           : std::string("neznámá, video ještě neběželo")});
    return rows;
}

}  // namespace poloha
