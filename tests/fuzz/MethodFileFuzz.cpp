// Fuzz target for the method-file reader. Any bytes must read without a crash
// or a stray exception; whatever was read must write out and read back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/Core.h"
#include "engine/MethodFile.h"

using namespace poloha;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TCore engine;
    std::vector<TMetoda> methods;
    try {
        ParseMethodFileText(std::string_view(reinterpret_cast<const char*>(data), size), engine.StepDefs, methods);
    } catch (const TMethodFileError&) {
    }
    const std::string once = MethodsToFileText(engine.StepDefs, methods);
    std::vector<TMetoda> again;
    ParseMethodFileText(once, engine.StepDefs, again);  // what we write must read back
    if (MethodsToFileText(engine.StepDefs, again) != once) std::abort();
    return 0;
}
