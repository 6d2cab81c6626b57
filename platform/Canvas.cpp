#include "platform/Canvas.h"

#include <algorithm>
#include <cstring>

namespace poloha {

namespace {

constexpr std::uint32_t Opaque = 0xFF000000u;

// Default values of the system colours (the usual desktop theme), by index.
constexpr TRgb SysColors[31] = {
    0xC8C8C8,  //  0 scroll bar
    0x000000,  //  1 desktop background
    0x99B4D1,  //  2 active caption
    0xBFCDDB,  //  3 inactive caption
    0xF0F0F0,  //  4 menu
    0xFFFFFF,  //  5 window
    0x646464,  //  6 window frame
    0x000000,  //  7 menu text
    0x000000,  //  8 window text
    0x000000,  //  9 caption text
    0xB4B4B4,  // 10 active border
    0xF4F7FC,  // 11 inactive border
    0xABABAB,  // 12 application workspace
    0x0078D7,  // 13 highlight
    0xFFFFFF,  // 14 highlight text
    0xF0F0F0,  // 15 button face
    0xA0A0A0,  // 16 button shadow
    0x6D6D6D,  // 17 grey text
    0x000000,  // 18 button text
    0x000000,  // 19 inactive caption text
    0xFFFFFF,  // 20 button highlight
    0x696969,  // 21 3-D dark shadow
    0xE3E3E3,  // 22 3-D light
    0x000000,  // 23 tooltip text
    0xFFFFE1,  // 24 tooltip background
    0x000000,  // 25 (no colour has this index)
    0x0066CC,  // 26 hot-tracked item
    0xB9D1EA,  // 27 active caption gradient
    0xD7E4F2,  // 28 inactive caption gradient
    0x3399FF,  // 29 menu highlight
    0xF0F0F0,  // 30 menu bar
};

constexpr std::uint32_t ClNone = 0x1FFFFFFF;
constexpr std::uint32_t ClDefault = 0x20000000;

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int ClampSide(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

}  // namespace

TRgb SysColor(int index) { return index >= 0 && index < 31 ? SysColors[index] : RgbBlack; }

std::optional<TRgb> ColorToRgb(std::uint32_t color) {
    if (color == ClNone) return std::nullopt;
    if (color == ClDefault) return RgbBlack;
    if ((color & 0xFF000000u) == 0xFF000000u) {
        // A system colour: the index is all of the low 24 bits.
        const std::uint32_t index = color & 0xFFFFFFu;
        return index < 31 ? SysColors[index] : RgbBlack;
    }
    // 0x00BBGGRR to 0x00RRGGBB.
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

const char* CanvasErrorText(TCanvasError error) {
    switch (error) {
        case TCanvasError::None:
            return "Operace byla úspěšně dokončena.";
        case TCanvasError::BadHeader:
            return "Hlavička obrázku je poškozená.";
        case TCanvasError::Unsupported:
            return "Formát obrázku není podporován (jen 32 bitů na bod bez komprese).";
        case TCanvasError::EmptySource:
            return "Obrázek nemá žádné body.";
        case TCanvasError::ShortData:
            return "Obrazová data jsou kratší, než udává hlavička obrázku.";
        case TCanvasError::EmptyDestination:
            return "Cílová plocha kreslení nemá žádné body.";
    }
    return "Neznámá chyba kreslení.";
}

void TBitmapInfoHeader::WriteTo(std::uint8_t* bytes) const { std::memcpy(bytes, this, Size); }

TBitmapInfoHeader TBitmapInfoHeader::ReadFrom(const std::uint8_t* bytes) {
    TBitmapInfoHeader h;
    std::memcpy(&h, bytes, Size);
    return h;
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas(int outerWidth, int outerHeight, TRgb background) : background_(background & 0xFFFFFF) {
    Resize(outerWidth, outerHeight);
    dirty_ = false;
}

TCanvas::TLocked TCanvas::Lock() { return TLocked(this, std::unique_lock(mutex_)); }

std::optional<TCanvas::TLocked> TCanvas::TryLock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return TLocked(this, std::move(lock));
}

void TCanvas::SetOuterSize(int outerWidth, int outerHeight) { Lock().SetOuterSize(outerWidth, outerHeight); }

void TCanvas::Resize(int outerWidth, int outerHeight) {
    outerWidth = ClampSide(outerWidth, MaxSide + FrameExtraWidth);
    outerHeight = ClampSide(outerHeight, MaxSide + FrameExtraHeight);
    const int w = std::max(0, outerWidth - FrameExtraWidth);
    const int h = std::max(0, outerHeight - FrameExtraHeight);
    outerWidth_ = outerWidth;
    outerHeight_ = outerHeight;
    if (w == width_ && h == height_ && !pixels_.empty()) return;

    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), background_ | Opaque);
    const int keepW = std::min(w, width_), keepH = std::min(h, height_);
    for (int y = 0; y < keepH; ++y)
        std::copy_n(pixels_.data() + static_cast<std::size_t>(y) * width_, keepW,
                    pixels.data() + static_cast<std::size_t>(y) * w);
    pixels_ = std::move(pixels);
    width_ = w;
    height_ = h;
    columnMap_.resize(static_cast<std::size_t>(w));
    runs_.resize(static_cast<std::size_t>(w));
    mapShape_ = TMapShape{};
    dirty_ = true;
}

// The line's pixels are i = 0..n-1 along the major axis (n the larger of |dx|
// and |dy|, so the end point is left out); pixel i lies i steps along the
// major axis and round(i * m / n) steps along the minor one (m the smaller
// extent, halves rounded away from the start). Only the steps that fall
// inside the client area along the major axis are visited.
void TCanvas::DrawLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    if (!pen_ || pixels_.empty()) return;
    const std::uint32_t color = *pen_ | Opaque;
    const std::int64_t dx = x1 - x0, dy = y1 - y0;
    const std::int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const std::int64_t n = xMajor ? adx : ady, m = xMajor ? ady : adx;
    if (n == 0) return;
    const std::int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
    const std::int64_t sa = (xMajor ? dx : dy) < 0 ? -1 : 1, sb = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const std::int64_t sizeA = xMajor ? width_ : height_, sizeB = xMajor ? height_ : width_;

    // Steps i with 0 <= a0 + sa * i < sizeA, within 0..n-1.
    std::int64_t iLo = sa > 0 ? -a0 : a0 - (sizeA - 1);
    std::int64_t iHi = sa > 0 ? sizeA - 1 - a0 : a0;
    iLo = std::max<std::int64_t>(iLo, 0);
    iHi = std::min<std::int64_t>(iHi, n - 1);
    if (iLo > iHi) return;

    const std::size_t stride = static_cast<std::size_t>(width_);
    if (m == 0) {
        // Horizontal or vertical: the common case of the display steps, which
        // mostly redraw what is already there; pixels that keep their colour
        // are not written.
        if (b0 < 0 || b0 >= sizeB) return;
        const std::int64_t first = a0 + sa * iLo;  // pixel of step iLo
        const std::size_t x = static_cast<std::size_t>(xMajor ? first : b0);
        const std::size_t y = static_cast<std::size_t>(xMajor ? b0 : first);
        const std::int64_t step = (xMajor ? 1 : static_cast<std::int64_t>(stride)) * sa;
        std::uint32_t* const base = pixels_.data();
        std::int64_t at = static_cast<std::int64_t>(y * stride + x);
        bool changed = false;
        for (std::int64_t i = iLo; i <= iHi; ++i, at += step) {
            if (base[at] != color) {
                base[at] = color;
                changed = true;
            }
        }
        dirty_ = dirty_ || changed;
        return;
    }

    // Minor offset of step i: q = floor((2 i m + n) / 2n); kept with its
    // remainder so that each further step costs one addition.
    const __int128 num = static_cast<__int128>(2) * iLo * m + n;
    const std::int64_t twoN = 2 * n, twoM = 2 * m;
    std::int64_t q = static_cast<std::int64_t>(num / twoN);
    std::int64_t rem = static_cast<std::int64_t>(num % twoN);
    for (std::int64_t i = iLo; i <= iHi; ++i) {
        const std::int64_t a = a0 + sa * i, b = b0 + sb * q;
        if (b >= 0 && b < sizeB) {
            const std::size_t x = static_cast<std::size_t>(xMajor ? a : b),
                              y = static_cast<std::size_t>(xMajor ? b : a);
            pixels_[y * stride + x] = color;
            dirty_ = true;
        }
        rem += twoM;
        if (rem >= twoN) {
            rem -= twoN;
            ++q;
        }
    }
}

void TCanvas::Fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, TRgb color) {
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, width_);
    bottom = std::min<std::int64_t>(bottom, height_);
    if (left >= right || top >= bottom) return;
    const std::uint32_t v = (color & 0xFFFFFF) | Opaque;
    for (std::int64_t y = top; y < bottom; ++y) {
        std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        std::fill(row + left, row + right, v);
    }
    dirty_ = true;
}

// ---------------------------------------------------------------- TLocked

TCanvas::TLocked::~TLocked() {
    if (lock_.owns_lock() && c_->dirty_) {
        c_->dirty_ = false;
        // Only lock holders write the version: a plain store will do, and
        // unlike a locked add it does not wait for the drawing's stores.
        c_->version_.store(c_->version_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
}

void TCanvas::TLocked::SetClientSize(int width, int height) {
    c_->Resize(ClampSide(width, MaxSide) + FrameExtraWidth, ClampSide(height, MaxSide) + FrameExtraHeight);
}

void TCanvas::TLocked::LineTo(int x, int y) {
    c_->DrawLine(c_->penX_, c_->penY_, x, y);
    c_->penX_ = x;
    c_->penY_ = y;
}

void TCanvas::TLocked::SetPixel(int x, int y, TRgb color) {
    if (x < 0 || y < 0 || x >= c_->width_ || y >= c_->height_) return;
    c_->pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(c_->width_) + static_cast<std::size_t>(x)] =
        (color & 0xFFFFFF) | Opaque;
    c_->dirty_ = true;
}

std::uint32_t TCanvas::TLocked::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= c_->width_ || y >= c_->height_) return NoPixel;
    return c_->pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(c_->width_) +
                       static_cast<std::size_t>(x)] &
           0xFFFFFF;
}

void TCanvas::TLocked::FillRect(int left, int top, int right, int bottom, TRgb color) {
    c_->Fill(left, top, right, bottom, color);
}

int TCanvas::TLocked::StretchDIBits(int destX, int destY, int destWidth, int destHeight,
                                    std::span<const std::uint8_t> header, std::span<const std::uint8_t> bits) {
    TCanvas& c = *c_;
    auto fail = [&c](TCanvasError e) {
        c.lastError_ = e;
        return 0;
    };
    c.lastError_ = TCanvasError::None;

    // The largest bitmap side accepted; keeps every product below in 64 bits.
    constexpr std::int64_t MaxSourceSide = 1 << 16;
    if (header.size() < TBitmapInfoHeader::Size) return fail(TCanvasError::BadHeader);
    const TBitmapInfoHeader h = TBitmapInfoHeader::ReadFrom(header.data());
    if (h.biSize != TBitmapInfoHeader::Size || h.biWidth < 0 || h.biWidth > MaxSourceSide ||
        h.biHeight < -MaxSourceSide || h.biHeight > MaxSourceSide)
        return fail(TCanvasError::BadHeader);
    if (h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != 0) return fail(TCanvasError::Unsupported);
    const std::int64_t sw = h.biWidth, sh = h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight;
    if (sw == 0 || sh == 0) return fail(TCanvasError::EmptySource);
    if (static_cast<std::uint64_t>(bits.size()) < static_cast<std::uint64_t>(4 * sw * sh))
        return fail(TCanvasError::ShortData);
    if (destWidth <= 0 || destHeight <= 0) return fail(TCanvasError::EmptyDestination);

    const int lines = static_cast<int>(sh);
    const std::int64_t dw = destWidth, dh = destHeight;
    const std::int64_t x0 = std::max<std::int64_t>(destX, 0), x1 = std::min<std::int64_t>(destX + dw, c.width_);
    const std::int64_t y0 = std::max<std::int64_t>(destY, 0), y1 = std::min<std::int64_t>(destY + dh, c.height_);
    if (x0 >= x1 || y0 >= y1) return lines;

    // Destination pixel d takes the source pixel under its centre:
    // s = floor((2 d + 1) * sw / (2 dw)), always in 0..sw-1.
    const int visible = static_cast<int>(x1 - x0);
    std::int32_t* map = c.columnMap_.data();
    const TMapShape shape{sw, destX, dw, x0, x1};
    if (!(shape == c.mapShape_)) {
        // One division per column: built once for a picture and window size.
        int runCount = 0;
        for (int k = 0; k < visible; ++k) {
            const std::int64_t d = x0 + k - destX;
            map[k] = static_cast<std::int32_t>((2 * d + 1) * sw / (2 * dw));
            if (runCount > 0) {
                TRun& last = c.runs_[static_cast<std::size_t>(runCount - 1)];
                if (map[k] == last.Source + last.Length) {
                    ++last.Length;
                    continue;
                }
            }
            c.runs_[static_cast<std::size_t>(runCount++)] = TRun{k, map[k], 1};
        }
        c.mapShape_ = shape;
        c.runCount_ = runCount;
    }
    const int runCount = c.runCount_;
    // Runs of consecutive source pixels are copied as blocks when they are
    // long enough to pay; otherwise every pixel is fetched through the map.
    const bool byRuns = runCount * 8 <= visible;

    const bool bottomUp = h.biHeight > 0;
    const std::size_t stride = static_cast<std::size_t>(c.width_);
    const std::uint8_t* src0 = bits.data();
    std::int64_t previousSource = -1;
    const std::uint32_t* previousRow = nullptr;
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t top = (2 * (y - destY) + 1) * sh / (2 * dh);  // picture row from the top
        const std::int64_t stored = bottomUp ? sh - 1 - top : top;
        std::uint32_t* dst = c.pixels_.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0);
        if (stored == previousSource) {
            std::memcpy(dst, previousRow, static_cast<std::size_t>(visible) * 4);
            continue;
        }
        const std::uint8_t* src = src0 + static_cast<std::size_t>(stored * sw * 4);
        if (byRuns) {
            for (int r = 0; r < runCount; ++r) {
                const TRun run = c.runs_[static_cast<std::size_t>(r)];
                std::uint32_t* d = dst + run.Dest;
                const std::uint8_t* s = src + static_cast<std::size_t>(run.Source) * 4;
                for (int i = 0; i < run.Length; ++i) d[i] = Load32(s + 4 * i) | Opaque;
            }
        } else {
            for (int k = 0; k < visible; ++k) dst[k] = Load32(src + static_cast<std::size_t>(map[k]) * 4) | Opaque;
        }
        previousSource = stored;
        previousRow = dst;
    }
    c.dirty_ = true;
    return lines;
}

}  // namespace poloha
