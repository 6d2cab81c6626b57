// Reading the method file as its lines grow: one method whose line holds n
// steps ("0,>10(n,)>1,;", 15 bytes or so each). The time per byte must stay
// flat from 10 thousand steps to a line of 20 MB (1.3 million steps).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/Core.h"
#include "engine/MethodFile.h"

namespace poloha {
namespace {

std::string OneLongLine(std::int64_t steps) {
    std::string line = "Dlouha:";
    for (std::int64_t i = 0; i < steps; ++i) line += "0,>10(" + std::to_string(i % 1000) + ",)>1,;";
    return line + "\r\n";
}

void BM_ReadMethodFileOneLongLine(benchmark::State& state) {
    static TCore engine;
    const std::string bytes = OneLongLine(state.range(0));
    for (auto _ : state) {
        std::vector<TMetoda> methods;
        ParseMethodFileText(bytes, engine.StepDefs, methods);
        benchmark::DoNotOptimize(methods.data());
        state.PauseTiming();  // freeing the methods is the program's end, not the read
        methods.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadMethodFileOneLongLine)
    ->Arg(10'000)
    ->Arg(160'000)
    ->Arg(1'300'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
}  // namespace poloha
