// The drawing surface of a window: a 32-bit pixel buffer of the window's
// client area with its own lock, pen, lines, pixels, rectangle fill and the
// stretched transfer of a device-independent bitmap. Display steps draw into
// it from the frame run's thread; the window's paint copies it to the screen
// on the UI thread under the same lock.
//
// Pixels are 32-bit words 0xFFRRGGBB, row-major, top row first, one row of
// Width() words per line with no padding: in memory (little-endian) the bytes
// blue, green, red, 255 - exactly QImage::Format_RGB32, so a window can wrap
// the buffer without converting it. Colours in this interface (TRgb) are
// 0x00RRGGBB; the top byte is set on store and cleared on read.
//
// Sizes: the window's *outer size* (frame and title bar included) is what
// the display steps' arithmetic uses; the canvas holds the client area, which
// is the outer size less FrameExtraWidth x FrameExtraHeight pixels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace poloha {

using TRgb = std::uint32_t;  // 0x00RRGGBB

constexpr TRgb RgbBlack = 0x000000;
constexpr TRgb RgbWhite = 0xFFFFFF;

// The toolkit's colour value (0x00BBGGRR; 0xFF000000 + index for the system
// colours; clNone, clDefault) as an RGB colour. clNone has no colour: nothing
// is drawn with it. clDefault is the default pen colour, black. A system
// colour index outside 0..30 gives black, as the system does; for any other
// top byte only the low 24 bits count.
std::optional<TRgb> ColorToRgb(std::uint32_t color);

// The conventional default value of a system colour (index 0..30, the index
// in the low byte of 0xFF0000nn); black outside.
TRgb SysColor(int index);

// Why the last transfer copied no scan line.
enum class TCanvasError : std::uint8_t {
    None = 0,
    BadHeader,         // not a 40-byte bitmap information header, or a negative or huge width/height
    Unsupported,       // planes, bits per pixel or compression other than 1, 32, none
    EmptySource,       // the bitmap has width or height 0
    ShortData,         // fewer pixel bytes than the header announces
    EmptyDestination,  // the destination rectangle has no width or no height
};

// The text the user is shown for an error code (UTF-8, static storage).
const char* CanvasErrorText(TCanvasError error);

// The 40-byte device-independent bitmap information header, in the byte
// order and layout it has in memory (little-endian, no padding).
struct TBitmapInfoHeader {
    static constexpr std::uint32_t Size = 40;
    std::uint32_t biSize = Size;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // positive: the first stored row is the bottom row
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 32;
    std::uint32_t biCompression = 0;  // BI_RGB
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;

    void WriteTo(std::uint8_t* bytes) const;
    static TBitmapInfoHeader ReadFrom(const std::uint8_t* bytes);
};
static_assert(sizeof(TBitmapInfoHeader) == TBitmapInfoHeader::Size);

class TCanvas {
public:
    static constexpr int FrameExtraWidth = 10;
    static constexpr int FrameExtraHeight = 20;
    // Largest client width and height; larger requests are cut to it.
    static constexpr int MaxSide = 8192;
    // Returned by GetPixel outside the client area.
    static constexpr std::uint32_t NoPixel = 0xFFFFFFFF;

    // Outer size in pixels; the client area is filled with the background.
    TCanvas(int outerWidth, int outerHeight, TRgb background);
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    class TLocked;
    // The lock, held until the returned object goes away; every drawing and
    // every read of the pixels or the size goes through it.
    [[nodiscard]] TLocked Lock();
    [[nodiscard]] std::optional<TLocked> TryLock();

    // Takes the lock for the resize; for callers that do not hold it (the
    // video source when it learns the frame size, the window when the user
    // resizes it).
    void SetOuterSize(int outerWidth, int outerHeight);

    // Counts the locked sessions that changed pixels or the size, so that a
    // window can tell when to repaint.
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

private:
    void Resize(int outerWidth, int outerHeight);
    void DrawLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);
    void Fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, TRgb color);

    std::mutex mutex_;
    std::atomic<std::uint64_t> version_{0};

    // Everything below is guarded by mutex_.
    int outerWidth_ = 0, outerHeight_ = 0;
    int width_ = 0, height_ = 0;  // client area
    std::vector<std::uint32_t> pixels_;
    TRgb background_;
    std::optional<TRgb> pen_ = RgbBlack;
    int penX_ = 0, penY_ = 0;
    TCanvasError lastError_ = TCanvasError::None;
    bool dirty_ = false;
    // Working tables of the stretch, sized with the client width so that a
    // transfer allocates nothing.
    std::vector<std::int32_t> columnMap_;
    struct TRun {
        std::int32_t Dest, Source, Length;
    };
    std::vector<TRun> runs_;
    // What the tables above were built for (source width, destination x and
    // width, visible columns); a transfer of the same shape reuses them.
    struct TMapShape {
        std::int64_t SourceWidth = -1, DestX = 0, DestWidth = 0, X0 = 0, X1 = 0;
        bool operator==(const TMapShape&) const = default;
    };
    TMapShape mapShape_;
    int runCount_ = 0;
};

// Drawing access while the canvas is locked. Coordinates are client pixels,
// (0, 0) at the top left; any int is accepted and clipped at the edges.
class TCanvas::TLocked {
public:
    TLocked(TLocked&&) noexcept = default;
    TLocked& operator=(TLocked&&) = delete;
    ~TLocked();

    int OuterWidth() const { return c_->outerWidth_; }
    int OuterHeight() const { return c_->outerHeight_; }
    int Width() const { return c_->width_; }    // client width
    int Height() const { return c_->height_; }  // client height

    // Outer size, cut to 0..MaxSide + frame; the kept part of the picture
    // stays, new parts take the background.
    void SetOuterSize(int outerWidth, int outerHeight) { c_->Resize(outerWidth, outerHeight); }
    void SetClientSize(int width, int height);

    void SetPenColor(TRgb color) { c_->pen_ = color & 0xFFFFFF; }
    void SetPenNone() { c_->pen_.reset(); }  // lines move the pen but draw nothing
    std::optional<TRgb> PenColor() const { return c_->pen_; }
    void MoveTo(int x, int y) {
        c_->penX_ = x;
        c_->penY_ = y;
    }
    // A one-pixel line from the pen position to (x, y), the end point itself
    // not drawn; the pen moves to (x, y).
    void LineTo(int x, int y);
    int PenX() const { return c_->penX_; }
    int PenY() const { return c_->penY_; }

    void SetPixel(int x, int y, TRgb color);
    // The colour at (x, y), or NoPixel outside the client area.
    std::uint32_t GetPixel(int x, int y) const;
    // Fills columns left..right-1 of rows top..bottom-1.
    void FillRect(int left, int top, int right, int bottom, TRgb color);

    // Stretches a whole device-independent bitmap (a 40-byte header, 32 bits
    // per pixel, no compression; bottom-up for a positive height, top-down
    // for a negative one) into the destination rectangle, nearest neighbour.
    // Returns the number of scan lines of the bitmap, or 0 when nothing could
    // be copied; LastError then says why. Parts outside the client area are
    // clipped; a destination entirely outside still counts as success.
    int StretchDIBits(int destX, int destY, int destWidth, int destHeight, std::span<const std::uint8_t> header,
                      std::span<const std::uint8_t> bits);
    TCanvasError LastError() const { return c_->lastError_; }
    const char* LastErrorText() const { return CanvasErrorText(c_->lastError_); }

    // The version the surface will have when this session ends: equal to
    // the one seen at the start of the next session unless someone else
    // changed the surface in between.
    std::uint64_t Version() const { return c_->version_.load(std::memory_order_relaxed) + (c_->dirty_ ? 1 : 0); }

    // Raw pixel rows (0xFFRRGGBB words) for the window's paint and for
    // drawings that checked their bounds up front.
    const std::uint32_t* Bits() const { return c_->pixels_.data(); }
    std::uint32_t* Row(int y) {
        c_->dirty_ = true;
        return c_->pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(c_->width_);
    }

private:
    friend class TCanvas;
    TLocked(TCanvas* canvas, std::unique_lock<std::mutex> lock) : c_(canvas), lock_(std::move(lock)) {}
    TCanvas* c_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace poloha
