#include "tools/SynthEye.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace poloha::synth {

namespace {

constexpr double Pi = 3.14159265358979323846;

// splitmix64: a fixed, portable sequence for every seed (the standard
// distributions are not the same on every library).
class TRng {
public:
    explicit TRng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    int UniformInt(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }

private:
    std::uint64_t state_;
};

double SmoothStep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The lids' opening over a blink: closing, closed, opening.
constexpr double BlinkProfile[] = {0.75, 0.45, 0.15, 0.0, 0.0, 0.2, 0.5, 0.75, 0.92};
constexpr int BlinkLength = static_cast<int>(sizeof BlinkProfile / sizeof BlinkProfile[0]);

}  // namespace

TSynthEye::TSynthEye(const TSynthOptions& options) : options_(options) {
    scale_ = std::min(options_.Width, options_.Height) / 480.0;
    TRng rng(0x5EED0000ull + options_.Seed);
    // Gaze: two oscillations per axis; pupil size: one; all a few seconds long.
    const double periods[6][2] = {{150, 230}, {61, 97}, {170, 260}, {73, 113}, {120, 200}, {40, 60}};
    for (int i = 0; i < 6; ++i) {
        phase_[i] = rng.Uniform(0, 2 * Pi);
        period_[i] = rng.Uniform(periods[i][0], periods[i][1]);
    }
    pupilGrey_ = rng.UniformInt(25, 55);
    const int glints = rng.UniformInt(1, 3);
    double angle = rng.Uniform(0, 2 * Pi);
    for (int i = 0; i < glints; ++i) {
        glints_.push_back({angle, rng.Uniform(0.75, 1.05), rng.Uniform(0.12, 0.2)});
        angle += rng.Uniform(0.5, 1.4);
    }
    const int lashes = 34;
    for (int i = 0; i < lashes; ++i) {
        const double along = -0.85 + 1.7 * (i + rng.Uniform(0.1, 0.9)) / lashes;
        lashes_.push_back({along, 0.55 * along + rng.Uniform(-0.15, 0.15), rng.Uniform(10, 24) * scale_,
                           rng.UniformInt(30, 60)});
    }
    // Blinks every 3 to 6 seconds of 30 frames, the first within two seconds.
    for (int start = rng.UniformInt(30, 60); start < options_.Frames; start += rng.UniformInt(90, 180))
        blinkStarts_.push_back(start);
    droopPhase_ = rng.Uniform(0, 2 * Pi);
    droopPeriod_ = rng.Uniform(110, 170);
}

double TSynthEye::Openness(int frame, bool* blink) const {
    for (int start : blinkStarts_) {
        if (frame >= start && frame < start + BlinkLength) {
            *blink = true;
            return BlinkProfile[frame - start];
        }
    }
    *blink = false;
    // An upper lid that now and then droops over the top of the pupil.
    const double s = std::max(0.0, std::sin(2 * Pi * frame / droopPeriod_ + droopPhase_));
    return 1.0 - 0.25 * std::pow(s, 6);
}

TTruth TSynthEye::Truth(int frame) const {
    const double W = options_.Width, H = options_.Height, t = frame;
    auto wave = [&](int a, int b, double wa) {
        return wa * std::sin(2 * Pi * t / period_[a] + phase_[a]) +
               (1 - wa) * std::sin(2 * Pi * t / period_[b] + phase_[b]);
    };
    TTruth truth;
    truth.Frame = frame;
    truth.X = W / 2 + 0.11 * W * wave(0, 1, 0.65);
    truth.Y = H / 2 + 0.02 * H + 0.07 * H * wave(2, 3, 0.65);
    truth.Radius = 24 * scale_ * (1 + 0.22 * wave(4, 5, 0.75));
    Openness(frame, &truth.Blink);
    return truth;
}

TTruth TSynthEye::Render(int frame, std::uint8_t* grey) const {
    const int W = options_.Width, H = options_.Height;
    const double s = scale_;
    const TTruth truth = Truth(frame);
    bool blink = false;
    const double open = Openness(frame, &blink);

    const double ex = W / 2.0, ey = H / 2.0 + 0.02 * H;  // centre of the eye opening
    const double halfWidth = std::min(0.42 * W, 250 * s);
    const double upper = 120 * s, lower = 95 * s;          // lid heights above / below ey, eye open
    const double lidTop = -lower + (upper + lower) * open;  // upper lid height at the centre, now
    const double irisR = 62 * s;
    const double cx = truth.X, cy = truth.Y, r = truth.Radius;
    const double band = 0.12 * std::min(W, H);  // width of the border vignette
    const double solid = 0.05 * std::min(W, H); // its part that is darker than any pupil

    TRng noise(0xF00D0000ull ^ (static_cast<std::uint64_t>(options_.Seed) << 32) ^ static_cast<std::uint64_t>(frame));
    // Block noise of 8 x 8 pixels, as compression leaves it.
    const int bw = (W + 7) / 8, bh = (H + 7) / 8;
    std::vector<std::int8_t> blocks(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh));
    for (auto& b : blocks) b = static_cast<std::int8_t>(noise.UniformInt(-3, 3));

    for (int y = 0; y < H; ++y) {
        std::uint8_t* row = grey + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            const double u = (x - ex) / halfWidth;
            const double lidShape = 1 - u * u;
            double v;
            // Skin with uneven infrared lighting.
            v = 148 + 18 * (x / static_cast<double>(W) - 0.5) + 8 * std::sin(y * 0.021 + x * 0.013);
            if (lidShape > 0) {
                const double yUp = ey + lidTop * lidShape, yLo = ey - lower * lidShape;
                if (y > yLo && y < yUp) {
                    const double dx = x - cx, dy = y - cy;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    v = 196 - 45 * u * u;  // sclera, shaded towards the corners
                    if (d < irisR + 0.5) {
                        const double th = std::atan2(dy, dx);
                        double iris = 108 + 11 * std::sin(9 * th + phase_[0]) + 6 * std::sin(23 * th + phase_[1]) +
                                      5 * std::sin(d * 0.9 / s);
                        iris -= 28 * SmoothStep(0.82 * irisR, irisR, d);  // dark limbal ring
                        const double a = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
                        v = v + (iris - v) * a;
                        // Pupil with a soft one-pixel edge, so that its centroid is unbiased.
                        const double p = std::clamp(r + 0.5 - d, 0.0, 1.0);
                        const double pupil = pupilGrey_ + 4 * dx / r;
                        v = v + (pupil - v) * p;
                    }
                    // Shadow under the upper lid.
                    v -= 30 * (1 - SmoothStep(0, 6 * s, yUp - y));
                } else if (y >= yUp && y < yUp + 3 * s) {
                    v = 75;  // lid margin
                }
            }
            row[x] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
        }
    }

    // Glints near the pupil's edge, saturated, in front of the eye but behind the lids.
    for (const TGlint& g : glints_) {
        const double gx = cx + std::cos(g.Angle) * g.Distance * r, gy = cy + std::sin(g.Angle) * g.Distance * r;
        const double gr = std::max(1.5, g.Size * r);
        for (int y = std::max(0, static_cast<int>(gy - gr - 2)); y <= std::min(H - 1, static_cast<int>(gy + gr + 2)); ++y)
            for (int x = std::max(0, static_cast<int>(gx - gr - 2)); x <= std::min(W - 1, static_cast<int>(gx + gr + 2)); ++x) {
                const double u = (x - ex) / halfWidth, lidShape = 1 - u * u;
                if (lidShape <= 0 || y >= ey + lidTop * lidShape || y <= ey - lower * lidShape) continue;
                const double d = std::hypot(x - gx, y - gy);
                const double a = std::clamp(gr + 0.5 - d, 0.0, 1.0);
                std::uint8_t& px = grey[static_cast<std::size_t>(y) * W + x];
                px = static_cast<std::uint8_t>(std::lround(px + (255 - px) * a));
            }
    }

    // Eyelashes: thin dark strokes hanging from the upper lid over the eye.
    for (const TLash& l : lashes_) {
        const double baseX = ex + l.Along * halfWidth;
        const double baseY = ey + lidTop * (1 - l.Along * l.Along);
        const double len = l.Length * (0.6 + 0.4 * open);
        for (double k = 0; k <= len; k += 0.5) {
            const int x = static_cast<int>(std::lround(baseX + l.Slant * k));
            const int y = static_cast<int>(std::lround(baseY + 1 - k));
            if (x < 0 || x >= W || y < 0 || y >= H) continue;
            std::uint8_t& px = grey[static_cast<std::size_t>(y) * W + x];
            px = std::min<std::uint8_t>(px, static_cast<std::uint8_t>(l.Grey));
        }
    }

    // Vignette darker than the pupil at the borders, wider on the left; then noise.
    for (int y = 0; y < H; ++y) {
        std::uint8_t* row = grey + static_cast<std::size_t>(y) * W;
        const double fy = SmoothStep(0.6 * solid, 0.8 * band, std::min(y, H - 1 - y));
        for (int x = 0; x < W; ++x) {
            const double fx =
                SmoothStep(solid * 1.5, band * 1.4, x) * SmoothStep(solid, band, W - 1 - x);
            const double f = fx * fy;
            double v = 6 + (row[x] - 6) * f;
            if (row[x] < 255 || f < 1) v += noise.UniformInt(-4, 4) + blocks[static_cast<std::size_t>(y / 8) * bw + x / 8];
            row[x] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
        }
    }
    return truth;
}

std::string TruthHeader() { return "frame,x,y,radius,blink"; }

std::string TruthLine(const TTruth& t) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d,%.2f,%.2f,%.2f,%d", t.Frame, t.X, t.Y, t.Radius, t.Blink ? 1 : 0);
    return buf;
}

}  // namespace poloha::synth
