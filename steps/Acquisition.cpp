// "Načti snímek", "Prohodit snímky" and "Rozdíl snímků": the step that turns
// the video frame into a grey-level image, and the steps that combine whole
// images.
//
// "Načti snímek" reads the raw frame (24-bit pixels, blue, green, red; rows one
// after another without padding) as 32-bit words and keeps only the low byte of
// each: word i covers bytes 4i..4i+3 and gives byte 4i. With a width that is a
// multiple of 4 a row is n = 3W/4 words, and sample f of a row lands in column
// Trunc(4f/3): columns 4k, 4k+1, 4k+2 take bytes 12k, 12k+4, 12k+8 of the row.
// Column 4k+3 is the floor mean of columns 4k+2 and 4k+4 in normal mode (the
// row's last column is never written) and a copy of column 4k+2 in fast mode.
#include <cstdint>
#include <string>

#include "engine/Checked.h"
#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "engine/Values.h"
#include "steps/StepKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define POLOHA_VBMI_KERNELS 1
#endif

namespace poloha {

namespace {

using steps::AbsDiff;
using steps::RangeInsideBuffer;
using steps::TakeFastPath;

// The word addressing of the frame reader: it never reaches more than
// 2,000,001 words, nor a byte at or past the buffer's length.
constexpr std::int64_t kMaxWordIndex = 2'000'000;

class TFrameWords {
public:
    TFrameWords(const std::uint8_t* bytes, std::int64_t length) : bytes_(bytes), length_(length) {}
    std::uint8_t LowByte(std::int64_t i) const {
        if (i < 0 || i > kMaxWordIndex || 4 * i + 4 > length_) throw ERangeError();
        return bytes_[4 * i];
    }

private:
    const std::uint8_t* bytes_;
    std::int64_t length_;
};

// The loops exactly as the step defines them, through checked pixel and word
// access; the fast paths below must produce the same bytes.
void LoadNormalReference(TScanImage& out, const TFrameWords& words, std::int32_t w, std::int32_t h) {
    const std::int32_t n = TruncToInt32(static_cast<double>(CheckedMul<std::int32_t>(w, 3)) / 4.0);
    std::int64_t i = 0;
    for (std::int32_t y = 0; y < h; ++y) {
        std::int32_t prev = -1;
        for (std::int32_t f = 0; f < n; ++f) {
            const std::int32_t x = TruncToInt32(static_cast<double>(CheckedMul<std::int32_t>(f, 4)) / 3.0);
            const std::uint8_t v = words.LowByte(i);
            ++i;
            out.Px(y, x) = v;
            if (x != prev + 1) out.Px(y, x - 1) = static_cast<std::uint8_t>((v + out.Px(y, x - 2)) / 2);
            prev = x;
        }
    }
}

void LoadFastReference(TScanImage& out, const TFrameWords& words, std::int32_t w, std::int32_t h) {
    const std::int32_t n = TruncToInt32(static_cast<double>(CheckedMul<std::int32_t>(w, 3)) / 4.0);
    const std::int32_t g = CheckedDiv<std::int32_t>(n, w - n);  // words per group
    const std::int32_t groups = CheckedDiv<std::int32_t>(n, g);
    std::int64_t i = 0;
    for (std::int32_t y = 0; y < h; ++y) {
        std::int64_t x = 0;
        for (std::int32_t r = 0; r < groups; ++r) {
            std::uint8_t v = 0;
            for (std::int32_t j = 0; j < g; ++j) {
                v = words.LowByte(i);
                ++i;
                out.Px(y, x++) = v;
            }
            out.Px(y, x++) = v;
        }
    }
}

// One image row from one frame row of 3 x 4m bytes (m groups of 4 columns).
// Normal mode: column 4k+3 = (column 4k+2 + column 4k+4) div 2 for k < m - 1.
void LoadRowTail(const std::uint8_t* src, std::uint8_t* dst, int k, int m, bool interpolate) {
    for (; k < m; ++k) {
        const std::uint8_t b2 = src[12 * k + 8];
        dst[4 * k] = src[12 * k];
        dst[4 * k + 1] = src[12 * k + 4];
        dst[4 * k + 2] = b2;
        if (!interpolate)
            dst[4 * k + 3] = b2;
        else if (k + 1 < m)
            dst[4 * k + 3] = static_cast<std::uint8_t>((b2 + src[12 * k + 12]) >> 1);
    }
}

#if defined(__SSE2__)
// Four groups at a time: 12 words in, 16 columns out, in fast-mode order
// (w0 w1 w2 w2 | w3 w4 w5 w5 | w6 w7 w8 w8 | w9 w10 w11 w11). The words are
// cut to their low byte in 32-bit lanes, rearranged and packed to bytes.
inline __m128i FourGroups(const std::uint8_t* s) {
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), lowByte);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), lowByte);
    const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), lowByte);
    const __m128 bf = _mm_castsi128_ps(b);
    const __m128 t = _mm_shuffle_ps(_mm_castsi128_ps(a), bf, _MM_SHUFFLE(0, 0, 3, 3));  // w3 w3 w4 w4
    const __m128i o0 = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 2, 1, 0));                    // w0 w1 w2 w2
    const __m128i o1 = _mm_castps_si128(_mm_shuffle_ps(t, bf, _MM_SHUFFLE(1, 1, 2, 0)));  // w3 w4 w5 w5
    const __m128i o2 = _mm_castps_si128(_mm_shuffle_ps(bf, _mm_castsi128_ps(c), _MM_SHUFFLE(0, 0, 3, 2)));
    const __m128i o3 = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 2, 1));                    // w9 w10 w11 w11
    return _mm_packus_epi16(_mm_packs_epi32(o0, o1), _mm_packs_epi32(o2, o3));
}

void LoadRowFast(const std::uint8_t* src, std::uint8_t* dst, int m, int k = 0) {
    for (; k + 4 <= m; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), FourGroups(src + 12 * k));
    LoadRowTail(src, dst, k, m, false);
}

#if defined(POLOHA_VBMI_KERNELS)
// Sixteen groups at a time with byte permutes (AVX-512 VBMI): 192 bytes in,
// 64 columns out. Column j of a block takes byte 12 (j div 4) + 4 min(j mod 4, 2).
// The first 21 columns come from the first 64 bytes, the rest from the next 128.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LoadRowFastVbmi(const std::uint8_t* src,
                                                                            std::uint8_t* dst, int m) {
    struct alignas(64) TIndex {
        std::uint8_t Near[64], Far[64];
    };
    static constexpr TIndex index = [] {
        TIndex t{};
        for (int j = 0; j < 64; ++j) {
            const int offset = 12 * (j / 4) + 4 * std::min(j % 4, 2);
            t.Near[j] = static_cast<std::uint8_t>(offset < 64 ? offset : 0);
            t.Far[j] = static_cast<std::uint8_t>(offset < 64 ? 0 : offset - 64);
        }
        return t;
    }();
    const __m512i nearIdx = _mm512_load_si512(index.Near), farIdx = _mm512_load_si512(index.Far);
    constexpr __mmask64 fromNear = (__mmask64{1} << 21) - 1;
    int k = 0;
    for (; k + 16 <= m; k += 16) {
        const std::uint8_t* s = src + 12 * k;
        const __m512i a = _mm512_loadu_si512(s), b = _mm512_loadu_si512(s + 64), c = _mm512_loadu_si512(s + 128);
        const __m512i far = _mm512_permutex2var_epi8(b, farIdx, c);
        _mm512_storeu_si512(dst + 4 * k, _mm512_mask_permutexvar_epi8(far, fromNear, nearIdx, a));
    }
    LoadRowFast(src, dst, m, k);
}

bool HasVbmi() {
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
}
#endif

// As LoadRowFast, with byte 4k+3 replaced by the floor mean of itself (the
// group's last word) and the next group's first word, which sits one byte to
// the right: pavgb rounds up, so the lowest bit of the difference is taken
// off again. The vector part stops while a next group exists for all four.
void LoadRowNormal(const std::uint8_t* src, std::uint8_t* dst, int m) {
    const __m128i lastOfGroup = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i one = _mm_set1_epi8(1);
    int k = 0;
    for (; k + 4 < m; k += 4) {
        const std::uint8_t* s = src + 12 * k;
        const __m128i r = FourGroups(s);
        const __m128i next = _mm_or_si128(_mm_srli_si128(r, 1), _mm_slli_si128(_mm_cvtsi32_si128(s[48]), 15));
        const __m128i diff = _mm_and_si128(_mm_xor_si128(r, next), lastOfGroup);  // 0 outside bytes 4k+3
        const __m128i mean = _mm_avg_epu8(r, _mm_xor_si128(r, diff));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), _mm_sub_epi8(mean, _mm_and_si128(diff, one)));
    }
    LoadRowTail(src, dst, k, m, true);
}
#else
void LoadRowFast(const std::uint8_t* src, std::uint8_t* dst, int m) { LoadRowTail(src, dst, 0, m, false); }
void LoadRowNormal(const std::uint8_t* src, std::uint8_t* dst, int m) { LoadRowTail(src, dst, 0, m, true); }
#endif

std::string FrameSize(std::int32_t w, std::int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

void NactiSnimek(TDetekce& ctx) {
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    const bool fastMode = Property<TBooleanType>(ctx, 0).IsTrue();
    const std::int32_t w = ctx.FrameWidth, h = ctx.FrameHeight;

    out.Reserved1 = 0;
    out.Reserved2 = 0;
    // A frame with pixels must fit the image buffer and be whole 32-bit words
    // per row; the video source delivers only such frames. Anything else is
    // refused before the image changes, so it keeps its last good size.
    const bool hasPixels = w > 0 && h > 0;
    if (hasPixels && (w > TScanImage::MaxWidth || h > TScanImage::MaxHeight))
        throw ERangeError("Snímek " + FrameSize(w, h) + " je větší, než pojme obraz (nejvýše 1024 x 768).");
    if (hasPixels && w % 4 != 0)
        throw ERangeError("Šířka snímku " + std::to_string(w) + " není násobkem 4.");
    out.SetSize(w, h);
    if (ctx.FrameBuffer == nullptr || !hasPixels) return;

    const std::int64_t needed = std::int64_t{3} * w * h;
    if (ctx.FrameBufferLength < needed)
        throw ERangeError("Snímek " + FrameSize(w, h) + " potřebuje " + std::to_string(needed) +
                          " bajtů, vyrovnávací paměť jich má jen " + std::to_string(ctx.FrameBufferLength) + ".");

    if (!TakeFastPath(true)) {
        const TFrameWords words(ctx.FrameBuffer, ctx.FrameBufferLength);
        if (fastMode)
            LoadFastReference(out, words, w, h);
        else
            LoadNormalReference(out, words, w, h);
        return;
    }
    const int groups = w / 4;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = ctx.FrameBuffer + std::int64_t{3} * w * y;
#if defined(POLOHA_VBMI_KERNELS)
        if (fastMode && HasVbmi() && steps::WideVectors()) {
            LoadRowFastVbmi(src, out.Row(y), groups);
            continue;
        }
#endif
        if (fastMode)
            LoadRowFast(src, out.Row(y), groups);
        else
            LoadRowNormal(src, out.Row(y), groups);
    }
}

void ProhoditSnimky(TDetekce&) {}

void RozdilSnimku(TDetekce& ctx) {
    const TScanImage& a = InputPin<TScanImage>(ctx, 0);
    const TScanImage& b = InputPin<TScanImage>(ctx, 1);
    TScanImage& r = OutputPin<TScanImage>(ctx, 0);
    r.SetSize(a.Width, a.Height);
    const std::int32_t w = a.Width, h = a.Height;  // the size of "Snímek 2" is not consulted
    if (w <= 0 || h <= 0) return;

    if (TakeFastPath(RangeInsideBuffer(0, std::int64_t{h} - 1, 0, std::int64_t{w} - 1))) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* pa = a.Row(y);
            const std::uint8_t* pb = b.Row(y);
            std::uint8_t* pr = r.Row(y);
            for (int x = 0; x < w; ++x) pr[x] = AbsDiff(pb[x], pa[x]);
        }
        return;
    }
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) r.Px(y, x) = AbsDiff(b.Px(y, x), a.Px(y, x));
}

}  // namespace poloha
