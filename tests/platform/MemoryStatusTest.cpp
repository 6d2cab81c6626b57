// The memory figures of the main window's status bar follow what the program
// holds: 64 MB taken and touched show in both.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/MemoryStatus.h"

namespace poloha {
namespace {

TEST(MemoryStatus, FiguresFollowWhatTheProgramHolds) {
    constexpr std::uint64_t kBlock = 64u << 20;
    const TMemoryStatus before = ReadMemoryStatus();
    ASSERT_GT(before.Used, 0u);
    EXPECT_GE(before.Reserved, before.Used / 2);
    auto block = std::make_unique<char[]>(kBlock);
    std::memset(block.get(), 1, kBlock);  // in memory, not just reserved
    const TMemoryStatus held = ReadMemoryStatus();
    EXPECT_GE(held.Reserved, before.Reserved + kBlock - (1u << 20));
    EXPECT_GE(held.Used, before.Used + kBlock - (1u << 20));
}

}  // namespace
}  // namespace poloha
