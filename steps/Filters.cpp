// The pixel filters: "Změna jasu a kontrastu", "Kontrastní přechody",
// "Vyhlazení" and "Prahování". Each turns its input image into an output image
// of the same size; some loops are bounded by the video frame size of the
// detection context rather than by the input image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/Checked.h"
#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "engine/TextForms.h"
#include "engine/Values.h"
#include "steps/StepKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define POLOHA_AVX2_KERNELS 1
#endif

namespace poloha {

namespace {

using steps::AbsDiff;
using steps::RangeInsideBuffer;
using steps::TakeFastPath;
using steps::ThrowPropertyError;

// ---- "Změna jasu a kontrastu" ----

// Trunc(p x kontrast + jas) limited to 0..255, in double precision. Limiting
// before the conversion gives the same byte as converting first for every
// finite value, and keeps huge products (a large "Kontrast") defined.
inline std::uint8_t Level(std::uint8_t p, double kontrast, double jas) {
    const double v = static_cast<double>(p) * kontrast + jas;
    if (v >= 255.0) return 255;
    if (v <= 0.0) return 0;
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

#if defined(__SSE2__)
// The same map in single precision, 16 pixels per round. It is used only for
// a frame where it gives, for every one of the 256 grey values, the byte that
// Level gives (checked on a row holding 0..255 before each frame), so the
// image it produces is identical. Results above 255 and below 0 saturate in
// the packs; when a product could leave the 32-bit range of the conversion,
// the values are first limited to 255.
template <bool Limit>
void LevelsRowSingle(const std::uint8_t* p, std::uint8_t* q, int w, float kontrast, float jas) {
    const __m128 k = _mm_set1_ps(kontrast), j = _mm_set1_ps(jas), top = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    auto lanes = [&](__m128i v32) {
        const __m128 f = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(v32), k), j);
        return _mm_cvttps_epi32(Limit ? _mm_min_ps(f, top) : f);
    };
    auto sixteen = [&](const std::uint8_t* src, std::uint8_t* dst) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        const __m128i r01 = _mm_packs_epi32(lanes(_mm_unpacklo_epi16(lo, zero)), lanes(_mm_unpackhi_epi16(lo, zero)));
        const __m128i r23 = _mm_packs_epi32(lanes(_mm_unpacklo_epi16(hi, zero)), lanes(_mm_unpackhi_epi16(hi, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(r01, r23));
    };
    int x = 0;
    for (; x + 16 <= w; x += 16) sixteen(p + x, q + x);
    if (x < w) {  // the last few pixels through the same lanes
        alignas(16) std::uint8_t in[16] = {}, out[16];
        std::memcpy(in, p + x, static_cast<std::size_t>(w - x));
        sixteen(in, out);
        std::memcpy(q + x, out, static_cast<std::size_t>(w - x));
    }
}

using TLevelsRow = void (*)(const std::uint8_t*, std::uint8_t*, int, float, float);

// The single-precision row routine that reproduces the table, or null.
TLevelsRow SingleThatMatches(const std::uint8_t (&table)[256], double kontrast, std::int32_t jas) {
    if (!(std::fabs(kontrast) <= 1e30)) return nullptr;  // outside the single-precision range
    // |p x kontrast + jas| stays far below 2^31 for every grey value p.
    const bool small = std::fabs(kontrast) * 255.0 + std::fabs(static_cast<double>(jas)) < 1e9;
    const TLevelsRow row = small ? &LevelsRowSingle<false> : &LevelsRowSingle<true>;
    std::uint8_t grey[256], single[256];
    for (int i = 0; i < 256; ++i) grey[i] = static_cast<std::uint8_t>(i);
    row(grey, single, 256, static_cast<float>(kontrast), static_cast<float>(jas));
    return std::memcmp(single, table, sizeof single) == 0 ? row : nullptr;
}
#endif

void LevelsFast(const TScanImage& in, TScanImage& out, int fw, int fh, double kontrast, std::int32_t jas) {
    std::uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = Level(static_cast<std::uint8_t>(i), kontrast, jas);
#if defined(__SSE2__)
    if (const TLevelsRow row = SingleThatMatches(table, kontrast, jas)) {
        for (int y = 0; y < fh; ++y) row(in.Row(y), out.Row(y), fw, static_cast<float>(kontrast), static_cast<float>(jas));
        return;
    }
#endif
    for (int y = 0; y < fh; ++y) {
        const std::uint8_t* p = in.Row(y);
        std::uint8_t* q = out.Row(y);
        for (int x = 0; x < fw; ++x) q[x] = table[p[x]];
    }
}

// ---- "Kontrastní přechody" ----

// (e1 + e2) div 2 of two byte differences, kept in bytes: the rounded-up mean
// (one pavgb) less the bit it rounded up by.
void EdgesRow(const std::uint8_t* p, const std::uint8_t* below, std::uint8_t* q, int count, int d) {
    for (int x = 0; x < count; ++x) {
        const std::uint8_t c = p[x];
        const std::uint8_t e1 = AbsDiff(c, p[x + d]), e2 = AbsDiff(c, below[x]);
        const auto up = static_cast<std::uint8_t>((static_cast<unsigned>(e1) + e2 + 1) >> 1);
        q[x] = static_cast<std::uint8_t>(up - ((e1 ^ e2) & 1));
    }
}

// ---- "Vyhlazení" ----

void SmoothRow(const std::uint8_t* p, const std::uint8_t* above, std::uint8_t* q, int w) {
    for (int x = 1; x < w; ++x) q[x] = static_cast<std::uint8_t>(static_cast<unsigned>(p[x - 1] + above[x] + p[x]) / 3u);
}

#if defined(POLOHA_AVX2_KERNELS)
// The same row, 32 pixels at a time in 16-bit lanes; a sum s <= 765 divided
// by 3 is (s * 43691) >> 17, exact for every s below 2^16.
__attribute__((target("avx2"))) void SmoothRowAvx2(const std::uint8_t* p, const std::uint8_t* above, std::uint8_t* q,
                                                   int w) {
    const __m256i zero = _mm256_setzero_si256(), third = _mm256_set1_epi16(static_cast<short>(43691));
    int x = 1;
    for (; x + 32 <= w; x += 32) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x - 1));
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        const __m256i lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(l, zero), _mm256_unpacklo_epi8(u, zero)),
                                            _mm256_unpacklo_epi8(c, zero));
        const __m256i hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(l, zero), _mm256_unpackhi_epi8(u, zero)),
                                            _mm256_unpackhi_epi8(c, zero));
        const __m256i qlo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, third), 1);
        const __m256i qhi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, third), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + x), _mm256_packus_epi16(qlo, qhi));
    }
    for (; x < w; ++x) q[x] = static_cast<std::uint8_t>(static_cast<unsigned>(p[x - 1] + above[x] + p[x]) / 3u);
}
#endif

}  // namespace

void ZmenaJasuAKontrastu(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TRealType& kontrastProp = Property<TRealType>(ctx, 0);
    TIntegerType& jasProp = Property<TIntegerType>(ctx, 1);
    const bool automatic = Property<TBooleanType>(ctx, 2).IsTrue();
    const std::int32_t fw = ctx.FrameWidth, fh = ctx.FrameHeight;

    if (!automatic && !std::isfinite(kontrastProp.Value))
        ThrowPropertyError(ctx, 0, FloatToStr(kontrastProp.Value), "musí být konečné číslo");
    out.SetSize(in.Width, in.Height);
    const bool empty = fw <= 0 || fh <= 0;
    const bool fast = TakeFastPath(RangeInsideBuffer(0, std::int64_t{fh} - 1, 0, std::int64_t{fw} - 1));

    // A frame without pixels gives nothing to measure: the formula would store
    // Kontrast 255 / (0 - 255 + 0.01) < 0 and Jas 255 into the step, an
    // inverted picture for a later manual run, so the values stay as they are.
    if (automatic && !empty) {
        std::uint8_t lo = 255, hi = 0;
        if (fast) {
            for (int y = 0; y < fh; ++y) {
                const std::uint8_t* p = in.Row(y);
                for (int x = 0; x < fw; ++x) {
                    lo = std::min(lo, p[x]);
                    hi = std::max(hi, p[x]);
                }
            }
        } else {
            for (std::int64_t y = 0; y < fh; ++y)
                for (std::int64_t x = 0; x < fw; ++x) {
                    const std::uint8_t v = in.Px(y, x);
                    if (v > hi) hi = v;
                    if (v < lo) lo = v;
                }
        }
        // The extra 0.01 keeps the divisor away from zero on a flat image.
        const double kontrast = 255.0 / (static_cast<double>(hi - lo) + 0.01);
        kontrastProp.Value = kontrast;
        jasProp.Value = -RoundToInt32(static_cast<double>(lo) * kontrast);
    }
    const double kontrast = kontrastProp.Value;
    const std::int32_t jas = jasProp.Value;

    if (empty) return;
    if (fast) {
        LevelsFast(in, out, fw, fh, kontrast, jas);
        return;
    }
    for (std::int64_t y = 0; y < fh; ++y)
        for (std::int64_t x = 0; x < fw; ++x) out.Px(y, x) = Level(in.Px(y, x), kontrast, jas);
}

void KontrastniPrechody(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    const std::int32_t rozmach = Property<TIntegerType>(ctx, 0).Value;
    const bool automatic = Property<TBooleanType>(ctx, 1).IsTrue();

    const std::int32_t d = automatic ? ctx.FrameWidth / 100 : rozmach;
    if (d < 0) {
        // A negative distance would reach left of and above the image.
        if (!automatic) ThrowPropertyError(ctx, 0, std::to_string(d), "musí být alespoň 0");
        throw EPropertyError("Vlastnost \"Automatický rozmach\": ze šířky snímku " +
                             std::to_string(ctx.FrameWidth) + " vychází záporný rozmach " + std::to_string(d) + ".");
    }
    out.SetSize(in.Width, in.Height);
    const std::int64_t w = in.Width, h = in.Height;
    const std::int64_t lastRow = h - 1 - d, lastCol = w - 1 - d;
    if (lastRow < 0 || lastCol < 0) return;

    // Rows 0..h-1-d and columns 0..w-1-d are written; reading reaches d
    // further right and down, so up to row h-1 and column w-1.
    if (TakeFastPath(RangeInsideBuffer(0, h - 1, 0, w - 1))) {
        for (std::int64_t y = 0; y <= lastRow; ++y)
            EdgesRow(in.Row(static_cast<int>(y)), in.Row(static_cast<int>(y + d)), out.Row(static_cast<int>(y)),
                     static_cast<int>(lastCol + 1), d);
        return;
    }
    for (std::int64_t y = 0; y <= lastRow; ++y)
        for (std::int64_t x = 0; x <= lastCol; ++x) {
            const std::uint8_t c = in.Px(y, x);
            const int right = AbsDiff(c, in.Px(y, x + d));
            const int below = AbsDiff(c, in.Px(y + d, x));
            out.Px(y, x) = static_cast<std::uint8_t>((right + below) / 2);
        }
}

void Vyhlazeni(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    out.SetSize(in.Width, in.Height);
    const std::int32_t fw = ctx.FrameWidth, fh = ctx.FrameHeight;

    // Rows 1..fh-1 and columns 1..fw-1 are written, reading one row above and
    // one column left. Working in place, every pixel sees its already smoothed
    // left and upper neighbours, which only the pixel-by-pixel loop reproduces.
    if (fw < 2 || fh < 2) return;
    const bool inside = RangeInsideBuffer(0, std::int64_t{fh} - 1, 0, std::int64_t{fw} - 1);
    if (TakeFastPath(inside && &in != &out)) {
#if defined(POLOHA_AVX2_KERNELS)
        if (steps::WideVectors()) {
            for (int y = 1; y < fh; ++y) SmoothRowAvx2(in.Row(y), in.Row(y - 1), out.Row(y), fw);
            return;
        }
#endif
        for (int y = 1; y < fh; ++y) SmoothRow(in.Row(y), in.Row(y - 1), out.Row(y), fw);
        return;
    }
    for (std::int64_t y = 1; y < fh; ++y)
        for (std::int64_t x = 1; x < fw; ++x)
            out.Px(y, x) = static_cast<std::uint8_t>(
                static_cast<unsigned>(in.Px(y, x - 1) + in.Px(y - 1, x) + in.Px(y, x)) / 3u);
}

void Prahovani(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    const std::int32_t dolni = Property<TIntegerType>(ctx, 0).Value;
    const std::int32_t horni = Property<TIntegerType>(ctx, 1).Value;
    out.SetSize(in.Width, in.Height);
    const std::int32_t fw = ctx.FrameWidth, fh = ctx.FrameHeight;
    if (fw <= 0 || fh <= 0) return;

    if (TakeFastPath(RangeInsideBuffer(0, std::int64_t{fh} - 1, 0, std::int64_t{fw} - 1))) {
        // dolni < p < horni for p in 0..255 is first <= p <= last; levels
        // outside 0..255 simply let every grey value (or none) through.
        const std::int64_t first = std::max<std::int64_t>(std::int64_t{dolni} + 1, 0);
        const std::int64_t last = std::min<std::int64_t>(std::int64_t{horni} - 1, 255);
        for (int y = 0; y < fh; ++y) {
            const std::uint8_t* p = in.Row(y);
            std::uint8_t* q = out.Row(y);
            if (first > last) {
                std::memset(q, 0, static_cast<std::size_t>(fw));
                continue;
            }
            const auto base = static_cast<std::uint8_t>(first), span = static_cast<std::uint8_t>(last - first);
            for (int x = 0; x < fw; ++x) q[x] = static_cast<std::uint8_t>(p[x] - base) <= span ? 255 : 0;
        }
        return;
    }
    // Column by column, as the step is defined: a frame taller than the buffer
    // fails in the first column.
    for (std::int64_t x = 0; x < fw; ++x)
        for (std::int64_t y = 0; y < fh; ++y) {
            const std::int32_t v = in.Px(y, x);
            out.Px(y, x) = dolni < v && v < horni ? 255 : 0;
        }
}

}  // namespace poloha
