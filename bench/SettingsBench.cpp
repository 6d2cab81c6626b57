// The serial device lookup that the serial output may make on every frame:
// a cached answer behind one stat of the hive file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/UAutoRegistry.h"

namespace poloha {
namespace {

void BM_SerialDevicePath(benchmark::State& state) {
    char tmpl[] = "/tmp/poloha-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::filesystem::path hive = dir / "registry.hive";
    SerialDevicePath(1, hive);  // writes the defaults
    for (auto _ : state) benchmark::DoNotOptimize(SerialDevicePath(1, hive));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SerialDevicePath);

}  // namespace
}  // namespace poloha
