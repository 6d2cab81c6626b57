// What the display steps draw into: the preview's and the histogram's
// drawing surfaces and the display buffer of fast drawing. The engine owns one
// TDisplay; the step bodies ("Zobraz snímek", "Zobrazení kříže",
// "Histogram") are declared in engine/StepBodies.h and reach it through the
// detection context's owner.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Canvas.h"

namespace poloha {

// The off-screen bitmap whose size is the size the display buffer was built
// for (the frame drawn last in fast drawing); 32 bits per pixel.
struct TPreviewBitmap {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint32_t HeaderSize() const { return TBitmapInfoHeader::Size; }
    std::uint32_t ImageSize() const {
        return 4u * static_cast<std::uint32_t>(Width) * static_cast<std::uint32_t>(Height);
    }
};

struct TDisplay {
    // Outer sizes of the two windows when they are created.
    static constexpr int PreviewOuterWidth = 221, PreviewOuterHeight = 165;
    static constexpr int HistogramOuterWidth = 352, HistogramOuterHeight = 149;

    // The preview window "Náhled" and the histogram window "Histogram"; the
    // background is the windows' face colour.
    TCanvas PreviewCanvas{PreviewOuterWidth, PreviewOuterHeight, SysColor(15)};
    TCanvas HistogramCanvas{HistogramOuterWidth, HistogramOuterHeight, SysColor(15)};

    // The display buffer: a bitmap information header of PreviewHeaderSize
    // bytes followed by PreviewImageSize bytes of pixels (rows bottom-up, each
    // pixel blue, green, red, 0). Absent until the first fast drawing, rebuilt
    // only when the frame size changes. Only the frame run uses it, under the
    // preview's lock.
    std::uint8_t* PreviewBits = nullptr;    // PreviewBuffer + PreviewHeaderSize
    std::uint8_t* PreviewBuffer = nullptr;  // inside PreviewStorage
    std::uint32_t PreviewHeaderSize = 0;
    std::uint32_t PreviewImageSize = 0;
    TPreviewBitmap PreviewBitmap;
    // Owns the display buffer, placed so that the pixels begin on a cache
    // line: rows of whole 16-byte blocks are then filled and read without
    // accesses that straddle two lines.
    struct alignas(64) TCacheLine {
        std::uint8_t Bytes[64];
    };
    std::unique_ptr<TCacheLine[]> PreviewStorage;

    // Source columns of the pixel-by-pixel drawing, one per visible client
    // column; kept here so that drawing allocates nothing.
    std::array<std::int32_t, TCanvas::MaxSide> ColumnMap{};

    // Working table of "Histogram": counts of neighbouring pixel pairs,
    // 256 x 256, zero between runs.
    std::unique_ptr<std::uint32_t[]> PairCounts{new std::uint32_t[256 * 256]()};

    // What "Histogram" drew last, so that a bar nobody has drawn over since
    // is only corrected where its height changed: per level the bar height
    // and whether the column is known, the window height the bars were drawn
    // for, and the surface's version after the last bar.
    struct TBarMemory {
        std::array<std::int32_t, 256> Height{};
        std::array<bool, 256> Known{};
        int WindowHeight = -1;
        std::uint64_t Version = 0;
    } Bars;

    // Makes the display buffer fit a W x H frame (rebuilding it only when the
    // size differs from PreviewBitmap's). A width or height of 0 or less is an
    // empty 0 x 0 picture: the buffer holds the header alone.
    void PreparePreviewBuffer(std::int32_t width, std::int32_t height);
};

}  // namespace poloha
