// The display steps: "Zobraz snímek" (the frame into the preview, fast by
// one stretched transfer or pixel by pixel), "Zobrazení kříže" (a crosshair
// through a point on the preview) and "Histogram" (grey-level bars in the
// histogram window).
#include "steps/Display.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/Checked.h"
#include "engine/Engine.h"
#include "engine/StepBodies.h"

namespace poloha {

void TDisplay::PreparePreviewBuffer(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) width = height = 0;
    if (PreviewBuffer && PreviewBitmap.Width == width && PreviewBitmap.Height == height) return;
    PreviewBitmap.Width = width;
    PreviewBitmap.Height = height;
    PreviewHeaderSize = PreviewBitmap.HeaderSize();
    PreviewImageSize = PreviewBitmap.ImageSize();
    // The old buffer goes before the new one is taken.
    PreviewBuffer = PreviewBits = nullptr;
    PreviewStorage.reset();
    const std::size_t lead = sizeof(TCacheLine) - PreviewHeaderSize % sizeof(TCacheLine);
    const std::size_t lines = (lead + PreviewHeaderSize + PreviewImageSize + sizeof(TCacheLine) - 1) / sizeof(TCacheLine);
    PreviewStorage.reset(new TCacheLine[lines]());
    PreviewBuffer = PreviewStorage[0].Bytes + lead;
    PreviewBits = PreviewBuffer + PreviewHeaderSize;
    TBitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;  // positive: bottom-up, image row 0 is the bottom row
    header.biSizeImage = PreviewImageSize;
    header.WriteTo(PreviewBuffer);
}

namespace {

// Floating-point division as the processor raises it: x / 0 is a division by
// zero, 0 / 0 (or NaN / 0) an invalid operation.
long double FloatDivide(long double a, long double b) {
    if (b == 0) {
        if (a == 0 || std::isnan(a)) throw EInvalidOp();
        throw EZeroDivide();
    }
    return a / b;
}

void SetDecimal(TSharedText& text, long long value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    text.Set(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// Grey level g as a display-buffer pixel: bytes g, g, g, 0.
inline std::uint32_t GreyPixel(std::uint8_t g) { return std::uint32_t{g} * 0x010101u; }

// Row of grey levels to display-buffer pixels, 16 at a time by duplicating
// each byte into the blue, green and red bytes.
void FillGreyRow(const std::uint8_t* src, std::uint32_t* dst, int n) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 16 <= n; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i lo = _mm_unpacklo_epi8(g, g), hi = _mm_unpackhi_epi8(g, g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_and_si128(_mm_unpacklo_epi16(lo, lo), rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 4), _mm_and_si128(_mm_unpackhi_epi16(lo, lo), rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 8), _mm_and_si128(_mm_unpacklo_epi16(hi, hi), rgb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 12), _mm_and_si128(_mm_unpackhi_epi16(hi, hi), rgb));
    }
#endif
    for (; x < n; ++x) dst[x] = GreyPixel(src[x]);
}

// Fills the display buffer and stretches it into the client area; returns
// the scan lines copied, or 0 with the reason in `error`.
int DrawFast(TDisplay& d, TCanvas::TLocked& canvas, const TScanImage& image, const char*& error) {
    const std::int32_t w = image.Width, h = image.Height;
    // The fill reads P[y][x] for every y < H, x < W: a frame larger than the
    // image buffer cannot be read, and nothing is built for it.
    if (!TScanImage::FitsBuffer(w, h)) throw ERangeError();
    d.PreparePreviewBuffer(w, h);

    // One linear pass; the rows follow each other without padding.
    const int fw = d.PreviewBitmap.Width, fh = d.PreviewBitmap.Height;
    if (ForceReferencePaths.load(std::memory_order_relaxed)) {
        std::uint8_t* bytes = d.PreviewBits;
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x) {
                const std::uint8_t g = image.Px(y, x);
                *bytes++ = g;
                *bytes++ = g;
                *bytes++ = g;
                *bytes++ = 0;
            }
    } else {
        auto* out = reinterpret_cast<std::uint32_t*>(d.PreviewBits);
        const int dw = canvas.OuterWidth() - TCanvas::FrameExtraWidth;
        const int dh = canvas.OuterHeight() - TCanvas::FrameExtraHeight;
        if (dh == fh && fh > 0 && fw > 0 && dw > 0) {
            // The preview as the video source sizes it: picture rows map one to
            // one, so the stretch can follow the fill band by band while the
            // band's pixels are still in the cache. Each band is a bottom-up
            // bitmap of its own rows; its lines land exactly where the whole
            // picture's would.
            constexpr int Band = 16;
            std::uint8_t bandHeader[TBitmapInfoHeader::Size];
            std::memcpy(bandHeader, d.PreviewBuffer, sizeof bandHeader);
            const std::size_t rowBytes = 4 * static_cast<std::size_t>(fw);
            int lines = 0;
            for (int y0 = 0; y0 < fh; y0 += Band) {
                const int y1 = std::min(fh, y0 + Band), rows = y1 - y0;
                for (int y = y0; y < y1; ++y)
                    FillGreyRow(image.Row(y), out + static_cast<std::size_t>(y) * static_cast<std::size_t>(fw), fw);
                TBitmapInfoHeader bh = TBitmapInfoHeader::ReadFrom(bandHeader);
                bh.biHeight = rows;
                bh.biSizeImage = static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(rows));
                bh.WriteTo(bandHeader);
                const int copied = canvas.StretchDIBits(
                    0, fh - y1, dw, rows, std::span<const std::uint8_t>(bandHeader, sizeof bandHeader),
                    std::span<const std::uint8_t>(d.PreviewBits + rowBytes * static_cast<std::size_t>(y0),
                                                  rowBytes * static_cast<std::size_t>(rows)));
                if (copied == 0) {
                    error = canvas.LastErrorText();
                    return 0;
                }
                lines += copied;
            }
            error = canvas.LastErrorText();
            return lines;
        }
        for (int y = 0; y < fh; ++y)
            FillGreyRow(image.Row(y), out + static_cast<std::size_t>(y) * static_cast<std::size_t>(fw), fw);
    }

    const std::uint8_t* header = d.PreviewBuffer;
    const int lines = canvas.StretchDIBits(
        0, 0, canvas.OuterWidth() - TCanvas::FrameExtraWidth, canvas.OuterHeight() - TCanvas::FrameExtraHeight,
        std::span(header, d.PreviewHeaderSize), std::span<const std::uint8_t>(d.PreviewBits, d.PreviewImageSize));
    error = canvas.LastErrorText();
    return lines;
}

// Every pixel of the window (outer size) separately: pixel (col, ph - 20 -
// row) takes P[Round(row * sy)][Round(col * sx)], with sx = W / (pw - 10) and
// sy = H / (ph - 20) as doubles.
void DrawPixelByPixelReference(TCanvas::TLocked& canvas, const TScanImage& image, double sx, double sy) {
    const int ph = canvas.OuterHeight();
    for (int row = 0; row < ph; ++row) {
        const int pw = canvas.OuterWidth();
        for (int col = 0; col < pw; ++col) {
            const std::int32_t r = RoundToInt32(static_cast<long double>(row) * sy);
            const std::int32_t c = RoundToInt32(static_cast<long double>(col) * sx);
            canvas.SetPixel(col, ph - TCanvas::FrameExtraHeight - row, GreyPixel(image.Px(r, c)));
        }
    }
}

// The same drawing: rounding depends on the row alone or on the column
// alone, so each is done once per row and once per column, and the first
// index outside the image buffer ends the drawing with a range error exactly
// where the reference meets it.
void DrawPixelByPixel(TDisplay& d, TCanvas::TLocked& canvas, const TScanImage& image) {
    const int pw = canvas.OuterWidth(), ph = canvas.OuterHeight();
    const double sx = static_cast<double>(FloatDivide(image.Width, pw - TCanvas::FrameExtraWidth));
    const double sy = static_cast<double>(FloatDivide(image.Height, ph - TCanvas::FrameExtraHeight));
    if (ForceReferencePaths.load(std::memory_order_relaxed)) return DrawPixelByPixelReference(canvas, image, sx, sy);

    const int cw = canvas.Width(), ch = canvas.Height();
    // Columns 0..goodCols-1 have a source column inside the buffer.
    int goodCols = 0;
    while (goodCols < pw) {
        const long double c = std::nearbyintl(static_cast<long double>(goodCols) * sx);  // ties to even
        if (!(c >= 0 && c < TScanImage::MaxWidth)) break;
        if (goodCols < cw) d.ColumnMap[static_cast<std::size_t>(goodCols)] = static_cast<std::int32_t>(c);
        ++goodCols;
    }
    const int drawCols = std::min(goodCols, cw);

    for (int row = 0; row < ph; ++row) {
        if (pw <= 0) continue;  // a row without columns reads nothing
        const std::int32_t r = RoundToInt32(static_cast<long double>(row) * sy);
        if (r < 0 || r >= TScanImage::MaxHeight) throw ERangeError();
        const int y = ph - TCanvas::FrameExtraHeight - row;
        if (y >= 0 && y < ch) {
            const std::uint8_t* src = image.Row(r);
            std::uint32_t* dst = canvas.Row(y);
            for (int col = 0; col < drawCols; ++col)
                dst[col] = 0xFF000000u | GreyPixel(src[d.ColumnMap[static_cast<std::size_t>(col)]]);
        }
        if (goodCols < pw) throw ERangeError();
    }
}

}  // namespace

void ZobrazSnimek(TDetekce& ctx) {
    TEngine& e = *ctx.Owner;
    if (!e.Ui.ShowPreview.load()) return;
    const TScanImage& image = InputPin<TScanImage>(ctx, 0);
    const bool fast = Property<TBooleanType>(ctx, 0).IsTrue();

    TDisplay& d = StateOf(ctx, ctx.Display);
    if (!fast) {
        TCanvas::TLocked canvas = d.PreviewCanvas.Lock();
        DrawPixelByPixel(d, canvas, image);
        return;
    }
    int lines;
    const char* error = nullptr;
    {
        TCanvas::TLocked canvas = d.PreviewCanvas.Lock();
        lines = DrawFast(d, canvas, image, error);
    }
    // The label is set once the surface is free again.
    if (lines != 0)
        SetDecimal(e.Ui.DrawResult, lines);
    else
        e.Ui.DrawResult.Set(error);
}

namespace {

// A point of the frame in the preview's client area, as the crosshair places
// it: x = Round(X / FrameWidth * pw) - 10, y = ph - Round(Y / FrameHeight *
// (ph - 20)) - 20 (image row 0 at the bottom).
struct TPreviewPoint {
    std::int32_t X, Y;
};
std::int32_t PreviewX(const TCanvas::TLocked& canvas, const TDetekce& ctx, std::int32_t x) {
    const std::int64_t rx = RoundToInt64(FloatDivide(x, ctx.FrameWidth) * canvas.OuterWidth());
    return CheckedNarrow<std::int32_t>(rx - TCanvas::FrameExtraWidth);
}
std::int32_t PreviewY(const TCanvas::TLocked& canvas, const TDetekce& ctx, std::int32_t y) {
    const std::int64_t ph = canvas.OuterHeight();
    const std::int64_t ry = RoundToInt64(FloatDivide(y, ctx.FrameHeight) * (ph - TCanvas::FrameExtraHeight));
    return CheckedNarrow<std::int32_t>(ph - ry - TCanvas::FrameExtraHeight);
}
TPreviewPoint PreviewPointOf(const TCanvas::TLocked& canvas, const TDetekce& ctx, std::int32_t x, std::int32_t y) {
    return {PreviewX(canvas, ctx, x), PreviewY(canvas, ctx, y)};
}

// The vertical line is drawn before the frame's height is used: a height of
// 0 fails only the horizontal one.
void DrawCross(TCanvas::TLocked& canvas, const TDetekce& ctx, std::int32_t x, std::int32_t y) {
    const std::int32_t px = PreviewX(canvas, ctx, x);
    canvas.MoveTo(px, 0);
    canvas.LineTo(px, canvas.OuterHeight() - TCanvas::FrameExtraHeight);
    const std::int32_t py = PreviewY(canvas, ctx, y);
    canvas.MoveTo(0, py);
    canvas.LineTo(canvas.OuterWidth(), py);
}

// The traced outline as a closed line in the pen's colour.
void DrawOutline(TCanvas::TLocked& canvas, const TDetekce& ctx, const TPupilOutline& outline) {
    if (outline.Count == 0 || ctx.FrameWidth <= 0 || ctx.FrameHeight <= 0) return;
    const TPreviewPoint first = PreviewPointOf(canvas, ctx, outline.Xs[0], outline.Ys[0]);
    canvas.MoveTo(first.X, first.Y);
    for (int i = 1; i < outline.Count; ++i) {
        const TPreviewPoint p = PreviewPointOf(canvas, ctx, outline.Xs[i], outline.Ys[i]);
        canvas.LineTo(p.X, p.Y);
    }
    canvas.LineTo(first.X, first.Y);
}

// The outline traced in this frame run around the point on global pin `pin`.
const TPupilOutline* OutlineOf(const TDetekce& ctx, const TDisplay& d, int pin) {
    const TPupilOutline& o = d.Outline;
    return o.Run == ctx.Owner->RunSerial() && o.PointPin == pin && pin >= 0 ? &o : nullptr;
}

}  // namespace

void ZobrazeniKrize(TDetekce& ctx) {
    const TPointType& point = InputPin<TPointType>(ctx, 0);
    const std::uint32_t color = Property<TColorType>(ctx, 0).Value;
    if (!point.Found) return;  // no pupil, no crosshair

    TDisplay& d = StateOf(ctx, ctx.Display);
    TCanvas::TLocked canvas = d.PreviewCanvas.Lock();
    if (const std::optional<TRgb> rgb = ColorToRgb(color))
        canvas.SetPenColor(*rgb);
    else
        canvas.SetPenNone();
    DrawCross(canvas, ctx, point.X, point.Y);
    // The pupil as it was found: its outline, where a step traced one around
    // this very point in this frame run.
    const TStep& step = CurrentStepOf(ctx);
    if (!step.Inputs.Pins.empty())
        if (const TPupilOutline* outline = OutlineOf(ctx, d, step.Inputs.Pins[0])) DrawOutline(canvas, ctx, *outline);
}

TPupilOutline* BeginPupilOutline(TDetekce& ctx, int pointOutput) {
    if (ctx.Display == nullptr || !ctx.Owner->Ui.ShowPreview.load(std::memory_order_relaxed)) return nullptr;
    const TStep& step = CurrentStepOf(ctx);
    const int pin = pointOutput >= 0 && pointOutput < static_cast<int>(step.Outputs.Pins.size())
                        ? step.Outputs.Pins[static_cast<std::size_t>(pointOutput)]
                        : -1;
    ctx.Display->Outline.Begin(ctx.Owner->CurrentStep, pin, ctx.Owner->RunSerial());
    return &ctx.Display->Outline;
}

namespace {

// The value of the step's first pin of the kind, inputs or outputs; null when
// it has none or the pool holds no such value there.
template <class T>
const T* FirstPinValue(const TDetekce& ctx, const std::vector<TPinType>& types, const TPinArray& pins) {
    for (std::size_t k = 0; k < types.size() && k < pins.Pins.size(); ++k) {
        if (types[k] != T::KindOf) continue;
        const std::int32_t n = pins.Pins[k];
        if (n < 0 || static_cast<std::size_t>(n) >= ctx.PinPool.size()) return nullptr;
        const TValue* v = ctx.PinPool[static_cast<std::size_t>(n)].Value.get();
        return v != nullptr && v->Kind == T::KindOf ? static_cast<const T*>(v) : nullptr;
    }
    return nullptr;
}

int FirstPinOf(TPinType kind, const std::vector<TPinType>& types, const TPinArray& pins) {
    for (std::size_t k = 0; k < types.size() && k < pins.Pins.size(); ++k)
        if (types[k] == kind) return pins.Pins[k];
    return -1;
}

// The colour of the step's cross in the preview: a yellow that no grey picture has.
constexpr TRgb kInspectColor = 0xFFD000;

}  // namespace

void DrawStepInPreview(TDetekce& ctx, const TStep& step, const TStepDef& def, int index) {
    if (ctx.Display == nullptr) return;
    TDisplay& d = *ctx.Display;
    TCanvas::TLocked canvas = d.PreviewCanvas.Lock();
    if (const TScanImage* image = FirstPinValue<TScanImage>(ctx, def.OutputTypes, step.Outputs)) {
        if (image->Width > 0 && image->Height > 0 && TScanImage::FitsBuffer(image->Width, image->Height)) {
            const char* error = nullptr;
            DrawFast(d, canvas, *image, error);
        } else {
            // Nothing written there yet since the method was switched.
            canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), 0x000000);
        }
    }
    if (ctx.FrameWidth <= 0 || ctx.FrameHeight <= 0) return;
    const TPointType* point = FirstPinValue<TPointType>(ctx, def.OutputTypes, step.Outputs);
    int pin = FirstPinOf(TPinType::tpTPoint, def.OutputTypes, step.Outputs);
    if (point == nullptr) {
        point = FirstPinValue<TPointType>(ctx, def.InputTypes, step.Inputs);
        pin = FirstPinOf(TPinType::tpTPoint, def.InputTypes, step.Inputs);
    }
    canvas.SetPenColor(kInspectColor);
    if (point != nullptr && point->Found) DrawCross(canvas, ctx, point->X, point->Y);  // no pupil, no cross
    const TPupilOutline* outline = OutlineOf(ctx, d, pin);
    if (outline != nullptr || (d.Outline.Step == index && d.Outline.Run == ctx.Owner->RunSerial()))
        DrawOutline(canvas, ctx, d.Outline);
}

namespace {

// Counts of the 256 grey levels over columns 0..w-1 of rows 0..h-1 (nothing
// for an empty size). Counting is bound by the increments in memory, so
// neighbouring pixels are counted as pairs in a 256 x 256 table, one increment
// for two pixels, and the table is folded into the levels afterwards (and left
// zero for the next run); a pair counts both its pixels, whichever is first.
// Eight equal pixels in a row (flat areas, compressed video) only lengthen a
// run kept in a register, since equal increments in a row would each wait for
// the one before.
void CountLevels(const TScanImage& image, int w, int h, std::uint32_t* pairs, std::uint32_t (&counts)[256]) {
    std::uint32_t single[256] = {};
    std::fill(std::begin(counts), std::end(counts), 0u);
    if (w <= 0 || h <= 0) return;
    std::uint64_t runWord = 0;  // eight pixels of the run's level
    std::uint32_t runLength = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = image.Row(y);
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + x, 8);
            if (v == runWord) {
                runLength += 8;
                continue;
            }
            if (((v ^ (v >> 8)) << 8) == 0) {  // all eight bytes equal
                single[runWord & 0xFF] += runLength;
                runWord = v;
                runLength = 8;
                continue;
            }
            ++pairs[v & 0xFFFF];
            ++pairs[(v >> 16) & 0xFFFF];
            ++pairs[(v >> 32) & 0xFFFF];
            ++pairs[v >> 48];
        }
        for (; x + 2 <= w; x += 2) ++pairs[p[x] | (p[x + 1] << 8)];
        if (x < w) ++single[p[x]];
    }
    single[runWord & 0xFF] += runLength;
    // Row `high` of the table counts pairs whose second pixel is `high`, column
    // `low` those whose first pixel is `low`. Four rows at a time, so that the
    // column sums are loaded and stored once for four rows.
    std::uint32_t low[256] = {};
    for (int high = 0; high < 256; high += 4) {
        std::uint32_t* r0 = pairs + high * 256;
        std::uint32_t *r1 = r0 + 256, *r2 = r1 + 256, *r3 = r2 + 256;
        std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t a = r0[i], b = r1[i], c = r2[i], d = r3[i];
            s0 += a;
            s1 += b;
            s2 += c;
            s3 += d;
            low[i] += (a + b) + (c + d);
        }
        counts[high] = s0;
        counts[high + 1] = s1;
        counts[high + 2] = s2;
        counts[high + 3] = s3;
        if ((s0 | s1 | s2 | s3) != 0) std::fill(r0, r0 + 4 * 256, 0u);
    }
    for (int i = 0; i < 256; ++i) counts[i] += low[i] + single[i];
}

}  // namespace

void Histogram(TDetekce& ctx) {
    TEngine& e = *ctx.Owner;
    const TScanImage& image = InputPin<TScanImage>(ctx, 0);
    TDisplay& d = StateOf(ctx, ctx.Display);
    const std::int32_t w = image.Width, h = image.Height;
    if (!TScanImage::FitsBuffer(w, h)) throw ERangeError();

    std::uint32_t counts[256] = {};
    if (ForceReferencePaths.load(std::memory_order_relaxed)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ++counts[image.Px(y, x)];
    } else {
        CountLevels(image, w, h, d.PairCounts.get(), counts);
    }
    std::uint32_t m = 0;
    for (int i = 0; i < 254; ++i) m = std::max(m, counts[i]);
    SetDecimal(e.Ui.HistogramMax, m);

    const int position = e.Ui.HistogramScale.load();
    TCanvas& surface = d.HistogramCanvas;
    TDisplay::TBarMemory& memory = d.Bars;
    for (int i = 0; i < 256; ++i) {
        TCanvas::TLocked canvas = surface.Lock();
        const int wh = canvas.OuterHeight();
        if (canvas.Version() != memory.Version || wh != memory.WindowHeight ||
            ForceReferencePaths.load(std::memory_order_relaxed)) {
            // Resized or drawn over: no column is as the bars left it.
            memory.Known.fill(false);
            memory.WindowHeight = wh;
        }
        // count / M * h * position / 100, left to right, in extended precision.
        // With M = 0 no level below 254 occurs: a level that occurs has an
        // unbounded bar, cut to the window (none at position 0), and a level
        // that does not has none.
        std::int32_t b;
        if (m == 0) {
            b = counts[i] > 0 && position > 0 ? wh : 0;
        } else {
            const long double v = static_cast<long double>(counts[i]) / m * wh * position / 100;
            b = v > wh ? wh : TruncToInt32(v);
        }
        const std::int32_t top = CheckedSub(wh, b);
        const std::int32_t before = memory.Height[static_cast<std::size_t>(i)];
        if (memory.Known[static_cast<std::size_t>(i)] && b >= 0 && before >= 0) {
            // The column holds the bar of height `before`: only the rows
            // between the two tops change colour.
            if (b > before) {
                canvas.SetPenColor(RgbBlack);
                canvas.MoveTo(i, wh - before);
                canvas.LineTo(i, top);
            } else if (b < before) {
                canvas.SetPenColor(RgbWhite);
                canvas.MoveTo(i, top);
                canvas.LineTo(i, wh - before);
            }
            canvas.SetPenColor(RgbWhite);
            canvas.MoveTo(i, 0);
        } else {
            canvas.MoveTo(i, wh);
            canvas.SetPenColor(RgbBlack);
            canvas.LineTo(i, top);
            canvas.SetPenColor(RgbWhite);
            canvas.LineTo(i, 0);
        }
        memory.Height[static_cast<std::size_t>(i)] = b;
        memory.Known[static_cast<std::size_t>(i)] = true;
        memory.Version = canvas.Version();
    }
}

}  // namespace poloha
