// The other locators: "Hledání objektu rozdílem" (a score image of how well a
// two-level model fits around each pixel), "Hledání bílého čtverce" (the
// brightest pixel of a fixed window), "Nalezení polohy barvy" (the pixel
// closest to a grey value) and "Rodíl souřadnic" (a point difference).
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/Checked.h"
#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "engine/Values.h"
#include "steps/FirstPhase.h"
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

// ---- "Hledání objektu rozdílem" ----

// The score model of one run: levels, radii, and the division by the number
// of terms d = 4 Ro + 1 as a multiply-high and a shift. With levels of 0..255
// a sum is at most 255 d; for m = ceil(2^(b+sh) / d) and e = m d - 2^(b+sh)
// (0 < e < d), floor(s m / 2^(b+sh)) = floor(s / d) whenever s e < 2^(b+sh).
struct TScoreModel {
    std::uint8_t li, lo;
    int ri, ro;
    std::uint32_t m;  // multiplier
    int bits;         // b + sh
};

// A sum fits 16 bits up to Ro = 63 (255 x 253 = 64515). Takes the cross
// mean's 16-bit multiply-and-shift divisor where it is exact for every sum.
bool SixteenBitDivision(TScoreModel& model) {
    if (model.ro > 63) return false;
    const std::uint32_t d = 4 * static_cast<std::uint32_t>(model.ro) + 1;
    const TMulShiftDivisor16 divide(d, 255 * d);
    if (!divide.Exact) return false;
    model.m = divide.Multiplier;
    model.bits = 16 + divide.Shift;
    return true;
}

// The same with 32-bit sums: exact while 255 d^2 < 2^32, d < 4104, which
// every radius the buffer can hold satisfies (d <= 1537).
void ThirtyTwoBitDivision(TScoreModel& model) {
    const std::uint64_t d = 4 * static_cast<std::uint64_t>(model.ro) + 1;
    model.m = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + d - 1) / d);
    model.bits = 32;
}

// The score, term by term:
//   |P[y][x-1] - Li|
//   + Ri terms of (|P[y+k][x] - Li| + |P[y-k][x] - Li| + |P[y][x+1] - Li| + |P[y][x-1] - Li|)
//   + (Ro - Ri) terms of the same with Lo.
// The horizontal neighbours do not move with k, so they enter with a count.
// The vertical terms are column sums of deviations over bands of rows, the
// centre row counted twice: with A = |P - Li| and B = |P - Lo|,
//   Ri >= 1: A over rows y-Ri+1..y+Ri-1, plus A[y], plus B over rows
//            y-Ro+1..y+Ro-1 less B over rows y-Ri+1..y+Ri-1;
//   Ri = 0:  B over rows y-Ro+1..y+Ro-1, plus B[y].
// Each band moves down a row by adding the row that enters and taking off
// the row that leaves, so a pixel costs the same at any radius.
template <class Sum>
struct TScoreBands {
    Sum innerA[TScanImage::MaxWidth];
    Sum outerB[TScanImage::MaxWidth];
    Sum innerB[TScanImage::MaxWidth];
};

// Column sums of |P - level| over rows first..last (none when last < first).
template <class Sum>
[[gnu::always_inline]] inline void BandSums(Sum* sum, const TScanImage& in, int first, int last, int x0, int count,
                                            std::uint8_t level) {
    for (int x = 0; x < count; ++x) sum[x] = 0;
    for (int r = first; r <= last; ++r) {
        const std::uint8_t* row = in.Row(r) + x0;
        for (int x = 0; x < count; ++x) sum[x] = static_cast<Sum>(sum[x] + AbsDiff(row[x], level));
    }
}

template <class Sum>
[[gnu::always_inline]] inline void SlideBand(Sum* sum, const std::uint8_t* enter, const std::uint8_t* leave, int count,
                                             std::uint8_t level) {
    for (int x = 0; x < count; ++x)
        sum[x] = static_cast<Sum>(sum[x] + AbsDiff(enter[x], level) - AbsDiff(leave[x], level));
}

// Rows y0..y1 of the score for columns x0..x0+count-1. Every band sum and
// every finished score fits Sum: a band holds at most 2 Ro - 1 deviations of
// 255, a score 4 Ro + 1 (see the divisions above).
template <class Sum>
[[gnu::always_inline]] inline void ScoreRowsBody(const TScanImage& in, TScanImage& out, int y0, int y1, int x0,
                                                 int count, const TScoreModel& model, TScoreBands<Sum>& bands) {
    const std::uint8_t li = model.li, lo = model.lo;
    const int ri = model.ri, ro = model.ro;
    const auto wl = static_cast<Sum>(1 + ri), wr = static_cast<Sum>(ri), wo = static_cast<Sum>(ro - ri);
    Sum* innerA = bands.innerA;
    Sum* outerB = bands.outerB;
    Sum* innerB = bands.innerB;
    BandSums(outerB, in, y0 - ro + 1, y0 + ro - 1, x0, count, lo);
    if (ri >= 1) {
        BandSums(innerA, in, y0 - ri + 1, y0 + ri - 1, x0, count, li);
        BandSums(innerB, in, y0 - ri + 1, y0 + ri - 1, x0, count, lo);
    }
    const auto divide = [&model](Sum sum) -> std::uint32_t {
        if constexpr (sizeof(Sum) == 2) {
            const auto high = static_cast<std::uint16_t>(
                (static_cast<std::uint32_t>(sum) * static_cast<std::uint32_t>(static_cast<std::uint16_t>(model.m))) >>
                16);
            return static_cast<std::uint32_t>(high >> (model.bits - 16));
        } else {
            return static_cast<std::uint32_t>((static_cast<std::uint64_t>(sum) * model.m) >> 32);
        }
    };
    for (int y = y0;; ++y) {
        const std::uint8_t* c = in.Row(y) + x0;
        std::uint8_t* q = out.Row(y) + x0;
        const auto sides = [&](int x) {
            const auto left = c[x - 1], right = c[x + 1];
            return AbsDiff(left, li) * wl + AbsDiff(right, li) * wr + (AbsDiff(left, lo) + AbsDiff(right, lo)) * wo +
                   outerB[x];
        };
        if (ri >= 1) {
            for (int x = 0; x < count; ++x) {
                const auto s = static_cast<Sum>(sides(x) + innerA[x] + AbsDiff(c[x], li) - innerB[x]);
                q[x] = static_cast<std::uint8_t>(255 - (divide(s) & 255));
            }
        } else {
            for (int x = 0; x < count; ++x) {
                const auto s = static_cast<Sum>(sides(x) + AbsDiff(c[x], lo));
                q[x] = static_cast<std::uint8_t>(255 - (divide(s) & 255));
            }
        }
        if (y == y1) break;
        SlideBand(outerB, in.Row(y + ro) + x0, in.Row(y - ro + 1) + x0, count, lo);
        if (ri >= 1) {
            SlideBand(innerA, in.Row(y + ri) + x0, in.Row(y - ri + 1) + x0, count, li);
            SlideBand(innerB, in.Row(y + ri) + x0, in.Row(y - ri + 1) + x0, count, lo);
        }
    }
}

#if defined(POLOHA_AVX2_KERNELS)
// The same loops compiled for 256-bit vectors.
template <class Sum>
__attribute__((target("avx2"))) void ScoreRowsAvx2(const TScanImage& in, TScanImage& out, int y0, int y1, int x0,
                                                   int count, const TScoreModel& model, TScoreBands<Sum>& bands) {
    ScoreRowsBody(in, out, y0, y1, x0, count, model, bands);
}
#endif

template <class Sum>
void Score(const TScanImage& in, TScanImage& out, int y0, int y1, int x0, int count, const TScoreModel& model) {
    TScoreBands<Sum> bands;
#if defined(POLOHA_AVX2_KERNELS)
    if (steps::WideVectors()) {
        ScoreRowsAvx2(in, out, y0, y1, x0, count, model, bands);
        return;
    }
#endif
    ScoreRowsBody(in, out, y0, y1, x0, count, model, bands);
}

// The smallest distance |t - P[x]| over a row of w pixels.
std::uint8_t RowClosest(const std::uint8_t* row, int w, std::uint8_t t) {
    std::uint8_t best = 255;
    for (int x = 0; x < w; ++x) best = std::min(best, AbsDiff(t, row[x]));
    return best;
}

// The first column whose distance to t is d (one exists).
int FirstAtDistance(const std::uint8_t* row, int w, std::uint8_t t, std::uint8_t d) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i target = _mm_set1_epi8(static_cast<char>(t)), distance = _mm_set1_epi8(static_cast<char>(d));
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i diff = _mm_sub_epi8(_mm_max_epu8(v, target), _mm_min_epu8(v, target));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(diff, distance));
        if (hits != 0) return x + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    while (AbsDiff(t, row[x]) != d) ++x;
    return x;
}

#if defined(POLOHA_AVX2_KERNELS)
__attribute__((target("avx2"))) std::uint8_t RowClosestAvx2(const std::uint8_t* row, int w, std::uint8_t t) {
    const __m256i target = _mm256_set1_epi8(static_cast<char>(t));
    __m256i best = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        best = _mm256_min_epu8(best, _mm256_sub_epi8(_mm256_max_epu8(v, target), _mm256_min_epu8(v, target)));
    }
    __m128i b = _mm_min_epu8(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 8));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 4));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 2));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 1));
    auto low = static_cast<std::uint8_t>(_mm_cvtsi128_si32(b));
    for (; x < w; ++x) low = std::min(low, AbsDiff(t, row[x]));
    return low;
}
#endif

}  // namespace

void HledaniObjektuRozdilem(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    const std::int32_t li = Property<TIntegerType>(ctx, 0).Value;
    const std::int32_t lo = Property<TIntegerType>(ctx, 1).Value;
    const std::int32_t ri = Property<TIntegerType>(ctx, 2).Value;
    TIntegerType& roProp = Property<TIntegerType>(ctx, 3);

    // Levels are grey values; outside 0..255 a term could exceed 255 and the
    // score would wrap. The horizontal samples reach one column left, so the
    // outer radius must be at least 1 once it has been raised to the inner.
    if (li < 0 || li > 255) ThrowPropertyError(ctx, 0, std::to_string(li), "musí být 0 až 255");
    if (lo < 0 || lo > 255) ThrowPropertyError(ctx, 1, std::to_string(lo), "musí být 0 až 255");
    if (ri < 0) ThrowPropertyError(ctx, 2, std::to_string(ri), "musí být alespoň 0");
    if (std::max(ri, roProp.Value) < 1) ThrowPropertyError(ctx, 3, std::to_string(roProp.Value), "musí být alespoň 1");

    if (ri >= roProp.Value) roProp.Value = ri;  // kept for later frames and saved with the method
    const std::int64_t ro = roProp.Value;
    out.SetSize(in.Width, in.Height);
    const std::int64_t w = in.Width, h = in.Height;
    const std::int64_t y0 = ro, y1 = h - ro - 1, x0 = ro, x1 = w - ro - 1;

    // Reading covers rows y-ro+1..y+ro-1 and columns x-1..x+1 of every
    // scanned pixel. In place, the pixel-by-pixel loop reads rows above and
    // the column to the left already scored, which only it reproduces.
    if (y1 < y0 || x1 < x0) return;  // 2 Ro >= W or 2 Ro >= H: nothing to score
    if (TakeFastPath(RangeInsideBuffer(1, h - 2, ro - 1, w - ro) && &in != &out)) {
        TScoreModel model{static_cast<std::uint8_t>(li), static_cast<std::uint8_t>(lo), ri, static_cast<int>(ro), 0, 0};
        const int first = static_cast<int>(x0), count = static_cast<int>(x1 - x0 + 1);
        if (SixteenBitDivision(model)) {
            Score<std::uint16_t>(in, out, static_cast<int>(y0), static_cast<int>(y1), first, count, model);
        } else {
            ThirtyTwoBitDivision(model);
            Score<std::uint32_t>(in, out, static_cast<int>(y0), static_cast<int>(y1), first, count, model);
        }
        return;
    }
    const std::uint64_t divisor = 4 * static_cast<std::uint64_t>(ro) + 1;
    const auto dev = [](std::uint8_t p, std::int32_t level) {
        return static_cast<std::uint64_t>(p > level ? p - level : level - p);
    };
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x) {
            std::uint64_t s = dev(in.Px(y, x - 1), li);
            for (std::int64_t k = 0; k < ri; ++k)
                s += dev(in.Px(y + k, x), li) + dev(in.Px(y - k, x), li) + dev(in.Px(y, x + 1), li) +
                     dev(in.Px(y, x - 1), li);
            for (std::int64_t k = ri; k < ro; ++k)
                s += dev(in.Px(y + k, x), lo) + dev(in.Px(y - k, x), lo) + dev(in.Px(y, x + 1), lo) +
                     dev(in.Px(y, x - 1), lo);
            const std::uint64_t q = s / divisor;
            out.Px(y, x) = static_cast<std::uint8_t>(255 - q % 256);
        }
}

void HledaniBilehoCtverce(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TPointType& point = OutputPin<TPointType>(ctx, 0);
    point.Found = true;
    const std::int32_t w = in.Width, h = in.Height;

    // Computed in double precision exactly as written: W / 100.0 x 85.0 may
    // fall just below 0.85 W for a few widths that are multiples of 20, and the
    // window then ends one column earlier.
    const std::int32_t x0 = TruncToInt32(static_cast<double>(w) * 0.75);
    const std::int32_t y0 = RoundToInt32(static_cast<double>(h) / 5.0 * 2.0);
    const std::int32_t x1 = TruncToInt32(static_cast<double>(w) / 100.0 * 85.0);

    // Rows h - i for i = y0..h-1, that is h-y0 down to 1; columns x0..x1.
    const std::int64_t top = std::int64_t{h} - y0;
    if (top < 1 || x1 < x0) return;  // nothing to search: the point keeps its value
    std::uint8_t best = 0;
    if (TakeFastPath(RangeInsideBuffer(1, top, x0, x1))) {
        for (std::int64_t r = top; r >= 1; --r) {
            const std::uint8_t* row = in.Row(static_cast<int>(r));
            std::uint8_t rowMax = 0;
            for (std::int32_t x = x0; x <= x1; ++x) rowMax = std::max(rowMax, row[x]);
            if (rowMax <= best) continue;
            // The first column holding the row's maximum wins within the row.
            std::int32_t x = x0;
            while (row[x] != rowMax) ++x;
            best = rowMax;
            point.X = x;
            point.Y = static_cast<std::int32_t>(r);
        }
        return;
    }
    for (std::int64_t i = y0; i <= std::int64_t{h} - 1; ++i)
        for (std::int64_t x = x0; x <= x1; ++x) {
            const std::uint8_t v = in.Px(h - i, x);
            if (v > best) {
                best = v;
                point.X = static_cast<std::int32_t>(x);
                point.Y = static_cast<std::int32_t>(h - i);
            }
        }
}

void NalezeniPolohyBarvy(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TPointType& point = OutputPin<TPointType>(ctx, 0);
    point.Found = true;
    const std::int32_t target = Property<TIntegerType>(ctx, 0).Value;
    if (target < 0 || target > 255) ThrowPropertyError(ctx, 0, std::to_string(target), "musí být 0 až 255");
    const auto t = static_cast<std::uint8_t>(target);
    const std::int32_t fw = ctx.FrameWidth, fh = ctx.FrameHeight;

    // A distance of 255 never wins: the point then keeps its previous value.
    std::uint8_t best = 255;
    const bool any = fw > 0 && fh > 0;
    if (any && TakeFastPath(RangeInsideBuffer(0, std::int64_t{fh} - 1, 0, std::int64_t{fw} - 1))) {
        for (int y = 0; y < fh && best > 0; ++y) {  // nothing beats a distance of 0
            const std::uint8_t* row = in.Row(y);
#if defined(POLOHA_AVX2_KERNELS)
            const std::uint8_t rowBest = steps::WideVectors() ? RowClosestAvx2(row, fw, t) : RowClosest(row, fw, t);
#else
            const std::uint8_t rowBest = RowClosest(row, fw, t);
#endif
            if (rowBest >= best) continue;
            const int x = FirstAtDistance(row, fw, t, rowBest);
            best = rowBest;
            point.X = x;
            point.Y = y;
        }
    } else if (any) {
        for (std::int64_t y = 0; y < fh; ++y)
            for (std::int64_t x = 0; x < fw; ++x) {
                const std::uint8_t d = AbsDiff(t, in.Px(y, x));
                if (d < best) {
                    best = d;
                    point.X = static_cast<std::int32_t>(x);
                    point.Y = static_cast<std::int32_t>(y);
                }
            }
    }
    SetLocalOutputPin(ctx, 0, &point);
}

void RozdilSouradnic(TDetekce& ctx) {
    const TPointType& p1 = InputPin<TPointType>(ctx, 0);
    const TPointType& p2 = InputPin<TPointType>(ctx, 1);
    TPointType& result = OutputPin<TPointType>(ctx, 0);
    if (!p1.Found || !p2.Found) {
        result.Found = false;
        return;
    }
    result.Found = true;
    // X first, then Y, each overflow-checked; the result may be one of the inputs.
    result.X = CheckedSub(CheckedAdd(p2.X, 500), p1.X);
    result.Y = CheckedSub(CheckedAdd(p2.Y, 500), p1.Y);
}

}  // namespace poloha
