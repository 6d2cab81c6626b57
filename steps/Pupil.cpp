// "Hledání zornice" and "Obrys zornice": the pupil as real eye cameras show
// it. Every size is a share of the image's smaller side or of the pupil the
// step found, and every grey level is measured against the picture itself
// (the pupil's own level and its contrast to the surround), so one setting
// serves a 128 x 128 head-mounted camera and a 1024 x 768 desk camera, bright
// and dim alike.
#include "steps/Pupil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <type_traits>

#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "steps/Display.h"
#include "steps/Refining.h"
#include "steps/StepKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace poloha {
namespace {

using steps::RangeInsideBuffer;
using steps::TakeFastPath;
using steps::ThrowPropertyError;

// ---- "Hledání zornice" ----

// A radius of the smallest pupil of about 2.5 cells: small enough that the
// dark centre still covers whole cells, large enough that the averaged
// picture stays small (about 120 cells on its smaller side at the default).
constexpr double CellsPerSmallestRadius = 2.0;
// The scales tried, each this much larger than the one before.
constexpr double ScaleStep = 1.25;
// More local minima than this in one picture are left out (a picture of
// noise); the pupil is among the first far earlier.
constexpr int MaxCandidates = 8192;
// The best few candidates are searched around for the best position.
constexpr int Refined = 4;
// Cells are at most this many pixels on a side, so that a column of one sums
// to 16 bits.
constexpr int MaxCell = 256;

struct TCandidate {
    int I = 0, J = 0;  // cell
    int Scale = 0;
    double Score = 0;
};

// Lives for the thread's life, so that a frame allocates nothing: the averaged
// picture, its summed-area table and the candidates, sized for the largest
// picture the buffer holds (cells of one pixel).
struct TLocatorScratch {
    std::uint16_t Acc[TScanImage::MaxWidth];  // column sums of at most MaxCell rows
    std::uint8_t Low[TScanImage::MaxHeight][TScanImage::MaxWidth];
    std::uint8_t Min[TScanImage::MaxHeight][TScanImage::MaxWidth];
    // Summed areas of the averaged picture, rows of lw + 1 entries one after
    // another, so that the boxes of a score read few cache lines.
    std::uint32_t Sum[(TScanImage::MaxHeight + 1) * (TScanImage::MaxWidth + 1)];
    std::uint8_t Taken[TScanImage::MaxHeight][TScanImage::MaxWidth];
    TCandidate Candidates[MaxCandidates];
    int Histogram[256];  // of the averaged picture
};

TLocatorScratch& LocatorScratch() {
    thread_local std::unique_ptr<TLocatorScratch> scratch = std::make_unique<TLocatorScratch>();
    return *scratch;
}

// One row of cells from the column sums of its rows: each cell the sum of k
// columns, times 2^16 / area and shifted back, which is the mean to within a
// grey level. K is k where the compiler should unroll the sum (the cell
// sizes of the usual frame sizes), else 0.
template <int K>
void CellMeans(const std::uint16_t* __restrict acc, std::uint8_t* __restrict low, int lw, int k,
               std::uint32_t area) {
    const int step = K > 0 ? K : k;
    if (area <= 256) {
        // Sums below 2^16 times a multiplier below 2^16 + 1: 32 bits.
        const std::uint32_t multiplier = (65536 + area / 2) / area;
        for (int i = 0; i < lw; ++i) {
            std::uint32_t sum = 0;
            for (int c = 0; c < step; ++c) sum += acc[i * step + c];
            low[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>((sum * multiplier + 32768) >> 16, 255));
        }
        return;
    }
    const std::uint64_t multiplier = ((std::uint64_t{1} << 32) + area / 2) / area;
    for (int i = 0; i < lw; ++i) {
        std::uint64_t sum = 0;
        for (int c = 0; c < step; ++c) sum += acc[i * step + c];
        low[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>((sum * multiplier + (std::uint64_t{1} << 31)) >> 32, 255));
    }
}

// The averaged picture: cell (i, j) is the rounded mean of the k x k pixels
// from (i k, j k). Cells of four rows and more read two of their rows, half
// a cell apart: the reading then stays the same share of the frame at every
// frame size, and a cell still holds far more pixels than the noise needs.
// AddRow(y, n) adds the first n pixels of row y to s.Acc.
template <class AddRow>
void AverageCells(AddRow addRow, int lw, int lh, int k, TLocatorScratch& s) {
    const int n = lw * k;
    const int rows = k < 4 ? k : 2, apart = k < 4 ? 1 : k / 2;
    const auto share = static_cast<std::uint32_t>(k * rows);  // pixels per cell
    for (int j = 0; j < lh; ++j) {
        std::fill(s.Acc, s.Acc + n, std::uint16_t{0});
        for (int r = 0; r < rows; ++r) addRow(j * k + apart * r, n);
        std::uint8_t* low = s.Low[j];
        switch (k) {
            case 1: CellMeans<1>(s.Acc, low, lw, k, share); break;
            case 2: CellMeans<2>(s.Acc, low, lw, k, share); break;
            case 3: CellMeans<3>(s.Acc, low, lw, k, share); break;
            case 4: CellMeans<4>(s.Acc, low, lw, k, share); break;
            case 5: CellMeans<5>(s.Acc, low, lw, k, share); break;
            case 6: CellMeans<6>(s.Acc, low, lw, k, share); break;
            case 7: CellMeans<7>(s.Acc, low, lw, k, share); break;
            case 8: CellMeans<8>(s.Acc, low, lw, k, share); break;
            default: CellMeans<0>(s.Acc, low, lw, k, share); break;
        }
    }
}

// The histogram of every other row and column of the averaged picture, for its median.
void SampleHistogram(int lw, int lh, TLocatorScratch& s) {
    std::fill(s.Histogram, s.Histogram + 256, 0);
    for (int j = 0; j < lh; j += 2)
        for (int i = 0; i < lw; i += 2) ++s.Histogram[s.Low[j][i]];
}

#if defined(__SSE2__)
// The fast path's cells of 4 and 8 pixels: each row's sums of 4 or 8
// neighbouring pixels straight from psadbw (sums of absolute differences
// from zero), added into s.Acc per cell; then the same means as above.
template <int K>
void AverageCellsSad(const TScanImage& image, int lw, int lh, TLocatorScratch& s) {
    static_assert(K == 4 || K == 8);
    const __m128i zero = _mm_setzero_si128();
    // For cells of 4: the even and the odd cells of 16 pixels, by mask.
    const __m128i even = _mm_set_epi32(0, -1, 0, -1), odd = _mm_set_epi32(-1, 0, -1, 0);
    const int groups = lw * K / 16;  // whole 16-pixel groups
    for (int j = 0; j < lh; ++j) {
        std::fill(s.Acc, s.Acc + lw, std::uint16_t{0});
        for (int r = 0; r < 2; ++r) {
            const std::uint8_t* row = image.Row(j * K + r * (K / 2));
            std::uint16_t* cell = s.Acc;
            for (int g = 0; g < groups; ++g) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * g));
                if constexpr (K == 8) {
                    const __m128i sums = _mm_sad_epu8(v, zero);
                    cell[2 * g] = static_cast<std::uint16_t>(cell[2 * g] + _mm_cvtsi128_si32(sums));
                    cell[2 * g + 1] = static_cast<std::uint16_t>(cell[2 * g + 1] + _mm_extract_epi16(sums, 4));
                } else {
                    const __m128i a = _mm_sad_epu8(_mm_and_si128(v, even), zero);
                    const __m128i b = _mm_sad_epu8(_mm_and_si128(v, odd), zero);
                    cell[4 * g] = static_cast<std::uint16_t>(cell[4 * g] + _mm_cvtsi128_si32(a));
                    cell[4 * g + 1] = static_cast<std::uint16_t>(cell[4 * g + 1] + _mm_cvtsi128_si32(b));
                    cell[4 * g + 2] = static_cast<std::uint16_t>(cell[4 * g + 2] + _mm_extract_epi16(a, 4));
                    cell[4 * g + 3] = static_cast<std::uint16_t>(cell[4 * g + 3] + _mm_extract_epi16(b, 4));
                }
            }
            // The cells past the last whole group.
            for (int i = groups * 16 / K; i < lw; ++i) {
                std::uint32_t sum = 0;
                for (int x = i * K; x < i * K + K; ++x) sum += row[x];
                cell[i] = static_cast<std::uint16_t>(cell[i] + sum);
            }
        }
        CellMeans<1>(s.Acc, s.Low[j], lw, 1, 2 * K);
    }
}
#endif

void SummedAreas(int lw, int lh, TLocatorScratch& s) {
    const int stride = lw + 1;
    std::fill(s.Sum, s.Sum + stride, 0u);
    for (int j = 0; j < lh; ++j) {
        std::uint32_t row = 0;
        std::uint32_t* above = s.Sum + j * stride;
        std::uint32_t* here = above + stride;
        here[0] = 0;
        for (int i = 0; i < lw; ++i) {
            row += s.Low[j][i];
            here[i + 1] = above[i + 1] + row;
        }
    }
}

// The boxes of one pupil radius r (cells): the centre is a square of half-side
// a inside the pupil, the surround four boxes beside it from in to out cells
// from the centre.
struct TPattern {
    double R = 0;
    int A = 1, In = 2, Out = 3;
    double CentreShare = 1, SideShare = 1;  // 1 / the boxes' areas
};

TPattern PatternOf(double r) {
    TPattern p;
    p.R = r;
    p.A = std::max(1, static_cast<int>(std::lround(0.6 * r)));
    p.In = std::max(p.A + 1, static_cast<int>(std::lround(r)));
    p.Out = std::max(p.In + 1, static_cast<int>(std::lround(2 * r)));
    p.CentreShare = 1 / ((2.0 * p.A + 1) * (2.0 * p.A + 1));
    p.SideShare = 1 / ((2.0 * p.A + 1) * (p.Out - p.In + 1));
    return p;
}

// The second smallest of three or four values.
double SecondSmallest(const double* v, int n) {
    double lowest = std::min(v[0], v[1]), second = std::max(v[0], v[1]);
    for (int k = 2; k < n; ++k) {
        if (v[k] < lowest) {
            second = lowest;
            lowest = v[k];
        } else {
            second = std::min(second, v[k]);
        }
    }
    return second;
}

class TCells {
public:
    TCells(const TLocatorScratch& s, int lw, int lh) : s_(s), lw_(lw), lh_(lh), stride_(lw + 1) {}

    // How much brighter the surround of a pupil of the pattern's radius
    // centred on cell (i, j) is than its centre, and the surround's grey. The second darkest box of the surround counts, so that
    // one side may be a lid, lashes or a glint, while a dark band (a
    // vignette, the lash line of a closed eye) or a dark corner, which is
    // dark on two sides, scores low.
    double Score(int i, int j, const TPattern& p, double* surround = nullptr) const {
        const int a = p.A, in = p.In, out = p.Out;
        double sides[4];
        double centre;
        int n = 0;
        if (i - out >= 0 && j - out >= 0 && i + out < lw_ && j + out < lh_) {
            // All inside: no clipping.
            centre = Sum(i - a, j - a, i + a, j + a) * p.CentreShare;
            sides[0] = Sum(i - out, j - a, i - in, j + a) * p.SideShare;
            sides[1] = Sum(i + in, j - a, i + out, j + a) * p.SideShare;
            sides[2] = Sum(i - a, j - out, i + a, j - in) * p.SideShare;
            sides[3] = Sum(i - a, j + in, i + a, j + out) * p.SideShare;
            n = 4;
        } else {
            if (!Box(i - a, j - a, i + a, j + a, 0.99, centre)) return -1e9;
            double m;
            if (Box(i - out, j - a, i - in, j + a, 0.5, m)) sides[n++] = m;
            if (Box(i + in, j - a, i + out, j + a, 0.5, m)) sides[n++] = m;
            if (Box(i - a, j - out, i + a, j - in, 0.5, m)) sides[n++] = m;
            if (Box(i - a, j + in, i + a, j + out, 0.5, m)) sides[n++] = m;
            if (n < 3) return -1e9;
        }
        const double second = SecondSmallest(sides, n);
        if (surround != nullptr) *surround = second;
        return second - centre;
    }

    // The mean of a box wholly inside the picture.
    bool Mean(int x0, int y0, int x1, int y1, double& mean) const {
        if (x0 < 0 || y0 < 0 || x1 >= lw_ || y1 >= lh_) return false;
        mean = Sum(x0, y0, x1, y1) / ((x1 - x0 + 1.0) * (y1 - y0 + 1.0));
        return true;
    }

private:
    double Sum(int x0, int y0, int x1, int y1) const {
        const std::uint32_t* top = s_.Sum + (y1 + 1) * stride_;
        const std::uint32_t* bottom = s_.Sum + y0 * stride_;
        return static_cast<double>(top[x1 + 1] - bottom[x1 + 1] - top[x0] + bottom[x0]);
    }
    // The mean of the cells of columns x0..x1 and rows y0..y1 clipped to the
    // picture, when at least minShare of the box lies in it.
    bool Box(int x0, int y0, int x1, int y1, double minShare, double& mean) const {
        const int full = (x1 - x0 + 1) * (y1 - y0 + 1);
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, lw_ - 1);
        y1 = std::min(y1, lh_ - 1);
        if (x1 < x0 || y1 < y0) return false;
        const int area = (x1 - x0 + 1) * (y1 - y0 + 1);
        if (area < minShare * full) return false;
        mean = Sum(x0, y0, x1, y1) / area;
        return true;
    }

    const TLocatorScratch& s_;
    int lw_, lh_, stride_;
};

// Local minima of the averaged picture no brighter than `darkest`, one per
// flat stretch: a cell no darker than any cell within n, and not as dark as
// one found before within n. The pupil is darker than half the picture, so
// minima on skin and sclera need no score.
int FindMinima(TLocatorScratch& s, int lw, int lh, int n, std::uint8_t darkest) {
    // The minimum over 2 n + 1 columns into Min; below, row by row, the
    // minimum of that over 2 n + 1 rows.
    for (int j = 0; j < lh; ++j) {
        const std::uint8_t* __restrict low = s.Low[j];
        std::uint8_t* __restrict m = s.Min[j];
        for (int i = 0; i < lw; ++i) m[i] = low[i];
        for (int d = 1; d <= n; ++d) {
            for (int i = 0; i + d < lw; ++i) m[i] = std::min(m[i], low[i + d]);
            for (int i = d; i < lw; ++i) m[i] = std::min(m[i], low[i - d]);
        }
    }
    std::uint8_t window[TScanImage::MaxWidth + 8];
    int count = 0;
    for (int j = 0; j < lh; ++j) std::memset(s.Taken[j], 0, static_cast<std::size_t>(lw));
    for (int j = 0; j < lh && count < MaxCandidates; ++j) {
        std::uint8_t* __restrict v = window;
        for (int i = 0; i < lw; ++i) v[i] = darkest;
        for (int y = std::max(0, j - n); y <= std::min(lh - 1, j + n); ++y) {
            const std::uint8_t* __restrict m = s.Min[y];
            for (int i = 0; i < lw; ++i) v[i] = std::min(v[i], m[i]);
        }
        // Cells no brighter than every cell around them, marked in v (a
        // vector compare), then found eight at a time.
        const std::uint8_t* __restrict low = s.Low[j];
        for (int i = 0; i < lw; ++i) v[i] = low[i] <= v[i] ? 1 : 0;
        for (int i = lw; i < lw + 8; ++i) v[i] = 0;
        for (int base = 0; base < lw && count < MaxCandidates; base += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, v + base, sizeof eight);
            if (eight == 0) continue;
            for (int i = base; i < base + 8 && i < lw && count < MaxCandidates; ++i) {
                if (v[i] == 0) continue;
                bool taken = false;
                for (int y = std::max(0, j - n); y <= j && !taken; ++y)
                    for (int x = std::max(0, i - n); x <= std::min(lw - 1, i + n) && !taken; ++x)
                        taken = s.Taken[y][x] != 0;
                if (taken) continue;
                s.Taken[j][i] = 1;
                s.Candidates[count++] = TCandidate{i, j, 0, 0};
            }
        }
    }
    return count;
}

// The peak of a parabola through three scores, as an offset from the middle (-0.5..0.5).
double PeakOffset(double left, double middle, double right) {
    const double curvature = left - 2 * middle + right;
    if (curvature >= 0) return 0;
    return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

}  // namespace

namespace {

// The frame's averaged picture, its scales and its candidates, ready to be
// searched for the best place once or again elsewhere.
class TLocator {
public:
    TLocator(const TScanImage& image, const TPupilSizes& sizes, TScanImage* lowRes) : s_(LocatorScratch()) {
        const int w = image.Width, h = image.Height;
        const int side = std::min(w, h);
        const double rMin = side * sizes.MinRadius / 1000.0, rMax = side * sizes.MaxRadius / 1000.0;
        k_ = std::clamp(static_cast<int>(std::lround(rMin / CellsPerSmallestRadius)), 1, MaxCell);
        w_ = w;
        h_ = h;
        lw_ = w / k_;
        lh_ = h / k_;
        if (lowRes != nullptr) lowRes->SetSize(std::max(lw_, 0), std::max(lh_, 0));
        if (lw_ < 1 || lh_ < 1) return;

        const int k = k_, lw = lw_, lh = lh_;
        TLocatorScratch& s = s_;
        std::uint16_t* acc = s.Acc;
        const bool fast = TakeFastPath(RangeInsideBuffer(0, lh * k - 1, 0, lw * k - 1));
#if defined(__SSE2__)
        if (fast && k == 4)
            AverageCellsSad<4>(image, lw, lh, s);
        else if (fast && k == 8)
            AverageCellsSad<8>(image, lw, lh, s);
        else
#endif
        if (fast)
            AverageCells(
                [&image, acc](int y, int n) {
                    const std::uint8_t* __restrict row = image.Row(y);
                    std::uint16_t* __restrict sum = acc;
                    for (int x = 0; x < n; ++x) sum[x] += row[x];
                },
                lw, lh, k, s);
        else
            AverageCells(
                [&image, acc](int y, int n) {
                    for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + image.Px(y, x));
                },
                lw, lh, k, s);
        SampleHistogram(lw, lh, s);
        SummedAreas(lw, lh, s);
        if (lowRes != nullptr)
            for (int j = 0; j < lh; ++j) std::memcpy(lowRes->Pixels[j], s.Low[j], static_cast<std::size_t>(lw));

        const double cMin = rMin / k, cMax = std::max(rMax / k, cMin);
        for (double r = cMin; r <= cMax * 1.0001 && scales_ < 64; r *= ScaleStep) patterns_[scales_++] = PatternOf(r);

        // Two minima closer than the smallest pupil are one.
        const int n = std::max(2, static_cast<int>(std::lround(1.2 * cMin)));
        std::uint8_t median = 255;
        for (int seen = 0, v = 0; v < 256; ++v) {
            seen += s.Histogram[v];
            if (2 * seen >= ((lw + 1) / 2) * ((lh + 1) / 2)) {
                median = static_cast<std::uint8_t>(v);
                break;
            }
        }
        count_ = FindMinima(s, lw, lh, n, median);
        // Every candidate at every other scale.
        const TCells cells(s_, lw_, lh_);
        for (int c = 0; c < count_; ++c) {
            TCandidate& cand = s.Candidates[c];
            cand.Score = -1e9;
            for (int sc = 0; sc < scales_; sc += 2) {
                const double v = cells.Score(cand.I, cand.J, patterns_[sc]);
                if (v > cand.Score) {
                    cand.Score = v;
                    cand.Scale = sc;
                }
            }
        }
    }

    int Candidates() const { return count_; }
    int Cell() const { return k_; }

    // The best place whose candidate lies outside the areas of the places
    // found before (`before` of them); false when no candidate is left.
    bool Next(const TCandidate* before, int n, TCandidate& top) const {
        const TCells cells(s_, lw_, lh_);
        // The best few candidates by score.
        TCandidate best[Refined];
        int kept = 0;
        for (int c = 0; c < count_; ++c) {
            const TCandidate& cand = s_.Candidates[c];
            if (Covered(cand, before, n)) continue;
            int at = kept;
            while (at > 0 && best[at - 1].Score < cand.Score) --at;
            if (at < Refined) {
                for (int m = std::min(kept, Refined - 1); m > at; --m) best[m] = best[m - 1];
                best[at] = cand;
                kept = std::min(kept + 1, Refined);
            }
        }
        if (kept == 0) return false;
        // From each of them uphill, one cell or one scale at a time, to the
        // best score around it.
        bool any = false;
        for (int b = 0; b < kept; ++b) {
            TCandidate at = best[b];
            for (int moves = 0; moves < 64; ++moves) {
                TCandidate next = at;
                for (int sc = std::max(0, at.Scale - 1); sc <= std::min(scales_ - 1, at.Scale + 1); ++sc)
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di) {
                            if (sc == at.Scale && di == 0 && dj == 0) continue;
                            const double v = cells.Score(at.I + di, at.J + dj, patterns_[sc]);
                            if (v > next.Score) next = TCandidate{at.I + di, at.J + dj, sc, v};
                        }
                if (next.Score <= at.Score) break;
                at = next;
            }
            // A climb back into a place found before finds it again.
            if (n > 0 && Covered(at, before, n)) continue;
            if (!any || at.Score > top.Score) top = at;
            any = true;
        }
        return any;
    }

    // The guess of a place: its centre, radius and contrast.
    TPupilGuess Guess(TCandidate top, std::int32_t minContrast) const {
        TPupilGuess g;
        g.Cell = k_;
        g.Candidates = count_;
        const TCells cells(s_, lw_, lh_);
        const TPattern& p = patterns_[top.Scale];
        double surround = 0;
        cells.Score(top.I, top.J, p, &surround);
        // The best pattern may be the whole iris around the pupil, its centre
        // anywhere on the iris: the point goes to the darkest spot of the
        // smallest pupil's size within its centre square.
        if (top.Scale > 0) {
            const TPattern& small = patterns_[0];
            double darkest = 1e18;
            int bi = top.I, bj = top.J;
            for (int j = top.J - p.A; j <= top.J + p.A; ++j)
                for (int i = top.I - p.A; i <= top.I + p.A; ++i) {
                    double mean;
                    if (!cells.Mean(i - small.A, j - small.A, i + small.A, j + small.A, mean)) continue;
                    // Of equally dark spots (a flat pupil), the one nearest the centre.
                    const double di = i - top.I, dj = j - top.J;
                    mean += 0.01 * (di * di + dj * dj) / (p.A * p.A);
                    if (mean < darkest) {
                        darkest = mean;
                        bi = i;
                        bj = j;
                    }
                }
            top.I = bi;
            top.J = bj;
        }
        const TPattern& q = top.Scale > 0 ? patterns_[0] : p;
        const double here = cells.Score(top.I, top.J, q);
        const double dx = PeakOffset(cells.Score(top.I - 1, top.J, q), here, cells.Score(top.I + 1, top.J, q));
        const double dy = PeakOffset(cells.Score(top.I, top.J - 1, q), here, cells.Score(top.I, top.J + 1, q));
        // Cell i covers pixels i k .. i k + k - 1.
        const int k = k_;
        g.Centre.X = static_cast<std::int32_t>(std::lround((top.I + 0.5 + dx) * k - 0.5));
        g.Centre.Y = static_cast<std::int32_t>(std::lround((top.J + 0.5 + dy) * k - 0.5));
        g.Centre.X = std::clamp(g.Centre.X, 0, w_ - 1);
        g.Centre.Y = std::clamp(g.Centre.Y, 0, h_ - 1);
        g.Radius = p.R * k;
        g.Contrast = top.Score;
        // The surround must be brighter by the least contrast, as a share of its grey.
        g.Found = top.Score > 0 && top.Score * 100 >= minContrast * surround;
        return g;
    }

private:
    // Whether c lies within one and a half radii of a place found before:
    // the same dark patch, seen from another of its minima. (Its surround
    // reaches to twice the radius, and round a dark corner as large as a
    // fifth of the frame that took in the pupil beside it.)
    bool Covered(const TCandidate& c, const TCandidate* before, int n) const {
        for (int b = 0; b < n; ++b) {
            const TPattern& p = patterns_[before[b].Scale];
            const int reach = (p.In + p.Out) / 2;
            const int di = c.I - before[b].I, dj = c.J - before[b].J;
            if (di * di + dj * dj <= reach * reach) return true;
        }
        return false;
    }

    TLocatorScratch& s_;
    int k_ = 1, w_ = 0, h_ = 0, lw_ = 0, lh_ = 0;
    TPattern patterns_[64];
    int scales_ = 0;
    int count_ = 0;
};

}  // namespace

int LocatePupils(const TScanImage& image, const TPupilSizes& sizes, std::int32_t minContrast, TScanImage* lowRes,
                 TPupilGuess* guesses, int n) {
    const TLocator locator(image, sizes, lowRes);
    TCandidate found[MaxGuesses];
    n = std::clamp(n, 0, MaxGuesses);
    int made = 0;
    while (made < n && locator.Next(found, made, found[made])) {
        guesses[made] = locator.Guess(found[made], minContrast);
        ++made;
    }
    if (made == 0 && n > 0) {
        guesses[0] = TPupilGuess{};
        guesses[0].Cell = locator.Cell();
        guesses[0].Candidates = locator.Candidates();
    }
    return made;
}

TPupilGuess LocatePupil(const TScanImage& image, const TPupilSizes& sizes, std::int32_t minContrast,
                        TScanImage* lowRes) {
    TPupilGuess g;
    LocatePupils(image, sizes, minContrast, lowRes, &g, 1);
    return g;
}

// ---- "Obrys zornice" ----

namespace {

constexpr int Rays = 48;
constexpr int MaxReach = 1024;  // samples along one ray
constexpr int Trials = 64;      // of the random consensus
// A gap of this many rays (75 degrees) in the points on the curve, and the
// weight per point of the pull towards a circle then.
constexpr int RoundGap = 10;
constexpr double RoundWeight = 0.05;
// The least ratio of its half-axes of a pupil that leans on a lid's edge.
constexpr double LeaningRoundness = 0.8;
// The least contrast, in grey levels, of a pupil that stands out clearly: in
// a dark corner of the picture noise a few levels apart stands out by a large
// share of next to nothing.
constexpr double LeastClearContrast = 12;
// The share of the pixels' median neighbour difference that the spread of
// the pupil's grey is taken to be at least (about what the three-sample
// mean along a ray leaves of it).
constexpr double NoiseShare = 0.45;
// The share of the surround's grey by which a pupil must stand out for the
// first round to fall back on its calmest threshold (see FitFrom): the
// slit of a closing eye stands out by less than half. The share of the
// rays a fit on that threshold must hold.
constexpr double CalmContrast = 0.5, CalmSupport = 0.5;

struct TRay {
    double Dx, Dy;
};

const std::array<TRay, Rays>& RayDirections() {
    static const std::array<TRay, Rays> dirs = [] {
        std::array<TRay, Rays> d{};
        for (int j = 0; j < Rays; ++j) {
            const double a = 2 * std::numbers::pi * j / Rays;
            d[static_cast<std::size_t>(j)] = TRay{std::cos(a), std::sin(a)};
        }
        return d;
    }();
    return dirs;
}

struct TFitScratch {
    float Profile[Rays][MaxReach + 4];
    int Sampled[Rays];  // samples taken so far
    int End[Rays];      // first sample outside the image, or the reach
    double Ex[Rays], Ey[Rays];  // edge points
    int Ray[Rays];              // the ray of each edge point
    float Beyond[Rays];         // the grey a little beyond each edge point
};

TFitScratch& FitScratch() {
    thread_local std::unique_ptr<TFitScratch> scratch = std::make_unique<TFitScratch>();
    return *scratch;
}

// a u^2 + b u v + c v^2 + d u + e v = 1, in coordinates around the rays' origin
// divided by a length of the pupil's size; the origin lies inside the pupil,
// so the conic never passes through it and the right side never vanishes.
struct TConic {
    double P[5];
    double Value(double u, double v) const { return P[0] * u * u + P[1] * u * v + P[2] * v * v + P[3] * u + P[4] * v; }
    // The squared distance of (u, v) from the curve, to first order.
    double Distance2(double u, double v) const {
        const double gu = 2 * P[0] * u + P[1] * v + P[3], gv = P[1] * u + 2 * P[2] * v + P[4];
        const double q = Value(u, v) - 1, g2 = gu * gu + gv * gv;
        return g2 > 1e-24 ? q * q / g2 : 1e18;
    }
    // The same distance with a sign: below zero inside the curve.
    double SignedDistance(double u, double v) const {
        const double gu = 2 * P[0] * u + P[1] * v + P[3], gv = P[1] * u + 2 * P[2] * v + P[4];
        const double g = std::sqrt(gu * gu + gv * gv);
        return g > 1e-12 ? (Value(u, v) - 1) / g : 0;
    }
};

// Solves m x = rhs (5 x 5) by elimination with partial pivoting; false when singular.
bool Solve5(double m[5][5], double rhs[5], double x[5]) {
    for (int c = 0; c < 5; ++c) {
        int p = c;
        for (int r = c + 1; r < 5; ++r)
            if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
        if (std::abs(m[p][c]) < 1e-12) return false;
        if (p != c) {
            std::swap(m[p], m[c]);
            std::swap(rhs[p], rhs[c]);
        }
        for (int r = c + 1; r < 5; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
            rhs[r] -= f * rhs[c];
        }
    }
    for (int c = 4; c >= 0; --c) {
        double v = rhs[c];
        for (int k = c + 1; k < 5; ++k) v -= m[c][k] * x[k];
        x[c] = v / m[c][c];
    }
    return true;
}

// The conic through the points (least squares for more than five). With
// round > 0 it is also drawn towards a circle (a = c, b = 0) with that weight
// against the points' own: points on less than the whole outline leave the
// ellipse's extent across the missing part free, and a pupil is round far
// more often than it is long.
bool FitConic(const double* u, const double* v, const int* idx, int n, TConic& out, double round = 0) {
    double m[5][5] = {}, rhs[5] = {};
    const double r2 = round * round;
    m[0][0] += r2;
    m[2][2] += r2;
    m[0][2] -= r2;
    m[2][0] -= r2;
    m[1][1] += r2;
    for (int k = 0; k < n; ++k) {
        const double x = u[idx[k]], y = v[idx[k]];
        const double z[5] = {x * x, x * y, y * y, x, y};
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 5; ++c) m[r][c] += z[r] * z[c];
            rhs[r] += z[r];
        }
    }
    return Solve5(m, rhs, out.P);
}

// The conic as an ellipse (centre, half-axes, angle) in the same units; false
// for any other curve.
bool AsEllipse(const TConic& q, TEllipse& e) {
    const double a = q.P[0], b = q.P[1], c = q.P[2], d = q.P[3], f = q.P[4];
    const double det = 4 * a * c - b * b;
    if (det <= 1e-12) return false;
    const double u0 = (b * f - 2 * c * d) / det, v0 = (b * d - 2 * a * f) / det;
    const double k = 1 - (a * u0 * u0 + b * u0 * v0 + c * v0 * v0 + d * u0 + f * v0);  // = -Q(centre) + 1
    if (k <= 0) return false;
    // Eigenvalues of [a b/2; b/2 c] / k.
    const double mean = (a + c) / 2, diff = std::sqrt((a - c) * (a - c) / 4 + b * b / 4);
    const double l1 = (mean - diff) / k, l2 = (mean + diff) / k;
    if (l1 <= 0 || l2 <= 0) return false;
    e.Cx = u0;
    e.Cy = v0;
    e.A = 1 / std::sqrt(l1);
    e.B = 1 / std::sqrt(l2);
    e.Angle = 0.5 * std::atan2(b, a - c) + std::numbers::pi / 2;
    return true;
}

// The pixels of an image whose every index was checked up front: the fast
// paths' accessor (rows MaxWidth apart), whose buffer the ray sampler may
// read eight samples at a time.
struct TRawPixels {
    const std::uint8_t* Base;
    std::uint8_t operator()(int y, int x) const { return Base[y * TScanImage::Stride + x]; }
};

#if defined(__x86_64__) && defined(__GNUC__)
// Eight bilinear samples at (sx, sy), as TRays::Bilinear takes them.
__attribute__((target("avx2"), always_inline)) inline __m256 BilinearEight(const std::uint8_t* base, __m256 sx, __m256 sy) {
    static_assert(TScanImage::Stride == 1 << 10);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i x0 = _mm256_cvttps_epi32(sx), y0 = _mm256_cvttps_epi32(sy);
    const __m256 ax = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(x0)), ay = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(y0));
    const __m256i at = _mm256_add_epi32(_mm256_slli_epi32(y0, 10), _mm256_sub_epi32(x0, _mm256_set1_epi32(2)));
    const int* words = reinterpret_cast<const int*>(base);
    const __m256i low = _mm256_i32gather_epi32(words, at, 1);
    const __m256i high = _mm256_i32gather_epi32(words, _mm256_add_epi32(at, _mm256_set1_epi32(TScanImage::Stride)), 1);
    const __m256i p00 = _mm256_and_si256(_mm256_srli_epi32(low, 16), byte), p01 = _mm256_srli_epi32(low, 24);
    const __m256i p10 = _mm256_and_si256(_mm256_srli_epi32(high, 16), byte), p11 = _mm256_srli_epi32(high, 24);
    const __m256 lower =
        _mm256_add_ps(_mm256_cvtepi32_ps(p00), _mm256_mul_ps(ax, _mm256_cvtepi32_ps(_mm256_sub_epi32(p01, p00))));
    const __m256 upper =
        _mm256_add_ps(_mm256_cvtepi32_ps(p10), _mm256_mul_ps(ax, _mm256_cvtepi32_ps(_mm256_sub_epi32(p11, p10))));
    return _mm256_add_ps(lower, _mm256_mul_ps(ay, _mm256_sub_ps(upper, lower)));
}

// Samples n0 .. n0 + 7 of a ray from (x, y) with steps (dx, dy) and the
// pixel across (px, py), as TRays::Extend takes them one at a time and with
// the same float operations in the same order, so that both give the same
// values; false (nothing written) when one of them lies outside the bounds.
// Each bilinear sample reads its two pixels of a row as one 32-bit word
// ending at the right one: x0 - 2 .. x0 + 1, which stays inside the image's
// object for x0 >= 0 (its size fields lie before the first row).
__attribute__((target("avx2"))) bool SampleEight(const std::uint8_t* base, float x, float y, float dx, float dy,
                                                 float px, float py, float right, float top, int n0, float* out) {
    const __m256 n = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(n0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256 fx = _mm256_add_ps(_mm256_set1_ps(x), _mm256_mul_ps(n, _mm256_set1_ps(dx)));
    const __m256 fy = _mm256_add_ps(_mm256_set1_ps(y), _mm256_mul_ps(n, _mm256_set1_ps(dy)));
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(fx, _mm256_set1_ps(1), _CMP_GE_OQ), _mm256_cmp_ps(fy, _mm256_set1_ps(1), _CMP_GE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(fx, _mm256_set1_ps(right), _CMP_LE_OQ),
                      _mm256_cmp_ps(fy, _mm256_set1_ps(top), _CMP_LE_OQ)));
    if (_mm256_movemask_ps(inside) != 0xFF) return false;
    const __m256 acrossX = _mm256_set1_ps(px), acrossY = _mm256_set1_ps(py);
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(BilinearEight(base, fx, fy),
                                    BilinearEight(base, _mm256_add_ps(fx, acrossX), _mm256_add_ps(fy, acrossY))),
                      BilinearEight(base, _mm256_sub_ps(fx, acrossX), _mm256_sub_ps(fy, acrossY)));
    _mm256_storeu_ps(out, _mm256_mul_ps(sum, _mm256_set1_ps(1.0f / 3)));
    return true;
}
#endif

// Grey values along the rays from an origin: bilinear samples a step apart,
// taken as far as asked and no further than the image.
template <class Pixel>
class TRays {
public:
    TRays(Pixel pixel, int w, int h, double x, double y, double step, int reach, TFitScratch& s)
        : pixel_(pixel), w_(w), h_(h), x_(static_cast<float>(x)), y_(static_cast<float>(y)),
          step_(static_cast<float>(step)), s_(s) {
        for (int j = 0; j < Rays; ++j) {
            s_.Sampled[j] = 0;
            s_.End[j] = reach;
        }
    }
    // The sample, or -1 past the image's edge.
    float At(int j, int t) {
        if (t >= s_.End[j]) return -1;
        if (s_.Sampled[j] <= t) Extend(j, t);
        return s_.Profile[j][t];
    }
    int End(int j) const { return s_.End[j]; }

private:
    // Samples ray j on to sample t, or to the image's edge. Each sample is
    // the mean of three bilinear ones across the ray, a pixel apart, which
    // halves the noise of a dim or compressed picture.
    void Extend(int j, int t) {
        const TRay& d = RayDirections()[static_cast<std::size_t>(j)];
        const float dx = static_cast<float>(d.Dx) * step_, dy = static_cast<float>(d.Dy) * step_;
        const float px = -static_cast<float>(d.Dy), py = static_cast<float>(d.Dx);  // across, one pixel
        // Room for the samples a pixel across and for their right and upper neighbours.
        const float right = static_cast<float>(w_ - 3), top = static_cast<float>(h_ - 3);
        float* profile = s_.Profile[j];
        int n = s_.Sampled[j];
#if defined(__x86_64__) && defined(__GNUC__)
        // Eight at a time where the processor can, short of the ray's reach
        // and while all eight lie inside; the last few one at a time.
        if constexpr (std::is_same_v<Pixel, TRawPixels>)
            if (steps::WideVectors())
                while (n <= t && n + 8 <= s_.End[j] &&
                       SampleEight(pixel_.Base, x_, y_, dx, dy, px, py, right, top, n, profile + n))
                    n += 8;
#endif
        for (; n <= t; ++n) {
            const float fx = x_ + n * dx, fy = y_ + n * dy;
            if (!(fx >= 1 && fy >= 1 && fx <= right && fy <= top)) {
                s_.End[j] = n;
                s_.Sampled[j] = n;
                return;
            }
            profile[n] = (Bilinear(fx, fy) + Bilinear(fx + px, fy + py) + Bilinear(fx - px, fy - py)) * (1.0f / 3);
        }
        s_.Sampled[j] = n;
    }
    // Inside the image with its right and upper neighbours, by the caller's bounds.
    float Bilinear(float fx, float fy) {
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const int x1 = x0 + 1, y1 = y0 + 1;
        const float ax = fx - x0, ay = fy - y0;
        const float lower = pixel_(y0, x0) + ax * (pixel_(y0, x1) - pixel_(y0, x0));
        const float upper = pixel_(y1, x0) + ax * (pixel_(y1, x1) - pixel_(y1, x0));
        return lower + ay * (upper - lower);
    }

    Pixel pixel_;
    int w_, h_;
    float x_, y_;
    float step_;  // pixels from one sample to the next
    TFitScratch& s_;
};

// The longest run of points, consecutive round the outline (the last
// followed by the first), that lie on one straight line to within
// tolerance; marks them in onLine, sets first to its first point and
// returns how many. Each run grows from its first point until a point falls
// off the line through its ends.
int StraightRun(const double* u, const double* v, int m, double tolerance, bool* onLine, int& first) {
    int bestStart = 0, bestLength = 0;
    for (int k = 0; k < m; ++k) {
        int length = 2;
        for (; length < m; ++length) {
            const int last = (k + length) % m;
            const double dx = u[last] - u[k], dy = v[last] - v[k], within2 = tolerance * tolerance * (dx * dx + dy * dy);
            if (within2 < 1e-24) break;
            bool straight = true;
            for (int i = 1; i < length && straight; ++i) {
                const int p = (k + i) % m;
                const double cross = (u[p] - u[k]) * dy - (v[p] - v[k]) * dx;
                straight = cross * cross <= within2;
            }
            if (!straight) break;
        }
        if (length > bestLength) {
            bestLength = length;
            bestStart = k;
        }
    }
    for (int k = 0; k < m; ++k) onLine[k] = false;
    first = bestStart;
    if (bestLength < 3) return 0;
    for (int i = 0; i < bestLength; ++i) onLine[(bestStart + i) % m] = true;
    return bestLength;
}

// How far the arc of a circle of radius 1 over a chord of the given length
// bows away from the chord.
double Sagitta(double chord) {
    const double half = std::min(1.0, chord / 2);
    return 1 - std::sqrt(1 - half * half);
}

// The most rays in a row, round the outline, without a point on the curve.
int LongestGap(const bool* onCurve) {
    int gap = 0, run = 0;
    for (int j = 0; j < 2 * Rays; ++j) {
        run = onCurve[j % Rays] ? 0 : run + 1;
        gap = std::max(gap, std::min(run, Rays));
    }
    return gap;
}

// The median absolute difference between horizontal neighbours in the
// square of half-side n around (x, y): about the pixels' noise.
template <class Pixel>
int NeighbourNoise(Pixel pixel, int w, int h, double x, double y, int n) {
    const int xi = static_cast<int>(std::lround(x)), yi = static_cast<int>(std::lround(y));
    int histogram[256] = {}, count = 0;
    for (int yy = std::max(0, yi - n); yy <= std::min(h - 1, yi + n); ++yy)
        for (int xx = std::max(0, xi - n); xx < std::min(w - 1, xi + n); ++xx) {
            ++histogram[std::abs(static_cast<int>(pixel(yy, xx + 1)) - static_cast<int>(pixel(yy, xx)))];
            ++count;
        }
    int grey = 0;
    for (int seen = histogram[0]; grey < 255 && 2 * seen <= count; seen += histogram[++grey]) {
    }
    return grey;
}

// A deterministic generator, so that a frame always gives the same fit.
struct TRandom {
    std::uint32_t State = 0x9E3779B9u;
    int Below(int n) {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return static_cast<int>(State % static_cast<std::uint32_t>(n));
    }
};

// Circles tried through what a lid leaves of the outline (CircleBehindLid);
// the least of its OutlinePoints such a circle must see; the share of the
// pupil's rise to the iris by which what hides the rest may be darker than
// the iris.
constexpr int CircleTrials = 150, LeastSeen = 10;
// How much worse (in OutlinePoints) the winner refitted to its edge points
// may judge and still be taken.
constexpr int PolishSlack = 8;
// How much better (in OutlinePoints) the circle must judge than an ellipse
// the rays found: the ellipse holds the edge points, the circle's judgement
// is coarse.
constexpr int CircleMargin = 4;
constexpr double CoverShare = 0.25;

// A circle in pixels.
struct TCircle {
    double X = 0, Y = 0, R = 0;
};

// The circle through three points; false when they lie (nearly) on a line.
bool CircleThrough(double ax, double ay, double bx, double by, double cx, double cy, TCircle& c) {
    const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    if (std::abs(d) < 1e-9) return false;
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    c.X = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    c.Y = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    c.R = std::hypot(ax - c.X, ay - c.Y);
    return true;
}

// The determinant of a 3 x 3 matrix.
double Det3(const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The circle nearest the points idx in the least-squares sense of their
// distances from it, by a few Gauss-Newton steps from c; false (c as it
// was) when the steps go astray.
bool RefineCircle(const double* x, const double* y, const int* idx, int n, TCircle& c) {
    if (n < 3) return false;
    TCircle next = c;
    for (int step = 0; step < 4; ++step) {
        double m[3][3] = {}, g[3] = {};
        for (int k = 0; k < n; ++k) {
            const double dx = x[idx[k]] - next.X, dy = y[idx[k]] - next.Y, d = std::hypot(dx, dy);
            if (d < 1e-9) return false;
            const double jac[3] = {-dx / d, -dy / d, -1}, r = d - next.R;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) m[i][j] += jac[i] * jac[j];
                g[i] += jac[i] * r;
            }
        }
        // m delta = -g by Cramer's rule.
        const double det = Det3(m);
        if (std::abs(det) < 1e-12) return false;
        double delta[3];
        for (int col = 0; col < 3; ++col) {
            double a[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) a[i][j] = j == col ? -g[i] : m[i][j];
            delta[col] = Det3(a) / det;
        }
        next.X += delta[0];
        next.Y += delta[1];
        next.R += delta[2];
        if (!(next.R > 0)) return false;
        if (std::abs(delta[0]) + std::abs(delta[1]) + std::abs(delta[2]) < 1e-3) break;
    }
    c = next;
    return true;
}

TEllipse AsOutline(const TCircle& c) { return TEllipse{c.X, c.Y, c.R, c.R, 0}; }

// Points round an outline at which its fit to the picture is judged.
constexpr int OutlinePoints = 64;

struct TUnitCircle {
    double Cos[OutlinePoints], Sin[OutlinePoints];
};

const TUnitCircle& UnitCircle() {
    static const TUnitCircle unit = [] {
        TUnitCircle u{};
        for (int k = 0; k < OutlinePoints; ++k) {
            const double t = 2 * std::numbers::pi * k / OutlinePoints;
            u.Cos[k] = std::cos(t);
            u.Sin[k] = std::sin(t);
        }
        return u;
    }();
    return unit;
}

// How well an outline (an ellipse in image pixels) matches the picture
// where a lid or glints may hide parts of it: at points round it, a pixel a little inside
// and one a little outside. Where the inside is dark as the pupil and the
// outside is the iris, the outline is seen; where the outside is still dark
// (the circle is too small there), that counts against it. Elsewhere (the
// inside bright under a lid's skin or a glint, or the iris inside a circle
// that runs past the pupil) it is hidden and counts neither way: an outline
// that runs past the pupil sees only a little of it.
struct TOutlineScore {
    int Seen = 0, Against = 0;
    std::uint64_t SeenAt = 0;  // bit k: point k of OutlinePoints is seen
    double Iris = 0;           // the grey outside where the outline is seen
    int Hidden = 0;            // points whose inside is not dark
    double Cover = 0;          // the median grey inside them
    int Value() const { return Seen - Against; }
};

template <class Pixel>
TOutlineScore ScoreOutline(Pixel pixel, int w, int h, const TEllipse& e, double pupil, double contrast) {
    TOutlineScore score;
    const double gap = std::max(1.5, 0.12 * std::min(e.A, e.B)), reach = std::max(e.A, e.B) + gap;
    if (std::min(e.A, e.B) <= gap || e.Cx - reach < 0 || e.Cy - reach < 0 || e.Cx + reach > w - 1 ||
        e.Cy + reach > h - 1)
        return score;
    const TUnitCircle& unit = UnitCircle();
    const double ca = std::cos(e.Angle), sa = std::sin(e.Angle);
    float inside[OutlinePoints], outside[OutlinePoints];
    for (int k = 0; k < OutlinePoints; ++k) {
        const double ex = e.A * unit.Cos[k], ey = e.B * unit.Sin[k];
        const double dx = ex * ca - ey * sa, dy = ex * sa + ey * ca, len = std::hypot(dx, dy);
        const double in = (len - gap) / len, out = (len + gap) / len;
        inside[k] = pixel(static_cast<int>(std::lround(e.Cy + dy * in)), static_cast<int>(std::lround(e.Cx + dx * in)));
        outside[k] = pixel(static_cast<int>(std::lround(e.Cy + dy * out)), static_cast<int>(std::lround(e.Cx + dx * out)));
    }
    // The iris's grey: the median outside where the inside is dark.
    float values[OutlinePoints];
    int n = 0;
    for (int k = 0; k < OutlinePoints; ++k)
        if (inside[k] <= pupil + 0.25 * contrast) values[n++] = outside[k];
    if (n < 4) return score;
    std::nth_element(values, values + n / 2, values + n);
    const double iris = values[n / 2], rise = iris - pupil;
    // Under a lid the rays' contrast is mostly the skin's; a dark iris rises
    // by a third of it.
    if (rise < std::max(LeastClearContrast, 0.35 * contrast)) return score;
    const double dark = pupil + 0.3 * rise, irisLow = pupil + 0.6 * rise, bright = iris + 0.4 * rise;
    score.Iris = iris;
    n = 0;
    for (int k = 0; k < OutlinePoints; ++k) {
        if (inside[k] > dark) {
            values[n++] = inside[k];
            continue;
        }
        if (outside[k] >= bright) continue;  // a glint just outside
        if (outside[k] < irisLow) {
            ++score.Against;
            continue;
        }
        ++score.Seen;
        score.SeenAt |= std::uint64_t{1} << k;
    }
    if (n > 0) {
        std::nth_element(values, values + n / 2, values + n);
        score.Cover = values[n / 2];
        score.Hidden = n;
    }
    return score;
}

// Moves the circle (image pixels) to where the picture rises most across it
// at its seen points (bits as in TOutlineScore): the sum of the grey a pixel
// outside less the grey a pixel inside, by steps of a pixel down to a
// quarter. The seen points locate the outline more finely than telling them
// apart does.
template <class Pixel>
void RefineOnPicture(Pixel pixel, int w, int h, std::uint64_t seen, TCircle& c) {
    const TUnitCircle& unit = UnitCircle();
    int points[OutlinePoints], n = 0;
    for (int k = 0; k < OutlinePoints; ++k)
        if ((seen >> k) & 1) points[n++] = k;
    if (n < 3) return;
    auto bilinear = [&](double fx, double fy, double& v) {
        if (!(fx >= 0 && fy >= 0 && fx < w - 1 && fy < h - 1)) return false;
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const double ax = fx - x0, ay = fy - y0;
        const double lower = pixel(y0, x0) + ax * (pixel(y0, x0 + 1) - pixel(y0, x0));
        const double upper = pixel(y0 + 1, x0) + ax * (pixel(y0 + 1, x0 + 1) - pixel(y0 + 1, x0));
        v = lower + ay * (upper - lower);
        return true;
    };
    auto rise = [&](double cx, double cy, double r) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            const double dx = unit.Cos[points[i]], dy = unit.Sin[points[i]];
            double in, out;
            if (!bilinear(cx + (r - 1) * dx, cy + (r - 1) * dy, in) || !bilinear(cx + (r + 1) * dx, cy + (r + 1) * dy, out))
                return -1e18;
            sum += out - in;
        }
        return sum;
    };
    double best = rise(c.X, c.Y, c.R);
    for (double step = 1; step >= 0.25; step /= 2)
        for (int moves = 0; moves < 8; ++moves) {
            const double tries[6][3] = {{step, 0, 0}, {-step, 0, 0}, {0, step, 0},
                                        {0, -step, 0}, {0, 0, step},  {0, 0, -step}};
            int pick = -1;
            for (int t = 0; t < 6; ++t) {
                if (c.R + tries[t][2] < 1) continue;
                const double v = rise(c.X + tries[t][0], c.Y + tries[t][1], c.R + tries[t][2]);
                if (v > best) {
                    best = v;
                    pick = t;
                }
            }
            if (pick < 0) break;
            c.X += tries[pick][0];
            c.Y += tries[pick][1];
            c.R += tries[pick][2];
        }
}

// The edge points of one round, in pixels from the rays' origin, and which
// of them lie on the longest straight run.
struct TEdgeSet {
    double X[Rays], Y[Rays];
    int Ray[Rays];
    float Beyond[Rays];  // the grey a little beyond each
    bool OnRun[Rays];
    int N = 0;
};

// Whether what lies beyond the run is brighter than what the other rays
// meet, as a lid's skin is brighter than the iris (by a fifth of the iris's
// rise from the pupil).
bool RunMeetsSkin(const TEdgeSet& edges, double pupil) {
    float on[Rays], off[Rays];
    int nOn = 0, nOff = 0;
    for (int k = 0; k < edges.N; ++k) (edges.OnRun[k] ? on[nOn++] : off[nOff++]) = edges.Beyond[k];
    if (nOn == 0 || nOff == 0) return false;
    std::nth_element(on, on + nOn / 2, on + nOn);
    std::nth_element(off, off + nOff / 2, off + nOff);
    return on[nOn / 2] - off[nOff / 2] > 0.2 * (off[nOff / 2] - pupil);
}

// A circle through the edge points off a lid's edge (the straight run), for
// a pupil the lid hides so much of that an ellipse through what it leaves
// leans on the lid's edge, bulges under it or is not found at all: with
// less than half an outline, three parameters are sure where five are not.
// Circles through three of those points at random are judged against the
// picture round them (ScoreOutline); the best few are also refitted to the
// points near them, and each is moved to where the picture rises most
// across its seen outline. The best replaces fit when it judges better than
// fit's own ellipse, sees enough of its outline, and is hidden by something
// at least nearly as bright as what lies outside it where it is hidden (a
// lid's skin, glints): the iris of a closing eye, taken for the pupil when
// the estimate lies on it, is hidden by skin darker than the white round it.
template <class Pixel>
void CircleBehindLid(Pixel pixel, int w, int h, double x, double y, double reach, const TEdgeSet& edges, int runLength,
                     double pupil, double contrast, TPupilFit& fit) {
    int pool[Rays], n = 0;
    for (int k = 0; k < edges.N; ++k)
        if (!edges.OnRun[k]) pool[n++] = k;
    if (n < 5) return;
    auto possible = [&](const TCircle& c) { return c.R >= 1 && c.R <= reach && std::hypot(c.X, c.Y) < c.R; };
    auto inImage = [&](const TCircle& c) { return TCircle{x + c.X, y + c.Y, c.R}; };
    // A circle (image pixels) judged against the picture, and against the
    // edge points: one well outside it says the pupil goes on past it there
    // (glints round a circle too small may hide that from the picture).
    auto judge = [&](const TCircle& c) {
        TOutlineScore score = ScoreOutline(pixel, w, h, AsOutline(c), pupil, contrast);
        const double tolerance = std::max(1.0, 0.06 * c.R);
        for (int i = 0; i < n; ++i) {
            const int k = pool[i];
            score.Against += std::hypot(x + edges.X[k] - c.X, y + edges.Y[k] - c.Y) > c.R + 2 * tolerance;
        }
        return score;
    };
    // The best few circles by their judgement, each apart from the others.
    constexpr int Kept = 3;
    TCircle best[Kept];
    int bestValue[Kept], kept = 0;
    TRandom random;
    for (int trial = 0; trial < CircleTrials; ++trial) {
        const int a = pool[random.Below(n)], b = pool[random.Below(n)], c = pool[random.Below(n)];
        TCircle circle;
        if (a == b || b == c || a == c ||
            !CircleThrough(edges.X[a], edges.Y[a], edges.X[b], edges.Y[b], edges.X[c], edges.Y[c], circle) ||
            !possible(circle))
            continue;
        const int value = judge(inImage(circle)).Value();
        bool same = false;
        for (int i = 0; i < kept && !same; ++i)
            if (std::hypot(best[i].X - circle.X, best[i].Y - circle.Y) < 2 && std::abs(best[i].R - circle.R) < 2) {
                same = true;
                if (value > bestValue[i]) {
                    best[i] = circle;
                    bestValue[i] = value;
                }
            }
        if (same) continue;
        int at = kept;
        while (at > 0 && bestValue[at - 1] < value) --at;
        if (at >= Kept) continue;
        for (int i = std::min(kept, Kept - 1); i > at; --i) {
            best[i] = best[i - 1];
            bestValue[i] = bestValue[i - 1];
        }
        best[at] = circle;
        bestValue[at] = value;
        kept = std::min(kept + 1, Kept);
    }
    auto near = [&](const TCircle& c, int* idx) {
        const double tolerance = std::max(1.0, 0.06 * c.R);
        int count = 0;
        for (int i = 0; i < n; ++i) {
            const int k = pool[i];
            if (std::abs(std::hypot(edges.X[k] - c.X, edges.Y[k] - c.Y) - c.R) <= tolerance) idx[count++] = k;
        }
        return count;
    };
    int toBeat = fit.Found ? ScoreOutline(pixel, w, h, fit.Ellipse, pupil, contrast).Value() + CircleMargin : 1;
    for (int i = 0; i < 2 * kept; ++i) {
        // Each circle as it came, and refitted to the points near it.
        TCircle c = best[i / 2];
        int idx[Rays];
        for (int round = 0; round < 2 && i % 2 == 1; ++round) {
            const int count = near(c, idx);
            if (count < 5 || !RefineCircle(edges.X, edges.Y, idx, count, c) || !possible(c)) break;
        }
        if (!possible(c)) continue;
        TCircle inside = inImage(c);
        TOutlineScore score = judge(inside);
        if (score.Seen < LeastSeen) continue;
        TCircle moved = inside;
        RefineOnPicture(pixel, w, h, score.SeenAt, moved);
        const TOutlineScore movedScore = judge(moved);
        if (movedScore.Value() >= score.Value() - 1 && std::hypot(moved.X - x, moved.Y - y) < moved.R) {
            inside = moved;
            score = movedScore;
        }
        if (score.Seen < LeastSeen || score.Value() < toBeat) continue;
        if (score.Hidden >= 4 && score.Iris - score.Cover > CoverShare * (score.Iris - pupil)) continue;
        // A pupil stands out by half the iris's grey (CalmContrast), as the
        // iris of a closing eye against the white does not, and its outline
        // is seen far more often than a circle too small for it is.
        if (4 * score.Against > score.Seen || score.Iris - pupil < CalmContrast * score.Iris) continue;
        toBeat = score.Value() + 1;
        // Judged against the picture, a circle a little too small sees a
        // little more of the outline beside the lid, where the larger one
        // runs under it: the winner is refitted to the edge points near it,
        // when that stays near and judges nearly as well (PolishSlack).
        {
            TCircle refit{inside.X - x, inside.Y - y, inside.R};
            for (int round = 0; round < 2; ++round) {
                const int count = near(refit, idx);
                if (count < 5 || !RefineCircle(edges.X, edges.Y, idx, count, refit) || !possible(refit)) break;
            }
            if (possible(refit)) {
                const TCircle r = inImage(refit);
                const TOutlineScore rs = judge(r);
                if (rs.Value() >= score.Value() - PolishSlack && std::hypot(r.X - inside.X, r.Y - inside.Y) <= 0.25 * inside.R &&
                    std::abs(r.R - inside.R) <= 0.25 * inside.R)
                    inside = r;
            }
        }
        const int count = near(TCircle{inside.X - x, inside.Y - y, inside.R}, idx);
        fit.Found = true;
        fit.Ellipse = AsOutline(inside);
        fit.Inliers = count;
        fit.Support = count + runLength;
        fit.Leaning = true;
        fit.Circle = true;
        bool onCurve[Rays] = {};
        for (int k = 0; k < count; ++k) onCurve[edges.Ray[idx[k]]] = true;
        fit.Gap = LongestGap(onCurve);
    }
}

// One round: rays from (x, y), edge points, the consensus ellipse. Samples
// lie `step` pixels apart, so that a ray takes about as many samples for a
// large pupil as for a small one. blurred: the surround's grey, against
// which a glint stands out, is read further out along the rays, where a
// blurred edge has reached it.
template <class Pixel>
TPupilFit FitFrom(Pixel pixel, int w, int h, double x, double y, double reach, double step, double minContrast,
                  int minShare, bool blurred, bool calm) {
    // calm: the threshold may fall back on its calmest (below); only for a
    // first round from the estimate, with no other fit behind it.
    // minContrast: the share of the surround's grey by which the pupil must be darker (0..1).
    TPupilFit fit;
    fit.Rays = Rays;
    TFitScratch& s = FitScratch();
    const int steps = std::clamp(static_cast<int>(reach / step), 4, MaxReach);
    TRays<Pixel> rays(pixel, w, h, x, y, step, steps, s);
    const int side = std::min(w, h);

    // The pupil's level: the median of the samples near the origin (a glint
    // there is brighter and left out), and their spread.
    const int near = std::max(1, static_cast<int>(std::lround(0.01 * side / step)));
    int histogram[256] = {};
    int samples = 0;
    for (int j = 0; j < Rays; ++j)
        for (int t = 0; t <= near; ++t) {
            const float v = rays.At(j, t);
            if (v < 0) break;
            ++histogram[static_cast<int>(v + 0.5f)];
            ++samples;
        }
    if (samples == 0) return fit;
    auto quantile = [&](double q) {
        const int want = static_cast<int>(q * (samples - 1));
        int seen = 0;
        for (int g = 0; g < 256; ++g) {
            seen += histogram[g];
            if (seen > want) return g;
        }
        return 255;
    };
    const double pupil = quantile(0.5);
    double spread = (quantile(0.8) - quantile(0.2)) / 2;
    // Those samples all lie within a pixel or two of the origin, so they
    // share a few pixels and miss most of a noisy picture's noise: the
    // pixels' own noise is read as well, as the median difference between
    // neighbours in a small square around the origin (which an edge or a
    // glint crossing the square hardly moves).
    const int square = std::max(2, static_cast<int>(std::lround(0.01 * side)));
    spread = std::max(spread, NoiseShare * NeighbourNoise(pixel, w, h, x, y, square));
    fit.Pupil = pupil;

    // Where each ray first rises clearly above the pupil, and by how much.
    // The first threshold is half what the least contrast gives and above
    // the noise; when more than a quarter of the rays rise no more than twice
    // it, those are noise (blocks of a compressed or noisy picture) and the
    // threshold is doubled.
    double low = std::max({4 * spread, 0.5 * pupil * minContrast / (1 - minContrast), 3.0});
    int first[Rays];
    double contrast = 0, plateau = 0;
    // The first threshold the contrast clears twice over, kept for when
    // doubling it on noise runs past the pupil's own edge (a dim pupil
    // whose rays on noise are only just over a quarter); only for a pupil
    // that stands out twice as clearly as the least contrast asks, as the
    // slit of a closing eye does not.
    int keptFirst[Rays];
    double keptContrast = 0, keptPlateau = 0;
    bool kept = false, settled = false, tooFew = false;
    bool insideOnly = false;  // the last threshold was doubled for the block test alone
    double insideContrast = 0;
    // The first such threshold: when no doubling settles, it is the one
    // whose rays held above the noise.
    int heldFirst[Rays];
    double heldContrast = 0, heldPlateau = 0;
    bool held = false;
    // The threshold at which the fewest of the risen rays were small. In a
    // small pupil with glints and a compressed picture's blocks the pupil's
    // samples spread widely, so that the first threshold is already near
    // the pupil's contrast and most rays onto the iris count as small; the
    // doubling then runs on to the iris's outer edge and past it until too
    // few rays rise. A first round falls back on this threshold when the
    // pupil stands out clearly by it and some of its rays rose more than
    // twice it (where every ray only just rose, the threshold may have
    // stopped them at the iris's outer edge as well as the pupil's).
    int calmFirst[Rays];
    double calmContrast = 0, calmPlateau = 0;
    int calmSmall = 1, calmRisen = 0;
    bool calmed = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        double rise[Rays], further[Rays];
        int risen = 0, small = 0;
        for (int j = 0; j < Rays; ++j) {
            first[j] = -1;
            for (int t = 1; t + 2 < steps; ++t) {
                const float v = rays.At(j, t);
                if (v < 0) break;
                if (v >= pupil + low && rays.At(j, t + 1) >= pupil + low && rays.At(j, t + 2) >= pupil + low) {
                    first[j] = t;
                    break;
                }
            }
            if (first[j] < 0) continue;
            const int span = std::max(3, static_cast<int>(std::lround(0.3 * first[j])));
            float top = 0;
            for (int t = first[j]; t <= first[j] + span; ++t) top = std::max(top, rays.At(j, t));
            float beyond = top;
            if (blurred)
                for (int t = first[j] + span + 1; t <= first[j] + 2 * span; ++t) beyond = std::max(beyond, rays.At(j, t));
            further[risen] = beyond - pupil;
            rise[risen++] = top - pupil;
            if (top - pupil < 2 * low) ++small;
        }
        if (risen < Rays / 4) {
            tooFew = true;
            break;
        }
        std::nth_element(rise, rise + risen / 2, rise + risen);
        contrast = rise[risen / 2];
        if (blurred) {
            std::nth_element(further, further + risen / 2, further + risen);
            plateau = further[risen / 2];
        }
        // A compressed pupil may hold flat blocks a few grey levels apart, and
        // a threshold under that step stops the rays inside the pupil: the
        // rays then go on to rise far more. A quarter of them are read on to
        // four times their first rise and past it (from a point off the
        // centre of a large pupil the first block may be a small share of
        // the way to its edge); when their median rise there is over three
        // times the contrast, the threshold is doubled too.
        double later[Rays];
        int looked = 0;
        for (int j = 0; j < Rays; j += 4) {
            if (first[j] < 0) continue;
            const int span = std::max(3, static_cast<int>(std::lround(0.3 * first[j])));
            float top = 0;
            for (int t = first[j]; t <= std::min(steps - 1, 4 * first[j] + span); ++t) top = std::max(top, rays.At(j, t));
            later[looked++] = top - pupil;
        }
        bool inside = false;
        if (looked >= 3) {
            std::nth_element(later, later + looked / 2, later + looked);
            inside = later[looked / 2] > 3 * contrast;
        }
        // An edge that holds when the threshold doubles is no block: a
        // true edge onto a dark iris, with the skin beyond it.
        if (inside && insideOnly && contrast < 1.5 * insideContrast) inside = false;
        insideOnly = inside && 4 * small <= risen && contrast >= 2 * low;
        insideContrast = contrast;
        if (!inside && (calmRisen == 0 || small * calmRisen < calmSmall * risen)) {
            std::copy(first, first + Rays, calmFirst);
            calmContrast = contrast;
            calmPlateau = plateau;
            calmSmall = small;
            calmRisen = risen;
        }
        if (insideOnly && !held) {
            std::copy(first, first + Rays, heldFirst);
            heldContrast = contrast;
            heldPlateau = plateau;
            held = true;
        }
        if (4 * small <= risen && contrast >= 2 * low && !inside) {
            settled = true;
            break;
        }
        if (!kept && contrast >= 2 * low && !inside &&
            contrast >= std::min(2 * minContrast, 0.99) * (pupil + contrast)) {
            std::copy(first, first + Rays, keptFirst);
            keptContrast = contrast;
            keptPlateau = plateau;
            kept = true;
        }
        low *= 2;
    }
    if (!settled && held) {
        std::copy(heldFirst, heldFirst + Rays, first);
        contrast = heldContrast;
        plateau = heldPlateau;
    } else if (!settled && kept) {
        std::copy(keptFirst, keptFirst + Rays, first);
        contrast = keptContrast;
        plateau = keptPlateau;
    } else if (tooFew && calm && calmRisen > 0 && calmContrast >= CalmContrast * (pupil + calmContrast) &&
               calmContrast >= LeastClearContrast && calmSmall < calmRisen) {
        std::copy(calmFirst, calmFirst + Rays, first);
        contrast = calmContrast;
        plateau = calmPlateau;
        calmed = true;
    } else if (tooFew) {
        return fit;
    }
    fit.Contrast = contrast;
    if (contrast < minContrast * (pupil + contrast)) return fit;
    // Standing out twice as clearly as the least contrast asks: the rules
    // below that read more into the edges hold only for such a pupil (the
    // slit of a closing eye, a pale stretch between the lashes and the lid's
    // margin, stands out by little), and not on the calm threshold, a
    // weaker reading (the slit of a closing eye once leaned on the lid by it).
    const bool clear = contrast >= std::min(2 * minContrast, 0.99) * (pupil + contrast) &&
                       contrast >= LeastClearContrast && !calmed;

    // Edge points: where each ray crosses halfway from the pupil to the
    // surround. A ray that goes on far above the surround there has run into
    // a glint (or skin through a gap): its edge is not the pupil's.
    const double half = pupil + contrast / 2, glint = pupil + 1.8 * (blurred ? std::max(contrast, plateau) : contrast);
    int m = 0;
    double scale = 0;
    // The edges of the rays that ran into something bright just past them.
    double glintX[Rays], glintY[Rays];
    int glints = 0;
    for (int j = 0; j < Rays; ++j) {
        if (first[j] < 0) continue;
        int t = 1;
        for (; t + 1 < steps; ++t) {
            const float v = rays.At(j, t);
            if (v < 0) break;
            if (v >= half && rays.At(j, t + 1) >= half) break;
        }
        const float v = rays.At(j, t), before = rays.At(j, t - 1);
        if (v < half || before < 0) continue;
        const int span = std::max(3, static_cast<int>(std::lround(0.3 * t)));
        bool bright = false;
        for (int u = t; u <= t + span && !bright; ++u) bright = rays.At(j, u) > glint;
        const double at = step * ((t - 1) + (v > before ? (half - before) / (v - before) : 1.0));
        const TRay& d = RayDirections()[static_cast<std::size_t>(j)];
        if (bright) {
            glintX[glints] = at * d.Dx;
            glintY[glints++] = at * d.Dy;
            continue;
        }
        s.Ex[m] = at * d.Dx;
        s.Ey[m] = at * d.Dy;
        s.Ray[m] = j;
        // What the ray meets beyond the edge.
        const float beyond = rays.At(j, t + span);
        s.Beyond[m] = beyond >= 0 ? beyond : v;
        ++m;
    }
    // A lid's edge across the pupil is a straight run of edge points round
    // the outline, whether or not they pass the iris test below: beside the
    // pupil the lid's skin often fails it, at the run's ends it often
    // passes. The run is kept aside, in pixels from the origin.
    bool onLine[Rays];
    int lineFirst = 0;
    double lineX[Rays], lineY[Rays];
    int lineN = 0;
    double lineChord = 0, mean = 0;
    {
        for (int k = 0; k < m; ++k) mean += std::sqrt(s.Ex[k] * s.Ex[k] + s.Ey[k] * s.Ey[k]);
        mean = m > 0 ? mean / m : 1;
        // The edge found on a lid's margin wavers by a pixel or so, and a
        // long margin is a little curved: the run is straight to within a
        // tenth of the outline's size (the iris test and the lid's tests
        // below still judge it by the outline's own tolerance).
        lineN = StraightRun(s.Ex, s.Ey, m, std::max(1.0, 0.1 * mean), onLine, lineFirst);
        for (int i = 0; i < lineN; ++i) {
            const int k = (lineFirst + i) % m;
            lineX[i] = s.Ex[k];
            lineY[i] = s.Ey[k];
        }
        if (lineN > 0) lineChord = std::hypot(lineX[lineN - 1] - lineX[0], lineY[lineN - 1] - lineY[0]);
    }
    const int edges = m;
    // Every edge point and whether it lies on the run, for the circle below
    // (the iris test leaves out some of them).
    TEdgeSet all;
    all.N = m;
    for (int k = 0; k < m; ++k) {
        all.X[k] = s.Ex[k];
        all.Y[k] = s.Ey[k];
        all.Ray[k] = s.Ray[k];
        all.Beyond[k] = s.Beyond[k];
        all.OnRun[k] = onLine[k];
    }
    auto pipeline = [&]() -> TPupilFit {
    bool lid[Rays] = {};
    // The pupil's outline is where it meets the iris: an edge onto something
    // much brighter or darker than what most rays meet (a lid's skin or
    // margin, lashes) is not on it.
    {
        float sorted[Rays];
        // The iris's grey: the median of what the rays meet beyond their
        // edges. A long straight run may be a lid's edge, and what it meets
        // the lid's skin or margin: when that differs from what the other
        // rays meet as much as the test below allows, the run is left out.
        auto median = [&](bool withRun) {
            int n = 0;
            for (int k = 0; k < m; ++k)
                if (withRun || !onLine[k]) sorted[n++] = s.Beyond[k];
            std::nth_element(sorted, sorted + n / 2, sorted + n);
            return n > 0 ? double{sorted[n / 2]} : 0.0;
        };
        double iris = median(true);
        if (clear && lineN >= std::max(6, m / 5) && m - lineN >= 6 &&
            Sagitta(lineChord / mean) > 2 * std::max(1.0, 0.06 * mean) / mean) {
            const double rest = median(false);
            int n = 0;
            for (int i = 0; i < lineN; ++i) sorted[n++] = s.Beyond[(lineFirst + i) % m];
            std::nth_element(sorted, sorted + n / 2, sorted + n);
            if (std::abs(sorted[n / 2] - rest) > 0.4 * (rest - pupil)) iris = rest;
        }
        const double apart = 0.4 * (iris - pupil);
        int kept = 0;
        for (int k = 0; k < m; ++k) {
            if (std::abs(s.Beyond[k] - iris) > apart) continue;
            s.Ex[kept] = s.Ex[k];
            s.Ey[kept] = s.Ey[k];
            s.Ray[kept] = s.Ray[k];
            lid[kept] = onLine[k];
            scale += std::hypot(s.Ex[k], s.Ey[k]);
            ++kept;
        }
        m = kept;
    }
    fit.Edges = m;
    const int needed = std::max(6, (minShare * Rays + 99) / 100);
    // (The rays that stop at a lid's edge may make up the share; see below.)
    if (m < 6 || m + lineN < needed) return fit;
    scale /= m;
    double u[Rays], v[Rays];
    for (int k = 0; k < m; ++k) {
        u[k] = s.Ex[k] / scale;
        v[k] = s.Ey[k] / scale;
    }
    // Points farther from the curve than this are not on it (pixels, as a
    // share of the pupil's size).
    const double tolerance = std::max(1.0, 0.06 * scale) / scale;
    auto plausible = [&](const TEllipse& e) {
        return e.B * scale >= 1.0 && e.B >= 0.55 * e.A && e.A * scale <= reach &&
               std::hypot(e.Cx, e.Cy) * scale <= reach;
    };
    const double tolerance2 = tolerance * tolerance;
    // Points left out never count, whatever curve passes them.
    auto countInliers = [&](const TConic& q, const bool* out, bool* in, double& residual) {
        int count = 0;
        residual = 0;
        for (int k = 0; k < m; ++k) {
            const double d = out[k] ? 1e18 : q.Distance2(u[k], v[k]);
            in[k] = d <= tolerance2;
            if (in[k]) {
                ++count;
                residual += d;
            }
        }
        return count;
    };

    // The consensus ellipse of the points not left out: the curve through
    // five of them at random that most of them lie on, refit to those twice.
    // When those leave a gap of RoundGap rays or more round the outline, the
    // refit is drawn towards a circle (a lid, lashes or a glint hide that
    // stretch, and the points alone let the ellipse bulge into it); but only
    // when the points alone already give a plausible ellipse, so that the
    // slit of a closing eye never becomes a round pupil, or when forceRound
    // (the caller then has a lid's edge to check the curve against). Returns
    // how many lie on it (0 when no plausible ellipse does).
    auto consensus = [&](const bool* out, TConic& q, TEllipse& e, bool* bestIn, bool forceRound = false) {
        int pool[Rays], n = 0;
        for (int k = 0; k < m; ++k)
            if (!out[k]) pool[n++] = k;
        if (n < 5) return 0;
        TRandom random;
        int bestCount = 0;
        double bestResidual = 0;
        bool in[Rays];
        // Enough trials that five points all on the outline come up with a
        // chance of 99 %, at the share of such points the best curve so far has.
        int trials = Trials;
        for (int trial = 0; trial < trials; ++trial) {
            int idx[5];
            for (int k = 0; k < 5; ++k) {
                bool again;
                do {
                    idx[k] = pool[random.Below(n)];
                    again = false;
                    for (int l = 0; l < k; ++l) again = again || idx[l] == idx[k];
                } while (again);
            }
            TConic trialQ;
            TEllipse trialE;
            if (!FitConic(u, v, idx, 5, trialQ) || !AsEllipse(trialQ, trialE) || !plausible(trialE)) continue;
            double residual;
            const int count = countInliers(trialQ, out, in, residual);
            if (count > bestCount || (count == bestCount && residual < bestResidual)) {
                bestCount = count;
                bestResidual = residual;
                std::copy(in, in + m, bestIn);
                const double share = static_cast<double>(count) / n;
                const double allIn = share * share * share * share * share;
                if (allIn >= 0.999) {
                    trials = 0;
                } else {
                    const double needed = std::ceil(std::log(0.01) / std::log(1 - allIn));
                    trials = std::min(trials, static_cast<int>(std::min(needed, double{Trials})));
                }
            }
        }
        if (bestCount < 5) return 0;
        for (int round = 0; round < 2; ++round) {
            int idx[Rays], fitted = 0;
            bool seen[Rays] = {};
            for (int k = 0; k < m; ++k)
                if (bestIn[k]) {
                    idx[fitted++] = k;
                    seen[s.Ray[k]] = true;
                }
            if (fitted < 5) return 0;
            const bool plain = FitConic(u, v, idx, fitted, q) && AsEllipse(q, e) && plausible(e);
            const bool gap = LongestGap(seen) >= RoundGap;
            if (!plain && !(forceRound && gap)) return 0;
            if (gap &&
                (!FitConic(u, v, idx, fitted, q, std::sqrt(RoundWeight * fitted)) || !AsEllipse(q, e) || !plausible(e)))
                return 0;
            double residual;
            bestCount = countInliers(q, out, bestIn, residual);
        }
        return bestCount;
    };

    const bool none[Rays] = {};
    TConic q;
    TEllipse e;
    bool bestIn[Rays] = {};
    int bestCount = consensus(none, q, e, bestIn);
    // Whether the curve q, e passes behind the straight run found above: the
    // run lies well inside it, as a lid's edge lies inside the pupil it
    // hides, and its centre lies behind the run by no more than a quarter of
    // its smaller half-axis (less than half an outline leaves an ellipse free
    // to stretch past the lid).
    auto behindRun = [&](const TConic& lidQ, const TEllipse& lidE) {
        double depth[Rays];
        for (int i = 0; i < lineN; ++i) depth[i] = lidQ.SignedDistance(lineX[i] / scale, lineY[i] / scale);
        std::nth_element(depth, depth + lineN / 2, depth + lineN);
        // How far the centre lies past the run's line, away from the
        // origin's side (pixels).
        const double lx = lineX[lineN - 1] - lineX[0], ly = lineY[lineN - 1] - lineY[0];
        const double origin = ly * lineX[0] - lx * lineY[0];
        const double centre = lx * (lidE.Cy * scale - lineY[0]) - ly * (lidE.Cx * scale - lineX[0]);
        const double behind = (origin > 0 ? -centre : centre) / std::max(lineChord, 1e-9);
        return depth[lineN / 2] < -std::max(2 * tolerance, 0.1) && behind <= 0.25 * std::min(lidE.A, lidE.B) * scale;
    };
    // The rays that stop at a lid's edge across the pupil found where the
    // pupil is seen to end, and they count towards its share of the rays
    // when its curve passes behind the lid. A pupil that leans on them so
    // must stand out clearly, and be nearly round: its shape is read from
    // less than its share of the outline.
    auto leans = [&](const TEllipse& el) { return clear && el.B >= LeaningRoundness * el.A; };
    const bool lidKept = std::any_of(lid, lid + m, [](bool b) { return b; });
    // A run longer than a stretch of the pupil's own outline that straight
    // could be.
    const bool lidRun = lineN >= std::max(6, edges / 5) && Sagitta(lineChord / scale) > 2 * tolerance;
    int support = bestCount;
    bool leaning = false;
    // Takes a fit without the run's points as the pupil, with the run's rays
    // counted for it.
    auto lean = [&](const TConic& lidQ, const TEllipse& lidE, const bool* lidIn, int count) {
        q = lidQ;
        e = lidE;
        std::copy(lidIn, lidIn + m, bestIn);
        bestCount = count;
        support = count + lineN;
        leaning = true;
    };
    // With a lid across the pupil, an ellipse through its edge and the rest
    // is the pupil squeezed to what the lid leaves. When some of the run's
    // points passed the iris test, the ellipse is fitted again without them,
    // and taken when it passes behind the run. A true outline's points lie
    // on the curve fitted without them, and the first ellipse stays.
    if (lidKept && lidRun) {
        TConic lidQ;
        TEllipse lidE;
        bool lidIn[Rays];
        const int count = consensus(lid, lidQ, lidE, lidIn);
        // It must also hold at least as many of the points off the run as the
        // first did: a long pupil's flatter side passes for a run, and the
        // round refit without it fits the rest worse.
        int rest = 0;
        for (int k = 0; k < m && bestCount >= 5; ++k) rest += bestIn[k] && !lid[k];
        if (count >= 5 && (count + lineN) * 100 >= minShare * Rays && count >= rest && behindRun(lidQ, lidE) &&
            (count * 100 >= minShare * Rays || leans(lidE)))
            lean(lidQ, lidE, lidIn, count);
    }
    // What a lid leaves of a pupil, with glints on it besides, may be too
    // little of the outline for an ellipse of its own: it is then drawn
    // round, and taken when it passes behind the lid.
    if (bestCount < 5 && lidRun) {
        TConic lidQ;
        TEllipse lidE;
        bool lidIn[Rays];
        const int count = consensus(lid, lidQ, lidE, lidIn, true);
        if (count >= 5 && behindRun(lidQ, lidE) && leans(lidE)) lean(lidQ, lidE, lidIn, count);
    } else if (!leaning && lidRun && bestCount >= 5 && behindRun(q, e) && leans(e)) {
        support = bestCount + lineN;
        for (int k = 0; k < m; ++k) support -= lid[k] && bestIn[k];
    }
    if (bestCount < 5) return fit;
    fit.Inliers = bestCount;
    bool onCurve[Rays] = {};
    for (int k = 0; k < m; ++k) onCurve[s.Ray[k]] = bestIn[k];
    fit.Gap = LongestGap(onCurve);
    fit.Ellipse = TEllipse{x + e.Cx * scale, y + e.Cy * scale, e.A * scale, e.B * scale, e.Angle};
    fit.Leaning = support > bestCount;
    // A ray that ran into something bright just past an edge that lies on
    // the ellipse all the same crossed the pupil's outline there (a smeared
    // edge runs on into the sclera), and counts for it.
    if (support * 100 < minShare * Rays)
        for (int k = 0; k < glints; ++k) support += q.Distance2(glintX[k] / scale, glintY[k] / scale) <= tolerance2;
    fit.Support = support;
    if (support * 100 < minShare * Rays) return fit;
    // A fit on the calm threshold, a weaker reading, holds half the rays
    // (the slit of a closing eye, read so, once gave a small round between
    // the lashes on under half of them).
    if (calmed && support < CalmSupport * Rays) return fit;
    // A pupil cut by the picture's edge has no centre to be sure of; what
    // such fits find is mostly the lid's edge beside the picture's.
    const double ca = std::cos(e.Angle), sa = std::sin(e.Angle);
    const double halfW = std::hypot(fit.Ellipse.A * ca, fit.Ellipse.B * sa);
    const double halfH = std::hypot(fit.Ellipse.A * sa, fit.Ellipse.B * ca);
    if (fit.Ellipse.Cx - halfW < 0 || fit.Ellipse.Cy - halfH < 0 || fit.Ellipse.Cx + halfW > w - 1 ||
        fit.Ellipse.Cy + halfH > h - 1)
        return fit;
    fit.Found = true;
    return fit;
    };
    TPupilFit result = pipeline();
    // A lid across the pupil shows as a straight run of edge points; the
    // ellipse through what it leaves then leans on the lid's edge, bulges
    // under it or is not found (below: a circle may fit better). A smeared
    // pupil's straight sides are no lid: a lid's skin or margin beyond the
    // run differs from what the other rays meet.
    const bool lidAcross = lineN >= std::max(6, edges / 5) && edges - lineN >= 5 &&
                           Sagitta(lineChord / mean) > 2 * std::max(1.0, 0.06 * mean) / mean;
    if (clear && lidAcross && (!result.Found || result.Leaning || (result.Gap >= RoundGap && RunMeetsSkin(all, pupil))))
        CircleBehindLid(pixel, w, h, x, y, reach, all, lineN, pupil, contrast, result);
    return result;
}

// Samples per pupil radius: the first round's step is a hundredth of the
// reach, the second's a twentieth of the radius found (never below a pixel).
constexpr double SamplesPerReach = 100, SamplesPerRadius = 20;
// The share of a leaning fit's larger half-axis under which the second
// round's ellipse is only what the lid leaves.
constexpr double ShrunkRefit = 0.9;
// The share of the first round's rays under which the second round's fit
// holds too few of them to be trusted over the first.
constexpr double ThinRefit = 0.65;

template <class Pixel>
TPupilFit Fit(Pixel pixel, int w, int h, int x, int y, double reach, double minContrast, int minShare, bool calm) {
    const double step = std::max(1.0, reach / SamplesPerReach);
    bool blurred = false;
    TPupilFit fit = FitFrom(pixel, w, h, x, y, reach, step, minContrast, minShare, blurred, calm);
    // A blurred pupil's edge rises slowly, so that the surround read just
    // past it is too dark and the rays onto the iris pass for glints: then
    // once more with the surround read further out.
    if (!fit.Found) {
        blurred = true;
        fit = FitFrom(pixel, w, h, x, y, reach, step, minContrast, minShare, blurred, calm);
    }
    if (!fit.Found) return fit;
    // Once more from the centre found: the rays then meet the outline square
    // on, and need reach little past it.
    const double cx = std::clamp(fit.Ellipse.Cx, 0.0, w - 1.0), cy = std::clamp(fit.Ellipse.Cy, 0.0, h - 1.0);
    const double near = std::min(reach, 1.5 * fit.Ellipse.A + 4);
    TPupilFit again = FitFrom(pixel, w, h, cx, cy, near, std::max(1.0, fit.Ellipse.A / SamplesPerRadius),
                              minContrast, minShare, blurred, false);
    // A fit that leans on a lid's edge has its centre near that edge, so the
    // second round's rays start at the lid, and where they read its skin
    // into the pupil's grey they find only the part of the pupil the lid
    // leaves: a smaller ellipse than the first, on no more of the rays. The
    // first then stands (a first fit that bulged under the lid is smaller
    // the second time, but on more of the rays).
    if (again.Found && fit.Leaning && again.Ellipse.A < ShrunkRefit * fit.Ellipse.A && again.Support <= fit.Support)
        return fit;
    // A centre on a row of glints starts the second round's rays in the
    // glare: the pupil's grey read there is too bright and noisy, the edge
    // threshold runs away, and what is left is a fit on a few stray edges,
    // holding far fewer rays than the first round did.
    if (again.Found && again.Support < ThinRefit * fit.Support) return fit;
    // A circle behind a lid has its centre near the lid's edge or under the
    // lid; from there the rays may find something else (a lash, the iris
    // beside the lid), or the whole outline of a pupil that was only long.
    // The one that fits the picture better stands, judged by the grey
    // levels of the first round, read in the pupil.
    if (again.Found && fit.Circle &&
        ScoreOutline(pixel, w, h, again.Ellipse, fit.Pupil, fit.Contrast).Value() <
            ScoreOutline(pixel, w, h, fit.Ellipse, fit.Pupil, fit.Contrast).Value())
        return fit;
    return again.Found ? again : fit;
}

TPupilFit FitPupilFrom(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t maxRadius,
                       std::int32_t minContrast, std::int32_t minShare, bool calm) {
    RequireEstimateInside(image, x, y);
    const int w = image.Width, h = image.Height;
    const double reach = std::min(w, h) * std::clamp(maxRadius, 1, 1000) / 1000.0;
    const double least = std::clamp(minContrast, 1, 99) / 100.0;
    if (TakeFastPath(RangeInsideBuffer(0, h - 1, 0, w - 1)))
        return Fit(TRawPixels{&image.Pixels[0][0]}, w, h, x, y, reach, least, minShare, calm);
    return Fit([&image](int yy, int xx) { return image.Px(yy, xx); }, w, h, x, y, reach, least, minShare, calm);
}

}  // namespace

TPupilFit FitPupil(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t maxRadius,
                   std::int32_t minContrast, std::int32_t minShare) {
    return FitPupilFrom(image, x, y, maxRadius, minContrast, minShare, true);
}

void DrawEllipse(TScanImage& image, const TEllipse& e) {
    const int n = std::clamp(static_cast<int>(2 * std::numbers::pi * std::max(e.A, e.B)) + 8, 16, 8192);
    const double ca = std::cos(e.Angle), sa = std::sin(e.Angle);
    const int w = std::min(image.Width, TScanImage::MaxWidth), h = std::min(image.Height, TScanImage::MaxHeight);
    for (int k = 0; k < n; ++k) {
        const double t = 2 * std::numbers::pi * k / n;
        const double px = e.A * std::cos(t), py = e.B * std::sin(t);
        const long x = std::lround(e.Cx + px * ca - py * sa), y = std::lround(e.Cy + px * sa + py * ca);
        if (x >= 0 && y >= 0 && x < w && y < h) image.Pixels[y][x] = 255;
    }
}

// ---- the bodies ----

void HledaniZornice(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& point = OutputPin<TPointType>(ctx, 1);
    TPupilSizes sizes;
    sizes.MinRadius = Property<TIntegerType>(ctx, 0).Value;
    sizes.MaxRadius = Property<TIntegerType>(ctx, 1).Value;
    const std::int32_t minContrast = Property<TIntegerType>(ctx, 2).Value;
    if (sizes.MinRadius < 1 || sizes.MinRadius > 1000)
        ThrowPropertyError(ctx, 0, std::to_string(sizes.MinRadius), "musí být 1 až 1000");
    if (sizes.MaxRadius < sizes.MinRadius || sizes.MaxRadius > 1000)
        ThrowPropertyError(ctx, 1, std::to_string(sizes.MaxRadius),
                           "musí být " + std::to_string(sizes.MinRadius) + " až 1000");
    if (minContrast < 0 || minContrast > 99) ThrowPropertyError(ctx, 2, std::to_string(minContrast), "musí být 0 až 99");
    // In place, the averaged picture replaces the image only after it is read.
    TScanImage* lowRes = &out;
    const TPupilGuess g = LocatePupil(in, sizes, minContrast, lowRes);
    point.X = g.Centre.X;
    point.Y = g.Centre.Y;
    point.Found = g.Found;
}

namespace {

// The median grey of every fourth pixel of every fourth row.
double MiddleGrey(const TScanImage& image) {
    const int rows = std::clamp(image.Height, 0, TScanImage::MaxHeight);
    const int cols = std::clamp(image.Width, 0, TScanImage::MaxWidth);
    int histogram[256] = {}, samples = 0;
    for (int y = 0; y < rows; y += 4)
        for (int x = 0; x < cols; x += 4) {
            ++histogram[image.Pixels[y][x]];
            ++samples;
        }
    int grey = 0;
    for (int seen = histogram[0]; grey < 255 && 2 * seen <= samples; seen += histogram[++grey]) {
    }
    return grey;
}

// The estimate held no pupil, but the pupil may still be in the picture: a
// shadow or a dark corner darker than it wins the coarse search's first
// place. The search's next places (with its default sizes, no larger than
// this step's reach) are fitted in turn, leaving out the patch around the
// estimate that has just failed. A place the search ranked lower must stand
// out twice as clearly to be the pupil, its outline must be seen nearly all
// round (no more than 75 degrees of it missing in a row), and it must be no
// smaller across than the smallest pupil the search looks for. Its
// contrast must also be that share of the picture's middle grey, not only of
// its own surround: a faint dimple in the black border of a picture stands
// out by a large share of next to nothing. The iris in the slit of a
// closing eye, a rounded dark corner of the picture, the small dark round
// where the lashes meet at the eye's corner and the dimple pass the step's
// own tests; a pupil passes these by far. Nor may these places fall back on
// a calmer threshold: a dark fold under closed lids stands out by it.
TPupilFit FitElsewhere(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t maxRadius,
                       std::int32_t minContrast, std::int32_t minShare) {
    TPupilSizes sizes;
    sizes.MaxRadius = std::clamp(maxRadius, sizes.MinRadius, sizes.MaxRadius);
    TPupilGuess guesses[MaxGuesses];
    const int n = LocatePupils(image, sizes, minContrast, nullptr, guesses, MaxGuesses);
    const double smallest = sizes.MinRadius * std::min(image.Width, image.Height) / 1000.0;
    const int least = std::min(2 * minContrast, 99);
    const double middle = MiddleGrey(image);
    TPupilFit fit;
    for (int k = 0; k < n; ++k) {
        const TPupilGuess& g = guesses[k];
        if (!g.Found || std::hypot(g.Centre.X - x, g.Centre.Y - y) <= std::max(g.Radius, 2.0 * g.Cell)) continue;
        fit = FitPupilFrom(image, g.Centre.X, g.Centre.Y, maxRadius, minContrast, minShare, false);
        if (fit.Found && fit.Contrast * 100 >= least * std::max(fit.Pupil + fit.Contrast, middle) &&
            fit.Gap * 360 <= 75 * fit.Rays && std::min(fit.Ellipse.A, fit.Ellipse.B) >= smallest)
            return fit;
    }
    return TPupilFit{};
}

}  // namespace

void ObrysZornice(TDetekce& ctx) {
    const TScanImage& in = InputPin<TScanImage>(ctx, 0);
    const TPointType& estimate = InputPin<TPointType>(ctx, 1);
    TScanImage& out = OutputPin<TScanImage>(ctx, 0);
    TPointType& result = OutputPin<TPointType>(ctx, 1);
    const std::int32_t maxRadius = Property<TIntegerType>(ctx, 0).Value;
    const std::int32_t minContrast = Property<TIntegerType>(ctx, 1).Value;
    const std::int32_t minShare = Property<TIntegerType>(ctx, 2).Value;
    if (maxRadius < 1 || maxRadius > 1000) ThrowPropertyError(ctx, 0, std::to_string(maxRadius), "musí být 1 až 1000");
    if (minContrast < 1 || minContrast > 99) ThrowPropertyError(ctx, 1, std::to_string(minContrast), "musí být 1 až 99");
    if (minShare < 1 || minShare > 100) ThrowPropertyError(ctx, 2, std::to_string(minShare), "musí být 1 až 100");
    const std::int32_t px = estimate.X, py = estimate.Y;  // the two point pins may be one object
    const bool found = estimate.Found;
    const bool inPlace = &in == &out;
    TPupilFit fit;
    if (found) fit = FitPupil(in, px, py, maxRadius, minContrast, minShare);
    if (found && !fit.Found) fit = FitElsewhere(in, px, py, maxRadius, minContrast, minShare);
    // Wired onto its own input the step leaves the picture alone, so that a
    // re-run without a new frame fits the same picture again; otherwise the
    // output is the picture with the ellipse drawn in.
    if (!inPlace) {
        out.SetSize(in.Width, in.Height);
        const int rows = std::clamp(in.Height, 0, TScanImage::MaxHeight);
        const int cols = std::clamp(in.Width, 0, TScanImage::MaxWidth);
        for (int y = 0; y < rows; ++y) std::memcpy(out.Pixels[y], in.Pixels[y], static_cast<std::size_t>(cols));
        if (fit.Found) DrawEllipse(out, fit.Ellipse);
    }
    result.Found = fit.Found;
    if (!fit.Found) {
        result.X = px;
        result.Y = py;
        return;
    }
    result.X = static_cast<std::int32_t>(std::lround(fit.Ellipse.Cx));
    result.Y = static_cast<std::int32_t>(std::lround(fit.Ellipse.Cy));
    // The fitted ellipse is the pupil the preview draws around the cross.
    if (TPupilOutline* outline = BeginPupilOutline(ctx, 1)) {
        constexpr int Points = 64;
        const TEllipse& e = fit.Ellipse;
        const double ca = std::cos(e.Angle), sa = std::sin(e.Angle);
        for (int k = 0; k < Points; ++k) {
            const double t = 2 * std::numbers::pi * k / Points;
            const double ex = e.A * std::cos(t), ey = e.B * std::sin(t);
            outline->Add(static_cast<std::int32_t>(std::lround(e.Cx + ex * ca - ey * sa)),
                         static_cast<std::int32_t>(std::lround(e.Cy + ex * sa + ey * ca)));
        }
    }
}

}  // namespace poloha
