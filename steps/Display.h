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

class TDetekce;
class TStepDef;
class TStep;

// The outline of the pupil a step traced in a frame run, in frame pixels, so
// that the preview can draw the pupil as it was found and not only a cross.
// Points are kept as they come, every Stride-th one; when the store is full
// every second one goes and Stride doubles, so that any outline fits without
// an allocation per frame.
struct TPupilOutline {
    static constexpr int Capacity = 4096;
    std::unique_ptr<std::int32_t[]> Xs{new std::int32_t[Capacity]}, Ys{new std::int32_t[Capacity]};
    int Count = 0;
    int Stride = 1, Skipped = 0;
    int Step = -1;           // the step that traced it
    int PointPin = -1;       // the global pin of the point it surrounds
    std::uint64_t Run = 0;   // the frame run it belongs to

    void Begin(int step, int pointPin, std::uint64_t run) {
        Count = 0;
        Stride = 1;
        Skipped = 0;
        Step = step;
        PointPin = pointPin;
        Run = run;
    }
    void Add(std::int32_t x, std::int32_t y) {
        if (++Skipped < Stride) return;
        Skipped = 0;
        if (Count == Capacity) {
            for (int i = 0; i < Capacity / 2; ++i) {
                Xs[i] = Xs[2 * i];
                Ys[i] = Ys[2 * i];
            }
            Count = Capacity / 2;
            Stride *= 2;
        }
        Xs[Count] = x;
        Ys[Count] = y;
        ++Count;
    }
};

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

    // The pupil's outline of the current frame run, where a step traced one.
    TPupilOutline Outline;

    // Makes the display buffer fit a W x H frame (rebuilding it only when the
    // size differs from PreviewBitmap's). A width or height of 0 or less is an
    // empty 0 x 0 picture: the buffer holds the header alone.
    void PreparePreviewBuffer(std::int32_t width, std::int32_t height);
};

// For a step that traces the pupil's outline: the store to put its points in,
// begun for this frame run and the step's point output `pointOutput`; null
// when nobody would see it (no display state, or the preview hidden).
TPupilOutline* BeginPupilOutline(TDetekce& ctx, int pointOutput);

// What the step (number `index` of the running method) made in this frame
// run, into the preview: its first image output (a step without one leaves
// the picture as the method drew it), then the point it found (its first
// point output, else the point it was given) as a cross, with the pupil's
// outline where the step traced one. Runs at the end of the frame run.
void DrawStepInPreview(TDetekce& ctx, const TStep& step, const TStepDef& def, int index);

}  // namespace poloha
