// The program's memory figures for the main window's status bar, read from
// the kernel's account of the process (/proc/self/statm): one small read,
// whatever the size of the heap. The allocator's own statistics (mallinfo2)
// walk every free block of every arena and grow slow with a large heap.
#pragma once

#include <cstdint>

namespace poloha {

struct TMemoryStatus {
    // Bytes of private writable address space the program has reserved: its
    // heap, the allocator's mapped blocks and the thread stacks (VmData).
    std::uint64_t Reserved = 0;
    // Bytes of that kind that are really in memory: resident pages not
    // shared with files (RssAnon).
    std::uint64_t Used = 0;
};

// Zeros when the figures cannot be read.
TMemoryStatus ReadMemoryStatus();

}  // namespace poloha
