// First-phase locators. Each body takes input image 0, writes the measure it
// minimised into output image 0 and, when a candidate wins, its position into
// output point 1. Every hot loop has a fast path over raw rows, taken when all
// the pixels it touches lie in the buffer, and the checked reference path,
// which follows the steps' loops pixel by pixel and ends with the range error
// where they leave the buffer.
#include "steps/FirstPhase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "engine/Detekce.h"
#include "engine/StepBodies.h"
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

using i64 = std::int64_t;

constexpr i64 kBufW = TScanImage::MaxWidth;
constexpr i64 kBufH = TScanImage::MaxHeight;

bool FastPathsAllowed() { return !ForceReferencePaths.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Square mean

// Squares are summed one row of squares (a band) at a time, from per-column
// sums over the band's rows. The visiting order of the squares (gx outer, gy
// inner) survives as the tie-break: an equal sum wins only with a smaller gx,
// since bands come in ascending gy. A band is read whole before it is
// written, so input and output may be one image. Acc holds a column sum of b
// pixels (16 bits up to b = 257).

// colsum[x] = P[y0][x] + ... + P[y0 + b - 1][x] for x = from..cols - 1. Each
// block of columns is summed over all the band's rows in registers.
template <class Acc>
void BandColumnSums(const TScanImage& in, int y0, int b, int cols, Acc* __restrict colsum, int from = 0) {
    int x = from;
#if defined(__SSE2__)
    if constexpr (sizeof(Acc) == 2) {
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= cols; x += 16) {
            __m128i lo = zero, hi = zero;
            for (int y = y0; y < y0 + b; ++y) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.Row(y) + x));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colsum + x), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(colsum + x + 8), hi);
        }
    }
#endif
    for (; x < cols; ++x) {
        Acc sum = 0;
        for (int y = y0; y < y0 + b; ++y) sum = static_cast<Acc>(sum + in.Row(y)[x]);
        colsum[x] = sum;
    }
}

#if defined(POLOHA_AVX2_KERNELS)
// The blocks of 32 columns; returns the columns done, which leave fewer than
// 32 to BandColumnSums.
__attribute__((target("avx2"))) int BandColumnSumsAvx2(const TScanImage& in, int y0, int b, int cols,
                                                       std::uint16_t* __restrict colsum) {
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int y = y0; y < y0 + b; ++y) {
            const std::uint8_t* row = in.Row(y) + x;
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))));
            hi =
                _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colsum + x), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colsum + x + 16), hi);
    }
    return x;
}
#endif

template <class Acc>
void ColumnSums(const TScanImage& in, int y0, int b, int cols, Acc* colsum) {
#if defined(POLOHA_AVX2_KERNELS)
    if constexpr (sizeof(Acc) == 2) {
        if (steps::WideVectors())
            return BandColumnSums(in, y0, b, cols, colsum, BandColumnSumsAvx2(in, y0, b, cols, colsum));
    }
#endif
    BandColumnSums(in, y0, b, cols, colsum);
}

#if defined(__SSE2__)
// Squares of 4 x 4 four at a time: from sixteen column sums the four square
// sums, their means (s div 16) spread over four bytes each, and the band's
// first smallest sum. Returns the number of squares done.
int SquaresOfFour(const std::uint16_t* colsum, int nx, int gy, std::uint8_t* means, std::uint32_t& best, int& bestGx,
                  int& bestGy) {
    alignas(16) std::uint32_t sums[kBufW / 4];
    const __m128i low16 = _mm_set1_epi64x(0xFFFF);
    __m128i lowest = _mm_set1_epi32(0x7FFF);
    int gx = 0;
    for (; gx + 4 <= nx; gx += 4) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colsum + 4 * gx));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colsum + 4 * gx + 8));
        // At most 16 x 255 = 4080: pairs, then quadruples, stay within 16 bits.
        v0 = _mm_add_epi16(v0, _mm_srli_epi32(v0, 16));
        v1 = _mm_add_epi16(v1, _mm_srli_epi32(v1, 16));
        v0 = _mm_and_si128(_mm_add_epi16(v0, _mm_srli_epi64(v0, 32)), low16);
        v1 = _mm_and_si128(_mm_add_epi16(v1, _mm_srli_epi64(v1, 32)), low16);
        const __m128i s = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(v0), _mm_castsi128_ps(v1), _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + gx), s);
        lowest = _mm_min_epi16(lowest, s);  // sums below 2^15: the upper halves stay 0
        __m128i m = _mm_srli_epi32(s, 4);
        m = _mm_or_si128(m, _mm_slli_epi32(m, 8));
        m = _mm_or_si128(m, _mm_slli_epi32(m, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(means + 4 * gx), m);
    }
    if (gx == 0) return 0;
    lowest = _mm_min_epi16(lowest, _mm_shuffle_epi32(lowest, _MM_SHUFFLE(1, 0, 3, 2)));
    lowest = _mm_min_epi16(lowest, _mm_shuffle_epi32(lowest, _MM_SHUFFLE(2, 3, 0, 1)));
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lowest));
    if (low <= best) {
        int first = 0;
        while (sums[first] != low) ++first;
        if (low < best || first < bestGx) {
            best = low;
            bestGx = first;
            bestGy = gy;
        }
    }
    return gx;
}
#endif

// B > 0 is the square size known when compiled (small squares, where the
// per-square work dominates); B = 0 takes it from b.
template <class Acc, int B>
void SquareMeansFast(const TScanImage& in, TScanImage& out, TPointType& point, int bRun, int nx, int ny) {
    const int b = B > 0 ? B : bRun;
    const int cols = nx * b;
    const auto area = static_cast<std::uint32_t>(b) * static_cast<std::uint32_t>(b);
    std::array<Acc, kBufW> colsum;
    std::array<std::uint8_t, kBufW> means;  // one row of the band's mosaic
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    int bestGx = 0, bestGy = 0;
    for (int gy = 0; gy < ny; ++gy) {
        const int y0 = gy * b;
        ColumnSums(in, y0, b, cols, colsum.data());
        int gx = 0;
#if defined(__SSE2__)
        if constexpr (B == 4 && sizeof(Acc) == 2)
            gx = SquaresOfFour(colsum.data(), nx, gy, means.data(), best, bestGx, bestGy);
#endif
        for (; gx < nx; ++gx) {
            const Acc* c = colsum.data() + gx * b;
            std::uint32_t s = 0;
            for (int k = 0; k < b; ++k) s += c[k];
            if (s < best || (s == best && gx < bestGx)) {
                best = s;
                bestGx = gx;
                bestGy = gy;
            }
            // (s div b) div b = s div b^2.
            const auto mean = static_cast<std::uint8_t>(s / area);
            if constexpr (B > 0) {
                for (int k = 0; k < B; ++k) means[static_cast<std::size_t>(gx * B + k)] = mean;
            } else {
                std::memset(means.data() + gx * b, mean, static_cast<std::size_t>(b));
            }
        }
        for (int y = y0; y < y0 + b; ++y) std::memcpy(out.Row(y), means.data(), static_cast<std::size_t>(cols));
    }
    point.X = bestGx * b + b / 2;
    point.Y = bestGy * b + b / 2;
}

void SquareMeansReference(const TScanImage& in, TScanImage& out, TPointType& point, i64 b, i64 nx, i64 ny) {
    const auto ub = static_cast<std::uint32_t>(b);
    std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
    for (i64 gx = 0; gx < nx; ++gx) {
        for (i64 gy = 0; gy < ny; ++gy) {
            std::uint32_t s = 0;
            for (i64 y = gy * b; y < gy * b + b; ++y)
                for (i64 x = gx * b; x < gx * b + b; ++x) s += in.Px(y, x);
            if (s < best) {
                best = s;
                point.X = static_cast<std::int32_t>(gx * b + b / 2);
                point.Y = static_cast<std::int32_t>(gy * b + b / 2);
            }
            const auto mean = static_cast<std::uint8_t>(s / ub / ub);
            for (i64 y = gy * b; y < gy * b + b; ++y)
                for (i64 x = gx * b; x < gx * b + b; ++x) out.Px(y, x) = mean;
        }
    }
}

// ---------------------------------------------------------------------------
// Cross mean: C(x, y) = (vertical line + horizontal line of 2r + 1 pixels) div
// (4r + 2) over r <= x <= W - r - 1, r <= y <= H - r - 1, rows ascending.

enum class TCrossKind {
    Direct,      // "Tmavé okolí 1": each pixel's cross summed afresh
    SizedTable,  // "Tmavé okolí 2": sliding sums, a column-sum table of W - 2r entries
    FixedTable,  // "tmavé okolí ASM": sliding sums, a table of a fixed 1024 entries
};

// The first smallest mean in scanning order; starts above every mean.
struct TBestPixel {
    int M = 256;
    int X = 0;
    int Y = 0;
};

// Row y's means q[0..n) stand for columns x0..x0 + n - 1, and low is their
// minimum (found alongside, in vector lanes). Only when it beats the best so
// far is its first position looked up, which keeps the first minimum in scan
// order.
void KeepFirstMinimum(const std::uint8_t* q, int n, std::uint8_t low, int x0, int y, TBestPixel& best) {
    if (low < best.M) {
        const auto* at = static_cast<const std::uint8_t*>(std::memchr(q, low, static_cast<std::size_t>(n)));
        best = TBestPixel{low, x0 + static_cast<int>(at - q), y};
    }
}

std::uint8_t RowMinimum(const std::uint8_t* q, int n) {
    std::uint8_t low = 255;
    for (int i = 0; i < n; ++i) low = std::min(low, q[i]);
    return low;
}

// O(1) per pixel: one running sum per column, one along the row. Acc holds a
// column sum of 2r + 1 pixels (16 bits up to r = 128); the table's entry i
// stands for column i + r. Each row is done in passes the compiler vectorises,
// except the running sum along the row, which is kept as prefix sums (one add
// per pixel) so that the window sums come out of a vector subtraction.
template <class Acc>
void CrossMeanSlidingFast(const TScanImage& in, TScanImage& out, int r, int w, int h, TBestPixel& best) {
    const int n = w - 2 * r;
    std::array<Acc, kBufW> table;
    Acc* __restrict colsum = table.data();
    std::fill_n(colsum, n, Acc{0});
    for (int y = 0; y < 2 * r; ++y) {
        const std::uint8_t* __restrict p = in.Row(y) + r;
        for (int i = 0; i < n; ++i) colsum[i] = static_cast<Acc>(colsum[i] + p[i]);
    }
    const TCrossMeanDivisor divide(r);
    std::array<std::uint32_t, kBufW + 1> prefixTable;
    std::uint32_t* __restrict prefix = prefixTable.data();
    for (int y = r; y < h - r; ++y) {
        // Column sums over rows y - r..y + r: the entering row in, and (but in
        // the first row) the row that left after the previous one out.
        const std::uint8_t* __restrict enter = in.Row(y + r) + r;
        if (y == r) {
            for (int i = 0; i < n; ++i) colsum[i] = static_cast<Acc>(colsum[i] + enter[i]);
        } else {
            const std::uint8_t* __restrict leave = in.Row(y - r - 1) + r;
            for (int i = 0; i < n; ++i) colsum[i] = static_cast<Acc>(colsum[i] + enter[i] - leave[i]);
        }
        // prefix[j] = P[y][0] + ... + P[y][j - 1]; the window of column x is
        // prefix[x + r + 1] - prefix[x - r].
        const std::uint8_t* __restrict row = in.Row(y);
        std::uint32_t run = 0;
        prefix[0] = 0;
        for (int j = 0; j < w; ++j) prefix[j + 1] = run += row[j];

        std::uint8_t* __restrict q = out.Row(y) + r;
        const std::uint32_t* __restrict upper = prefix + 2 * r + 1;
        for (int i = 0; i < n; ++i) q[i] = divide(static_cast<std::uint32_t>(colsum[i]) + (upper[i] - prefix[i]));
        KeepFirstMinimum(q, n, RowMinimum(q, n), r, y, best);
    }
}

#if defined(__SSE2__)
// The sliding sums for radii 1..127 in 16-bit lanes: the column sums (2r + 1
// pixels) and the row's window sums (2r + 1 pixels) both stay below 2^16. The
// row's prefix sums are scanned in registers (modulo 2^16, which leaves the
// window differences exact), and the divide is TWindowDivisor16 on the
// halved sum, floor((c + h) / 2) = avg(c, h) - ((c ^ h) & 1).
void CrossMeanSlidingSse2(const TScanImage& in, TScanImage& out, int r, int w, int h, TBestPixel& best) {
    const int n = w - 2 * r, odd = 2 * r + 1;
    std::array<std::uint16_t, kBufW> table;
    std::uint16_t* __restrict colsum = table.data();
    std::fill_n(colsum, n, std::uint16_t{0});
    for (int y = 0; y < 2 * r; ++y) {
        const std::uint8_t* __restrict p = in.Row(y) + r;
        for (int i = 0; i < n; ++i) colsum[i] = static_cast<std::uint16_t>(colsum[i] + p[i]);
    }
    // prefix[j] = P[y][0] + ... + P[y][j - 1] (mod 2^16), j = 0..w; filled in
    // blocks of 16 columns, which end by column 1023 since w <= 1024.
    std::array<std::uint16_t, kBufW + 1> prefixTable;
    std::uint16_t* prefix = prefixTable.data();
    prefix[0] = 0;

    const TWindowDivisor16 divide(odd);
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i multiplier = _mm_set1_epi16(static_cast<short>(divide.Multiplier));
    const __m128i shift = _mm_cvtsi32_si128(divide.Shift);
    auto scan = [](__m128i v) {
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        return _mm_add_epi16(v, _mm_slli_si128(v, 8));
    };
    auto lastLane = [](__m128i v) {
        const __m128i t = _mm_shufflehi_epi16(v, 0xFF);
        return _mm_unpackhi_epi64(t, t);
    };
    // The column sums move down one row as they are used: the entering row in,
    // the row that left after the previous one out (none in the first row).
    static constexpr std::uint8_t kNoRow[kBufW] = {};
    const std::uint8_t* enter = nullptr;
    const std::uint8_t* leave = nullptr;
    auto means8 = [&](int i) {
        const __m128i in8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(enter + i)), zero);
        const __m128i out8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(leave + i)), zero);
        const __m128i c =
            _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colsum + i)), in8), out8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colsum + i), c);
        const __m128i win = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix + i + odd)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(prefix + i)));
        const __m128i t = _mm_sub_epi16(_mm_avg_epu16(c, win), _mm_and_si128(_mm_xor_si128(c, win), one));
        const __m128i hi = _mm_mulhi_epu16(t, multiplier);
        return _mm_srl_epi16(_mm_add_epi16(hi, _mm_srli_epi16(_mm_sub_epi16(t, hi), 1)), shift);
    };

    for (int y = r; y < h - r; ++y) {
        enter = in.Row(y + r) + r;
        leave = y == r ? kNoRow : in.Row(y - r - 1) + r;

        const std::uint8_t* row = in.Row(y);
        // Each block is scanned on its own; only the carry, one add per block,
        // runs from block to block.
        __m128i carry = zero;
        for (int j = 0; j < w; j += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
            const __m128i lo = scan(_mm_unpacklo_epi8(bytes, zero));
            const __m128i hi = scan(_mm_unpackhi_epi8(bytes, zero));
            const __m128i loTotal = lastLane(lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + j + 1), _mm_add_epi16(lo, carry));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + j + 9),
                             _mm_add_epi16(hi, _mm_add_epi16(carry, loTotal)));
            carry = _mm_add_epi16(carry, _mm_add_epi16(loTotal, lastLane(hi)));
        }

        std::uint8_t* q = out.Row(y) + r;
        __m128i lowest = _mm_set1_epi8(-1);
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i m = _mm_packus_epi16(means8(i), means8(i + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), m);
            lowest = _mm_min_epu8(lowest, m);
        }
        lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 8));
        lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 4));
        lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 2));
        lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 1));
        auto low = static_cast<std::uint8_t>(_mm_cvtsi128_si32(lowest));
        for (; i < n; ++i) {
            colsum[i] = static_cast<std::uint16_t>(colsum[i] + enter[i] - leave[i]);
            const std::uint32_t c = colsum[i], win = static_cast<std::uint16_t>(prefix[i + odd] - prefix[i]);
            q[i] = static_cast<std::uint8_t>(divide(static_cast<std::uint16_t>((c + win) >> 1)));
            low = std::min(low, q[i]);
        }
        KeepFirstMinimum(q, n, low, r, y, best);
    }
}
#endif

#if defined(POLOHA_AVX2_KERNELS)
// The same sliding sums in 256-bit vectors: sixteen 16-bit lanes per step.

// How a lane's column sum c and row window h become floor((c + h) / (4r + 2)).
enum class TCrossDivide {
    SumMulShift,   // c + h fits 16 bits (r <= 63) and TMulShiftDivisor16 is exact for it
    HalfMulShift,  // the halved sum, with TMulShiftDivisor16 exact for 2r + 1
    HalfRoundUp,   // the halved sum, with TWindowDivisor16
};

struct TCrossDivideVectors {
    __m256i Multiplier;
    __m128i Shift;
};

template <TCrossDivide Divide>
__attribute__((target("avx2"), always_inline)) inline __m256i CrossQuotients(__m256i c, __m256i h,
                                                                             const TCrossDivideVectors& d) {
    if constexpr (Divide == TCrossDivide::SumMulShift) {
        return _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(c, h), d.Multiplier), d.Shift);
    } else {
        // floor((c + h) / 2) = avg(c, h) - ((c ^ h) & 1), without overflowing 16 bits.
        const __m256i one = _mm256_set1_epi16(1);
        const __m256i t = _mm256_sub_epi16(_mm256_avg_epu16(c, h), _mm256_and_si256(_mm256_xor_si256(c, h), one));
        const __m256i hi = _mm256_mulhi_epu16(t, d.Multiplier);
        if constexpr (Divide == TCrossDivide::HalfMulShift) return _mm256_srl_epi16(hi, d.Shift);
        return _mm256_srl_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(_mm256_sub_epi16(t, hi), 1)), d.Shift);
    }
}

// Sums of four pixels p[j..j + 3] for j = 0..15, or of eight (four at j and
// four at j + 4): mpsadbw against zero sums eight windows in each 128-bit
// half, so the halves hold bytes p[0..15] and p[8..23].
template <bool Eight>
__attribute__((target("avx2"), always_inline)) inline __m256i SumsOfFour16(const std::uint8_t* p) {
    const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8), reinterpret_cast<const __m128i*>(p));
    const __m256i four = _mm256_mpsadbw_epu8(a, _mm256_setzero_si256(), 0x00);
    if constexpr (!Eight) return four;
    return _mm256_add_epi16(four, _mm256_mpsadbw_epu8(a, _mm256_setzero_si256(), 0x24));  // + p[j + 4..j + 7]
}

__attribute__((target("avx2"), always_inline)) inline __m256i Pixels16(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Window sums p[j] + ... + p[j + Odd - 1] for j = 0..15 and Odd = 3..15,
// from sums of eight and four and one pixel added or taken off. They read at
// most 6 bytes past the last pixel of the last window.
template <int Odd>
__attribute__((target("avx2"), always_inline)) inline __m256i SmallWindows16(const std::uint8_t* p) {
    constexpr int eights = Odd / 8, rest = Odd % 8, at = 8 * eights;
    __m256i s = _mm256_setzero_si256();
    for (int k = 0; k < eights; ++k) s = _mm256_add_epi16(s, SumsOfFour16<true>(p + 8 * k));
    if constexpr (rest == 1) return _mm256_add_epi16(s, Pixels16(p + at));
    if constexpr (rest == 3)
        return _mm256_sub_epi16(_mm256_add_epi16(s, SumsOfFour16<false>(p + at)), Pixels16(p + at + 3));
    if constexpr (rest == 5)
        return _mm256_add_epi16(_mm256_add_epi16(s, SumsOfFour16<false>(p + at)), Pixels16(p + at + 4));
    if constexpr (rest == 7)
        return _mm256_sub_epi16(_mm256_add_epi16(s, SumsOfFour16<true>(p + at)), Pixels16(p + at + 7));
    return s;
}

// Means of the sixteen columns i..i+15 of a row: the column sums move down a
// row (enter in, leave out), and the row's windows come from the prefix sums
// (Odd = 0) or straight from the row's pixels (small windows).
template <int Odd, TCrossDivide Divide>
__attribute__((target("avx2"), always_inline)) inline __m256i CrossMeans16(
    const std::uint8_t* enter, const std::uint8_t* leave, std::uint16_t* colsum, const std::uint8_t* row,
    const std::uint16_t* prefix, int odd, int i, const TCrossDivideVectors& d) {
    const __m256i c = _mm256_sub_epi16(
        _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(colsum + i)), Pixels16(enter + i)),
        Pixels16(leave + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colsum + i), c);
    __m256i win;
    if constexpr (Odd == 0) {
        win = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + i + odd)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + i)));
    } else {
        win = SmallWindows16<Odd>(row + i);
    }
    return CrossQuotients<Divide>(c, win, d);
}

// Element 7 of each 128-bit half, broadcast over that half.
__attribute__((target("avx2"), always_inline)) inline __m256i LastOfHalves(__m256i v) {
    const __m256i t = _mm256_shufflehi_epi16(v, 0xFF);
    return _mm256_unpackhi_epi64(t, t);
}

// Odd = 2r + 1 for the small windows, 0 for any radius 1..127 through the
// row's prefix sums.
template <int Odd, TCrossDivide Divide>
__attribute__((target("avx2"))) void CrossMeanSlidingAvx2(const TScanImage& in, TScanImage& out, int r, int w, int h,
                                                          std::uint16_t multiplier, std::uint16_t shift,
                                                          TBestPixel& best) {
    const int n = w - 2 * r, odd = 2 * r + 1;
    std::array<std::uint16_t, kBufW> table;
    std::uint16_t* colsum = table.data();
    std::fill_n(colsum, n, std::uint16_t{0});
    for (int y = 0; y < 2 * r; ++y) {
        const std::uint8_t* p = in.Row(y) + r;
        for (int i = 0; i < n; ++i) colsum[i] = static_cast<std::uint16_t>(colsum[i] + p[i]);
    }
    // prefix[j] = P[y][0] + ... + P[y][j - 1] (mod 2^16), j = 0..w, in blocks
    // of 16 columns, which end by column 1023 since w <= 1024.
    std::array<std::uint16_t, kBufW + 1> prefixTable;
    std::uint16_t* prefix = prefixTable.data();
    prefix[0] = 0;
    const TCrossDivideVectors d{_mm256_set1_epi16(static_cast<short>(multiplier)), _mm_cvtsi32_si128(shift)};
    const std::uint32_t divisor = 4u * static_cast<std::uint32_t>(r) + 2u;
    static constexpr std::uint8_t kNoRow[kBufW] = {};

    for (int y = r; y < h - r; ++y) {
        const std::uint8_t* enter = in.Row(y + r) + r;
        const std::uint8_t* leave = y == r ? kNoRow : in.Row(y - r - 1) + r;
        // With r >= 1, row y is at most row 766, so the few bytes the small
        // windows read past its end lie in the next row of the buffer.
        const std::uint8_t* row = in.Row(y);
        if constexpr (Odd == 0) {
            __m256i carry = _mm256_setzero_si256();
            for (int j = 0; j < w; j += 16) {
                __m256i v = Pixels16(row + j);
                v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
                v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
                v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
                const __m256i lowTotal = LastOfHalves(v);
                v = _mm256_add_epi16(v, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));  // low half's total up
                // Only the carry runs from block to block, one add per block.
                const __m256i total = LastOfHalves(v);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + j + 1), _mm256_add_epi16(v, carry));
                carry = _mm256_add_epi16(carry, _mm256_permute2x128_si256(total, total, 0x11));
            }
        }

        std::uint8_t* q = out.Row(y) + r;
        __m256i lowest = _mm256_set1_epi8(-1);
        int i = 0;
        for (; i + 32 <= n; i += 32) {
            const __m256i a = CrossMeans16<Odd, Divide>(enter, leave, colsum, row, prefix, odd, i, d);
            const __m256i b = CrossMeans16<Odd, Divide>(enter, leave, colsum, row, prefix, odd, i + 16, d);
            const __m256i m = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), m);
            lowest = _mm256_min_epu8(lowest, m);
        }
        __m128i l = _mm_min_epu8(_mm256_castsi256_si128(lowest), _mm256_extracti128_si256(lowest, 1));
        if (i + 16 <= n) {
            const __m256i a = CrossMeans16<Odd, Divide>(enter, leave, colsum, row, prefix, odd, i, d);
            const __m128i m = _mm_packus_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), m);
            l = _mm_min_epu8(l, m);
            i += 16;
        }
        l = _mm_min_epu8(l, _mm_srli_si128(l, 8));
        l = _mm_min_epu8(l, _mm_srli_si128(l, 4));
        l = _mm_min_epu8(l, _mm_srli_si128(l, 2));
        l = _mm_min_epu8(l, _mm_srli_si128(l, 1));
        auto low = static_cast<std::uint8_t>(_mm_cvtsi128_si32(l));
        // The last few columns one by one; a small window slides along.
        std::uint32_t win = 0;
        if constexpr (Odd != 0)
            for (int k = 0; i < n && k < Odd; ++k) win += row[i + k];
        for (const int tail = i; i < n; ++i) {
            colsum[i] = static_cast<std::uint16_t>(colsum[i] + enter[i] - leave[i]);
            if constexpr (Odd == 0) {
                win = static_cast<std::uint16_t>(prefix[i + odd] - prefix[i]);
            } else if (i > tail) {
                win += row[i + Odd - 1];
                win -= row[i - 1];
            }
            q[i] = static_cast<std::uint8_t>((colsum[i] + win) / divisor);
            low = std::min(low, q[i]);
        }
        KeepFirstMinimum(q, n, low, r, y, best);
    }
}

// The kernel for radius r: small windows for r = 1..7, the cheapest exact
// divide for the sums that can occur.
__attribute__((target("avx2"))) void CrossMeanAvx2(const TScanImage& in, TScanImage& out, int r, int w, int h,
                                                   TBestPixel& best) {
    const auto D = 4u * static_cast<std::uint32_t>(r) + 2u, L = 2u * static_cast<std::uint32_t>(r) + 1u;
    const TMulShiftDivisor16 sum(D, 255u * D);
    if (sum.Exact) {
        const std::uint16_t m = sum.Multiplier, s = sum.Shift;
        constexpr TCrossDivide k = TCrossDivide::SumMulShift;
        switch (r) {
            case 1: return CrossMeanSlidingAvx2<3, k>(in, out, r, w, h, m, s, best);
            case 2: return CrossMeanSlidingAvx2<5, k>(in, out, r, w, h, m, s, best);
            case 3: return CrossMeanSlidingAvx2<7, k>(in, out, r, w, h, m, s, best);
            case 4: return CrossMeanSlidingAvx2<9, k>(in, out, r, w, h, m, s, best);
            case 5: return CrossMeanSlidingAvx2<11, k>(in, out, r, w, h, m, s, best);
            case 6: return CrossMeanSlidingAvx2<13, k>(in, out, r, w, h, m, s, best);
            case 7: return CrossMeanSlidingAvx2<15, k>(in, out, r, w, h, m, s, best);
            default: return CrossMeanSlidingAvx2<0, k>(in, out, r, w, h, m, s, best);
        }
    }
    const TMulShiftDivisor16 half(L, 255u * L);
    if (half.Exact)
        return CrossMeanSlidingAvx2<0, TCrossDivide::HalfMulShift>(in, out, r, w, h, half.Multiplier, half.Shift, best);
    const TWindowDivisor16 roundUp(static_cast<std::int32_t>(L));
    CrossMeanSlidingAvx2<0, TCrossDivide::HalfRoundUp>(in, out, r, w, h, roundUp.Multiplier, roundUp.Shift, best);
}
#endif

void CrossMeanDirectReference(const TScanImage& in, TScanImage& out, TPointType& point, i64 r, i64 w, i64 h) {
    if (w < 2 * r + 1 || h < 2 * r + 1) return;  // no pixel to scan, none read
    const i64 d = 4 * r + 2;
    i64 best = 256;
    for (i64 y = r; y <= h - r - 1; ++y) {
        for (i64 x = r; x <= w - r - 1; ++x) {
            i64 s = 0;
            for (i64 k = -r; k <= r; ++k) {
                s += in.Px(y - k, x);
                s += in.Px(y, x - k);
            }
            const i64 m = s / d;
            out.Px(y, x) = static_cast<std::uint8_t>(m);
            if (m < best) {
                best = m;
                point.X = static_cast<std::int32_t>(x);
                point.Y = static_cast<std::int32_t>(y);
            }
        }
    }
}

void CrossMeanSlidingReference(const TScanImage& in, TScanImage& out, TPointType& point, i64 r, i64 w, i64 h,
                               bool fixedTable) {
    // A negative radius comes only from the automatic radius of an image of
    // negative width: nothing to scan and no pixel to read. With radius 0 and
    // no column to scan, the rows read nothing either.
    if (r < 0) return;
    if (r == 0 && w < 1) return;

    // "Tmavé okolí 2" sizes its table to the W - 2r scanned columns. Entries
    // past the buffer width are never needed: with r > 0 the pixel read of
    // their column raises the range error first, and with r = 0 they are only
    // zeroed. The fixed table of "tmavé okolí ASM" has 1024 entries; an index
    // past it is a range error.
    std::array<std::uint32_t, kBufW> table{};
    for (i64 x = r; x <= w - r - 1; ++x) {
        std::uint32_t s = 0;
        for (i64 y = 0; y < 2 * r; ++y) s += in.Px(y, x);
        if (x - r >= kBufW) {
            if (fixedTable) throw ERangeError();
            break;
        }
        table[static_cast<std::size_t>(x - r)] = s;
    }

    const i64 d = 4 * r + 2;
    i64 best = 256;
    for (i64 y = r; y <= h - r - 1; ++y) {
        for (i64 x = r; x <= w - r - 1; ++x) {
            const std::uint8_t v = in.Px(y + r, x);  // raises before a table index past the buffer
            table[static_cast<std::size_t>(x - r)] += v;
        }
        std::uint32_t run = 0;
        for (i64 x = 0; x <= 2 * r - 1; ++x) run += in.Px(y, x);
        for (i64 x = r; x <= w - r - 1; ++x) {
            run += in.Px(y, x + r);
            const i64 m = (table[static_cast<std::size_t>(x - r)] + run) / d;
            out.Px(y, x) = static_cast<std::uint8_t>(m);
            if (m < best) {
                best = m;
                point.X = static_cast<std::int32_t>(x);
                point.Y = static_cast<std::int32_t>(y);
            }
            run -= in.Px(y, x - r);
        }
        for (i64 x = r; x <= w - r - 1; ++x) {
            const std::uint8_t v = in.Px(y - r, x);
            table[static_cast<std::size_t>(x - r)] -= v;
        }
    }
}

// The cross-mean scan with radius r over the bounds w x h.
void CrossMean(const TScanImage& in, TScanImage& out, TPointType& point, i64 r, i64 w, i64 h, TCrossKind kind) {
    // In place (input and output one image) the steps read means they have
    // already written; only the reference path follows that order.
    const bool fast =
        FastPathsAllowed() && &in != &out && r >= 0 && w >= 2 * r + 1 && h >= 2 * r + 1 && w <= kBufW && h <= kBufH;
    if (!fast) {
        if (kind == TCrossKind::Direct)
            CrossMeanDirectReference(in, out, point, r, w, h);
        else
            CrossMeanSlidingReference(in, out, point, r, w, h, kind == TCrossKind::FixedTable);
        return;
    }
    // The three steps compute the same means, so on the fast path they share
    // the sliding sums; only the reference paths follow each step's own loop.
    const int ri = static_cast<int>(r), wi = static_cast<int>(w), hi = static_cast<int>(h);
    const bool sixteenBitLanes = r >= 1 && r <= 127;
    TBestPixel best;
#if defined(POLOHA_AVX2_KERNELS)
    if (sixteenBitLanes && steps::WideVectors())
        CrossMeanAvx2(in, out, ri, wi, hi, best);
    else
#endif
#if defined(__SSE2__)
    if (sixteenBitLanes)
        CrossMeanSlidingSse2(in, out, ri, wi, hi, best);
    else
#endif
    if ((2 * r + 1) * 255 <= std::numeric_limits<std::uint16_t>::max())
        CrossMeanSlidingFast<std::uint16_t>(in, out, ri, wi, hi, best);
    else
        CrossMeanSlidingFast<std::uint32_t>(in, out, ri, wi, hi, best);
    point.X = best.X;  // the scan was not empty, so a pixel won
    point.Y = best.Y;
}

// Radius of "Tmavé okolí 2" and "tmavé okolí ASM".
i64 SlidingRadius(TDetekce& ctx, const TScanImage& in) {
    if (Property<TBooleanType>(ctx, 1).IsTrue()) return in.Width / 10;
    const std::int32_t r = Property<TIntegerType>(ctx, 0).Value;
    if (r < 0)
        throw EPropertyError("Vlastnost \"Rozmach\" = " + std::to_string(r) +
                             " je mimo pracovní rozsah: rozmach kříže nesmí být záporný.");
    return r;
}

void SlidingStep(TDetekce& ctx, TCrossKind kind) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& point = OutputPin<TPointType>(ctx, 1);
    point.Found = true;
    const i64 r = SlidingRadius(ctx, in);
    const i64 w = in.Width, h = in.Height;
    out.SetSize(in.Width, in.Height);
    CrossMean(in, out, point, r, w, h, kind);
}

}  // namespace

void PrumerCtvercu(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& point = OutputPin<TPointType>(ctx, 1);
    point.Found = true;
    const bool automatic = Property<TBooleanType>(ctx, 1).IsTrue();
    const i64 b = automatic ? ctx.FrameWidth / 20 : Property<TIntegerType>(ctx, 0).Value;
    if (b < 1) {
        if (automatic)
            throw EPropertyError("Vlastnost \"Automatická velikost\": ze šířky snímků " +
                                 std::to_string(ctx.FrameWidth) + " vychází velikost čtverců " + std::to_string(b) +
                                 ", čtverce musí mít velikost alespoň 1 (snímky široké alespoň 20 bodů).");
        throw EPropertyError("Vlastnost \"Velikost čtevrců\" = " + std::to_string(b) +
                             " je mimo pracovní rozsah: čtverce musí mít velikost alespoň 1.");
    }
    const i64 w = in.Width, h = in.Height;
    out.SetSize(in.Width, in.Height);
    // The grid covers columns 0..nx b - 1 and rows 0..ny b - 1: never the last
    // column or row, nor a remainder narrower than a square.
    const i64 nx = (w - 1) / b, ny = (h - 1) / b;
    if (nx <= 0 || ny <= 0) return;
    if (FastPathsAllowed() && nx * b <= kBufW && ny * b <= kBufH) {
        const int bi = static_cast<int>(b), nxi = static_cast<int>(nx), nyi = static_cast<int>(ny);
        using U16 = std::uint16_t;
        switch (b * 255 <= std::numeric_limits<std::uint16_t>::max() ? bi : -1) {
            case 2: SquareMeansFast<U16, 2>(in, out, point, bi, nxi, nyi); break;
            case 3: SquareMeansFast<U16, 3>(in, out, point, bi, nxi, nyi); break;
            case 4: SquareMeansFast<U16, 4>(in, out, point, bi, nxi, nyi); break;
            case 5: SquareMeansFast<U16, 5>(in, out, point, bi, nxi, nyi); break;
            case 6: SquareMeansFast<U16, 6>(in, out, point, bi, nxi, nyi); break;
            case 8: SquareMeansFast<U16, 8>(in, out, point, bi, nxi, nyi); break;
            case -1: SquareMeansFast<std::uint32_t, 0>(in, out, point, bi, nxi, nyi); break;
            default: SquareMeansFast<U16, 0>(in, out, point, bi, nxi, nyi); break;
        }
    } else {
        SquareMeansReference(in, out, point, b, nx, ny);
    }
}

void TmaveOkoli1(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& point = OutputPin<TPointType>(ctx, 1);
    point.Found = true;
    // "Rozmach" is shown but not read: radius and scan follow the video frame.
    out.SetSize(in.Width, in.Height);
    CrossMean(in, out, point, ctx.FrameWidth / 10, ctx.FrameWidth, ctx.FrameHeight, TCrossKind::Direct);
}

void TmaveOkoli2(TDetekce& ctx) { SlidingStep(ctx, TCrossKind::SizedTable); }

void TmaveOkoliASM(TDetekce& ctx) { SlidingStep(ctx, TCrossKind::FixedTable); }

}  // namespace poloha
