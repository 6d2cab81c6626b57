// The main window's memory display runs every 100 ms for the whole session:
// its figures must cost the same with a small heap and with a large,
// fragmented one. The allocator's own statistics (mallinfo2) are the
// comparison: they walk every free block.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "platform/MemoryStatus.h"

namespace poloha {
namespace {

// range(0) blocks of 64 bytes, every other one freed again: a heap full of holes.
std::vector<std::unique_ptr<char[]>> FragmentedHeap(std::int64_t blocks) {
    std::vector<std::unique_ptr<char[]>> heap(static_cast<std::size_t>(blocks));
    for (auto& b : heap) b.reset(new char[64]);
    for (std::size_t i = 0; i < heap.size(); i += 2) heap[i].reset();
    return heap;
}

void BM_MemoryStatus(benchmark::State& state) {
    const auto heap = FragmentedHeap(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ReadMemoryStatus());
}
BENCHMARK(BM_MemoryStatus)->Arg(0)->Arg(2'000'000)->Unit(benchmark::kMicrosecond);

void BM_MemoryStatusMallinfo(benchmark::State& state) {
    const auto heap = FragmentedHeap(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(::mallinfo2());
}
BENCHMARK(BM_MemoryStatusMallinfo)->Arg(0)->Arg(2'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace poloha
