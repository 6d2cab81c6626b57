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

#include "engine/Detekce.h"
#include "engine/StepBodies.h"
#include "steps/Refining.h"
#include "steps/StepKernels.h"

namespace poloha {
namespace {

using steps::RangeInsideBuffer;
using steps::TakeFastPath;
using steps::ThrowPropertyError;

// ---- "Hledání zornice" ----

// A radius of the smallest pupil of about 2.5 cells: small enough that the
// dark centre still covers whole cells, large enough that the averaged
// picture stays small (about 120 cells on its smaller side at the default).
constexpr double CellsPerSmallestRadius = 2.5;
// The scales tried, each this much larger than the one before.
constexpr double ScaleStep = 1.25;
// More local minima than this in one picture are left out (a picture of
// noise); the pupil is among the first far earlier.
constexpr int MaxCandidates = 8192;
// The best few candidates are searched around for the best position.
constexpr int Refined = 8;

struct TCandidate {
    int I = 0, J = 0;  // cell
    int Scale = 0;
    double Score = 0;
};

// Lives for the thread's life, so that a frame allocates nothing: the averaged
// picture, its summed-area table and the candidates, sized for the largest
// picture the buffer holds (cells of one pixel).
struct TLocatorScratch {
    std::uint32_t Acc[TScanImage::MaxWidth];
    std::uint8_t Low[TScanImage::MaxHeight][TScanImage::MaxWidth];
    std::uint8_t Min[TScanImage::MaxHeight][TScanImage::MaxWidth];
    std::uint32_t Sum[TScanImage::MaxHeight + 1][TScanImage::MaxWidth + 1];
    std::uint8_t Taken[TScanImage::MaxHeight][TScanImage::MaxWidth];
    TCandidate Candidates[MaxCandidates];
};

TLocatorScratch& LocatorScratch() {
    thread_local std::unique_ptr<TLocatorScratch> scratch = std::make_unique<TLocatorScratch>();
    return *scratch;
}

// The averaged picture: cell (i, j) is the rounded mean of the k x k pixels
// from (i k, j k). Pixel(y, x) reads the image.
template <class Pixel>
void AverageCells(Pixel pixel, int lw, int lh, int k, TLocatorScratch& s) {
    const int n = lw * k;
    const std::uint32_t area = static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(k);
    for (int j = 0; j < lh; ++j) {
        std::fill(s.Acc, s.Acc + n, 0u);
        for (int r = 0; r < k; ++r) {
            const int y = j * k + r;
            for (int x = 0; x < n; ++x) s.Acc[x] += pixel(y, x);
        }
        for (int i = 0; i < lw; ++i) {
            std::uint32_t sum = 0;
            for (int x = i * k; x < i * k + k; ++x) sum += s.Acc[x];
            s.Low[j][i] = static_cast<std::uint8_t>((sum + area / 2) / area);
        }
    }
}

void SummedAreas(int lw, int lh, TLocatorScratch& s) {
    std::fill(s.Sum[0], s.Sum[0] + lw + 1, 0u);
    for (int j = 0; j < lh; ++j) {
        std::uint32_t row = 0;
        s.Sum[j + 1][0] = 0;
        for (int i = 0; i < lw; ++i) {
            row += s.Low[j][i];
            s.Sum[j + 1][i + 1] = s.Sum[j][i + 1] + row;
        }
    }
}

class TCells {
public:
    TCells(const TLocatorScratch& s, int lw, int lh) : s_(s), lw_(lw), lh_(lh) {}

    // Sum and area of the cells of columns x0..x1 and rows y0..y1, clipped to the picture.
    bool Box(int x0, int y0, int x1, int y1, double minShare, double& mean) const {
        const int full = (x1 - x0 + 1) * (y1 - y0 + 1);
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, lw_ - 1);
        y1 = std::min(y1, lh_ - 1);
        if (x1 < x0 || y1 < y0) return false;
        const int area = (x1 - x0 + 1) * (y1 - y0 + 1);
        if (area < minShare * full) return false;
        const std::uint32_t sum = s_.Sum[y1 + 1][x1 + 1] - s_.Sum[y0][x1 + 1] - s_.Sum[y1 + 1][x0] + s_.Sum[y0][x0];
        mean = static_cast<double>(sum) / area;
        return true;
    }

    // How much brighter the surround of a pupil of radius r (cells) centred
    // on cell (i, j) is than its centre: the centre is a square inside the
    // pupil, the surround four boxes beside it from r to 2 r out. The second
    // darkest box counts, so that one side may be a lid, lashes or a glint,
    // while a dark band (a vignette, the lash line of a closed eye) or a
    // dark corner, which is dark on two sides, scores low.
    double Score(int i, int j, double r) const {
        const int a = std::max(1, static_cast<int>(std::lround(0.6 * r)));
        const int in = std::max(a + 1, static_cast<int>(std::lround(r)));
        const int out = std::max(in + 1, static_cast<int>(std::lround(2 * r)));
        double centre;
        if (!Box(i - a, j - a, i + a, j + a, 0.99, centre)) return -1e9;
        double sides[4];
        int n = 0;
        double m;
        if (Box(i - out, j - a, i - in, j + a, 0.5, m)) sides[n++] = m;
        if (Box(i + in, j - a, i + out, j + a, 0.5, m)) sides[n++] = m;
        if (Box(i - a, j - out, i + a, j - in, 0.5, m)) sides[n++] = m;
        if (Box(i - a, j + in, i + a, j + out, 0.5, m)) sides[n++] = m;
        if (n < 3) return -1e9;
        double lowest = std::min(sides[0], sides[1]), second = std::max(sides[0], sides[1]);
        for (int k = 2; k < n; ++k) {
            if (sides[k] < lowest) {
                second = lowest;
                lowest = sides[k];
            } else {
                second = std::min(second, sides[k]);
            }
        }
        return second - centre;
    }

private:
    const TLocatorScratch& s_;
    int lw_, lh_;
};

// Local minima of the averaged picture, one per flat stretch: a cell no
// darker than any cell within n, and not as dark as one found before within n.
int FindMinima(TLocatorScratch& s, int lw, int lh, int n) {
    // Minimum over 2 n + 1 columns, then over 2 n + 1 rows of that.
    for (int j = 0; j < lh; ++j)
        for (int i = 0; i < lw; ++i) {
            std::uint8_t m = 255;
            for (int x = std::max(0, i - n); x <= std::min(lw - 1, i + n); ++x) m = std::min(m, s.Low[j][x]);
            s.Min[j][i] = m;
        }
    int count = 0;
    for (int j = 0; j < lh; ++j) std::memset(s.Taken[j], 0, static_cast<std::size_t>(lw));
    for (int j = 0; j < lh && count < MaxCandidates; ++j)
        for (int i = 0; i < lw && count < MaxCandidates; ++i) {
            const std::uint8_t v = s.Low[j][i];
            bool minimum = true;
            for (int y = std::max(0, j - n); y <= std::min(lh - 1, j + n) && minimum; ++y) minimum = s.Min[y][i] >= v;
            if (!minimum) continue;
            bool taken = false;
            for (int y = std::max(0, j - n); y <= j && !taken; ++y)
                for (int x = std::max(0, i - n); x <= std::min(lw - 1, i + n) && !taken; ++x) taken = s.Taken[y][x] != 0;
            if (taken) continue;
            s.Taken[j][i] = 1;
            s.Candidates[count++] = TCandidate{i, j, 0, 0};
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

TPupilGuess LocatePupil(const TScanImage& image, const TPupilSizes& sizes, std::int32_t minContrast,
                        TScanImage* lowRes) {
    TPupilGuess g;
    const int w = image.Width, h = image.Height;
    const int side = std::min(w, h);
    const double rMin = side * sizes.MinRadius / 1000.0, rMax = side * sizes.MaxRadius / 1000.0;
    const int k = std::max(1, static_cast<int>(std::lround(rMin / CellsPerSmallestRadius)));
    g.Cell = k;
    const int lw = w / k, lh = h / k;
    if (lowRes != nullptr) lowRes->SetSize(std::max(lw, 0), std::max(lh, 0));
    if (lw < 1 || lh < 1) return g;

    TLocatorScratch& s = LocatorScratch();
    if (TakeFastPath(RangeInsideBuffer(0, lh * k - 1, 0, lw * k - 1)))
        AverageCells([&image](int y, int x) { return image.Pixels[y][x]; }, lw, lh, k, s);
    else
        AverageCells([&image](int y, int x) { return image.Px(y, x); }, lw, lh, k, s);
    SummedAreas(lw, lh, s);
    if (lowRes != nullptr)
        for (int j = 0; j < lh; ++j) std::memcpy(lowRes->Pixels[j], s.Low[j], static_cast<std::size_t>(lw));

    const TCells cells(s, lw, lh);
    const double cMin = rMin / k, cMax = std::max(rMax / k, cMin);
    double radii[64];
    int scales = 0;
    for (double r = cMin; r <= cMax * 1.0001 && scales < 64; r *= ScaleStep) radii[scales++] = r;

    const int n = std::max(1, static_cast<int>(std::lround(cMin * 0.8)));
    const int count = FindMinima(s, lw, lh, n);
    if (count == 0) return g;
    // Every candidate at every scale; the best few by score.
    TCandidate best[Refined];
    int kept = 0;
    for (int c = 0; c < count; ++c) {
        TCandidate& cand = s.Candidates[c];
        cand.Score = -1e9;
        for (int sc = 0; sc < scales; ++sc) {
            const double v = cells.Score(cand.I, cand.J, radii[sc]);
            if (v > cand.Score) {
                cand.Score = v;
                cand.Scale = sc;
            }
        }
        int at = kept;
        while (at > 0 && best[at - 1].Score < cand.Score) --at;
        if (at < Refined) {
            for (int m = std::min(kept, Refined - 1); m > at; --m) best[m] = best[m - 1];
            best[at] = cand;
            kept = std::min(kept + 1, Refined);
        }
    }
    // Around each of them, every cell within half the radius and the scales next to its own.
    TCandidate top = best[0];
    for (int b = 0; b < kept; ++b) {
        const TCandidate& cand = best[b];
        const int reach = std::max(1, static_cast<int>(std::lround(radii[cand.Scale] / 2)));
        for (int sc = std::max(0, cand.Scale - 1); sc <= std::min(scales - 1, cand.Scale + 1); ++sc)
            for (int j = cand.J - reach; j <= cand.J + reach; ++j)
                for (int i = cand.I - reach; i <= cand.I + reach; ++i) {
                    const double v = cells.Score(i, j, radii[sc]);
                    if (v > top.Score) top = TCandidate{i, j, sc, v};
                }
    }
    const double r = radii[top.Scale];
    const double dx = PeakOffset(cells.Score(top.I - 1, top.J, r), top.Score, cells.Score(top.I + 1, top.J, r));
    const double dy = PeakOffset(cells.Score(top.I, top.J - 1, r), top.Score, cells.Score(top.I, top.J + 1, r));
    // Cell i covers pixels i k .. i k + k - 1.
    g.Centre.X = static_cast<std::int32_t>(std::lround((top.I + 0.5 + dx) * k - 0.5));
    g.Centre.Y = static_cast<std::int32_t>(std::lround((top.J + 0.5 + dy) * k - 0.5));
    g.Centre.X = std::clamp(g.Centre.X, 0, w - 1);
    g.Centre.Y = std::clamp(g.Centre.Y, 0, h - 1);
    g.Radius = r * k;
    g.Contrast = top.Score;
    g.Found = top.Score >= minContrast;
    return g;
}

// ---- "Obrys zornice" ----

namespace {

constexpr int Rays = 48;
constexpr int MaxReach = 1024;  // samples along one ray
constexpr int Trials = 64;      // of the random consensus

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
    // Distance of (u, v) from the curve, to first order.
    double Distance(double u, double v) const {
        const double gu = 2 * P[0] * u + P[1] * v + P[3], gv = P[1] * u + 2 * P[2] * v + P[4];
        const double g = std::sqrt(gu * gu + gv * gv);
        return g > 1e-12 ? std::abs(Value(u, v) - 1) / g : 1e9;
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

// The conic through the points (least squares for more than five).
bool FitConic(const double* u, const double* v, const int* idx, int n, TConic& out) {
    double m[5][5] = {}, rhs[5] = {};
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

// Grey values along the rays from an origin: bilinear samples one pixel
// apart, taken as far as asked and no further than the image.
template <class Pixel>
class TRays {
public:
    TRays(Pixel pixel, int w, int h, double x, double y, int reach, TFitScratch& s)
        : pixel_(pixel), w_(w), h_(h), x_(x), y_(y), s_(s) {
        for (int j = 0; j < Rays; ++j) {
            s_.Sampled[j] = 0;
            s_.End[j] = reach;
        }
    }
    // The sample, or -1 past the image's edge.
    float At(int j, int t) {
        if (t >= s_.End[j]) return -1;
        while (s_.Sampled[j] <= t) {
            const int n = s_.Sampled[j];
            const TRay& d = RayDirections()[static_cast<std::size_t>(j)];
            const double fx = x_ + n * d.Dx, fy = y_ + n * d.Dy;
            if (fx < 0 || fy < 0 || fx > w_ - 1 || fy > h_ - 1) {
                s_.End[j] = n;
                return t >= n ? -1 : s_.Profile[j][t];
            }
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            const int x1 = std::min(x0 + 1, w_ - 1), y1 = std::min(y0 + 1, h_ - 1);
            const double ax = fx - x0, ay = fy - y0;
            const double top = pixel_(y0, x0) * (1 - ax) + pixel_(y0, x1) * ax;
            const double bottom = pixel_(y1, x0) * (1 - ax) + pixel_(y1, x1) * ax;
            s_.Profile[j][n] = static_cast<float>(top * (1 - ay) + bottom * ay);
            ++s_.Sampled[j];
        }
        return s_.Profile[j][t];
    }
    int End(int j) const { return s_.End[j]; }

private:
    Pixel pixel_;
    int w_, h_;
    double x_, y_;
    TFitScratch& s_;
};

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

// One round: rays from (x, y), edge points, the consensus ellipse.
template <class Pixel>
TPupilFit FitFrom(Pixel pixel, int w, int h, double x, double y, double reach, double minContrast, int minShare) {
    // minContrast: the share of the surround's grey by which the pupil must be darker (0..1).
    TPupilFit fit;
    fit.Rays = Rays;
    TFitScratch& s = FitScratch();
    const int steps = std::clamp(static_cast<int>(reach), 4, MaxReach);
    TRays<Pixel> rays(pixel, w, h, x, y, steps, s);
    const int side = std::min(w, h);

    // The pupil's level: the median of the samples near the origin (a glint
    // there is brighter and left out), and their spread below it.
    const int near = std::max(1, static_cast<int>(std::lround(0.01 * side)));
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
    const double spread = pupil - quantile(0.2);
    fit.Pupil = pupil;

    // Where each ray first rises clearly above the pupil, and by how much.
    // A rise of half what the least contrast gives, and well above the noise.
    const double low = std::max({3 * spread, 0.5 * pupil * minContrast / (1 - minContrast), 3.0});
    int first[Rays];
    double rise[Rays];
    int risen = 0;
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
        rise[risen++] = top - pupil;
    }
    if (risen < Rays / 4) return fit;
    std::nth_element(rise, rise + risen / 2, rise + risen);
    const double contrast = rise[risen / 2];
    fit.Contrast = contrast;
    if (contrast < minContrast * (pupil + contrast)) return fit;

    // Edge points: where each ray crosses halfway from the pupil to the
    // surround. A ray that goes on far above the surround there has run into
    // a glint (or skin through a gap): its edge is not the pupil's.
    const double half = pupil + contrast / 2, glint = pupil + 1.8 * contrast;
    int m = 0;
    double scale = 0;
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
        if (bright) continue;
        const double at = (t - 1) + (v > before ? (half - before) / (v - before) : 1.0);
        const TRay& d = RayDirections()[static_cast<std::size_t>(j)];
        s.Ex[m] = at * d.Dx;
        s.Ey[m] = at * d.Dy;
        s.Ray[m] = j;
        scale += at;
        ++m;
    }
    fit.Edges = m;
    const int needed = std::max(6, (minShare * Rays + 99) / 100);
    if (m < needed) return fit;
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
        return e.B * scale >= 1.0 && e.B >= 0.4 * e.A && e.A * scale <= reach &&
               std::hypot(e.Cx, e.Cy) * scale <= reach;
    };
    auto countInliers = [&](const TConic& q, bool* in, double& residual) {
        int count = 0;
        residual = 0;
        for (int k = 0; k < m; ++k) {
            const double d = q.Distance(u[k], v[k]);
            in[k] = d <= tolerance;
            if (in[k]) {
                ++count;
                residual += d;
            }
        }
        return count;
    };

    TRandom random;
    int bestCount = 0;
    double bestResidual = 0;
    bool in[Rays], bestIn[Rays];
    for (int trial = 0; trial < Trials; ++trial) {
        int idx[5];
        for (int k = 0; k < 5; ++k) {
            bool again;
            do {
                idx[k] = random.Below(m);
                again = false;
                for (int l = 0; l < k; ++l) again = again || idx[l] == idx[k];
            } while (again);
        }
        TConic q;
        TEllipse e;
        if (!FitConic(u, v, idx, 5, q) || !AsEllipse(q, e) || !plausible(e)) continue;
        double residual;
        const int count = countInliers(q, in, residual);
        if (count > bestCount || (count == bestCount && residual < bestResidual)) {
            bestCount = count;
            bestResidual = residual;
            std::copy(in, in + m, bestIn);
        }
    }
    if (bestCount < 5) return fit;
    // Refit to the consensus twice, taking the points the refit curve keeps.
    TConic q;
    TEllipse e;
    for (int round = 0; round < 2; ++round) {
        int idx[Rays], n = 0;
        for (int k = 0; k < m; ++k)
            if (bestIn[k]) idx[n++] = k;
        if (n < 5 || !FitConic(u, v, idx, n, q) || !AsEllipse(q, e) || !plausible(e)) return fit;
        double residual;
        bestCount = countInliers(q, bestIn, residual);
    }
    fit.Inliers = bestCount;
    bool onCurve[Rays] = {};
    for (int k = 0; k < m; ++k) onCurve[s.Ray[k]] = bestIn[k];
    int run = 0;
    for (int j = 0; j < 2 * Rays; ++j) {
        run = onCurve[j % Rays] ? 0 : run + 1;
        fit.Gap = std::max(fit.Gap, std::min(run, Rays));
    }
    fit.Ellipse = TEllipse{x + e.Cx * scale, y + e.Cy * scale, e.A * scale, e.B * scale, e.Angle};
    if (bestCount * 100 < minShare * Rays) return fit;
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
}

template <class Pixel>
TPupilFit Fit(Pixel pixel, int w, int h, int x, int y, double reach, double minContrast, int minShare) {
    TPupilFit fit = FitFrom(pixel, w, h, x, y, reach, minContrast, minShare);
    if (!fit.Found) return fit;
    // Once more from the centre found: the rays then meet the outline square on.
    const double cx = std::clamp(fit.Ellipse.Cx, 0.0, w - 1.0), cy = std::clamp(fit.Ellipse.Cy, 0.0, h - 1.0);
    TPupilFit again = FitFrom(pixel, w, h, cx, cy, reach, minContrast, minShare);
    return again.Found ? again : fit;
}

}  // namespace

TPupilFit FitPupil(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t maxRadius,
                   std::int32_t minContrast, std::int32_t minShare) {
    RequireEstimateInside(image, x, y);
    const int w = image.Width, h = image.Height;
    const double reach = std::min(w, h) * std::clamp(maxRadius, 1, 1000) / 1000.0;
    const double least = std::clamp(minContrast, 1, 99) / 100.0;
    if (TakeFastPath(RangeInsideBuffer(0, h - 1, 0, w - 1)))
        return Fit([&image](int yy, int xx) { return image.Pixels[yy][xx]; }, w, h, x, y, reach, least, minShare);
    return Fit([&image](int yy, int xx) { return image.Px(yy, xx); }, w, h, x, y, reach, least, minShare);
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
    if (minContrast < 0 || minContrast > 255) ThrowPropertyError(ctx, 2, std::to_string(minContrast), "musí být 0 až 255");
    // In place, the averaged picture replaces the image only after it is read.
    TScanImage* lowRes = &out;
    const TPupilGuess g = LocatePupil(in, sizes, minContrast, lowRes);
    point.X = g.Centre.X;
    point.Y = g.Centre.Y;
    point.Found = g.Found;
}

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
}

}  // namespace poloha
