#include "tools/SynthEye.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace poloha::synth {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double GlintRadiance = 4 * 255.0;  // of a glint's core, against the sensor's full scale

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
    double Uniform(const TRange& r) { return Uniform(r.Lo, r.Hi); }
    int UniformInt(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    int UniformInt(const TRange& r) {
        return UniformInt(static_cast<int>(std::lround(r.Lo)), static_cast<int>(std::lround(r.Hi)));
    }

private:
    std::uint64_t state_;
};

double SmoothStep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The lids' opening over a blink: closing, closed, opening.
constexpr double BlinkProfile[] = {0.75, 0.45, 0.15, 0.0, 0.0, 0.2, 0.5, 0.75, 0.92};
constexpr int BlinkProfileLength = static_cast<int>(sizeof BlinkProfile / sizeof BlinkProfile[0]);

// The profile at fraction u (0..1) of a blink.
double BlinkOpenness(double u) {
    const double at = std::clamp(u, 0.0, 1.0) * (BlinkProfileLength - 1);
    const int i = std::min(static_cast<int>(at), BlinkProfileLength - 2);
    return BlinkProfile[i] + (BlinkProfile[i + 1] - BlinkProfile[i]) * (at - i);
}

// One box-blur pass of radius r along rows (stride 1) or columns (stride w).
void BoxPass(std::vector<float>& img, std::vector<float>& tmp, int w, int h, int r, bool alongRows) {
    const int lines = alongRows ? h : w, length = alongRows ? w : h;
    const std::size_t step = alongRows ? 1 : static_cast<std::size_t>(w);
    tmp.resize(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        float* p = img.data() + (alongRows ? static_cast<std::size_t>(l) * w : static_cast<std::size_t>(l));
        for (int i = 0; i < length; ++i) tmp[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(i) * step];
        double sum = 0;
        // Edges are extended: the border pixel repeats.
        auto at = [&](int i) { return tmp[static_cast<std::size_t>(std::clamp(i, 0, length - 1))]; };
        for (int i = -r; i <= r; ++i) sum += at(i);
        for (int i = 0; i < length; ++i) {
            p[static_cast<std::size_t>(i) * step] = static_cast<float>(sum / (2 * r + 1));
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

// Bilinear sample with the border extended.
float Sample(const std::vector<float>& img, int w, int h, double x, double y) {
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int x0 = std::min(static_cast<int>(x), w - 2 < 0 ? 0 : w - 2), y0 = std::min(static_cast<int>(y), h - 2 < 0 ? 0 : h - 2);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    auto px = [&](int xx, int yy) { return static_cast<double>(img[static_cast<std::size_t>(yy) * w + xx]); };
    return static_cast<float>((px(x0, y0) * (1 - fx) + px(x1, y0) * fx) * (1 - fy) +
                              (px(x0, y1) * (1 - fx) + px(x1, y1) * fx) * fy);
}

TCondition Make(const char* name, const char* description, TScene scene, int w = 640, int h = 480,
                TCodec codec = TCodec::Raw, int quantiser = 0) {
    return TCondition{name, description, scene, w, h, codec, quantiser};
}

std::vector<TCondition> BuildConditions() {
    std::vector<TCondition> c;
    const TScene standard;
    c.push_back(Make("standard",
                     "pupil grey 25-55, 1-3 glints on its edge, lashes, border vignette, blinks every 3-6 s",
                     standard));
    TScene s = standard;
    s.PupilGrey = {10, 22};
    s.IrisContrast = {40, 70};
    c.push_back(Make("dark-pupil", "pupil grey 10-22", s));
    s = standard;
    s.PupilGrey = {70, 90};
    s.IrisContrast = {25, 45};
    c.push_back(Make("bright-pupil", "pupil grey 70-90, iris 25-45 brighter", s));
    s = standard;
    s.PupilGrey = {30, 75};
    s.IrisContrast = {15, 25};
    c.push_back(Make("low-contrast", "iris only 15-25 grey levels brighter than the pupil (30-75)", s));
    s = standard;
    s.PupilGrey = {10, 25};
    s.IrisContrast = {90, 130};
    c.push_back(Make("high-contrast", "pupil 10-25 in an iris 90-130 brighter", s));
    s = standard;
    s.Vignette = 1.8;
    s.CornerShadows = {1, 2};
    c.push_back(Make("shadows", "wide border vignette and 1-2 corner shadows, all darker than the pupil", s));
    s = standard;
    s.Creases = true;
    s.Lashes = 60;
    s.LashWidth = 2.5;
    s.LashGrey = {8, 25};
    s.LowerLashes = 24;
    c.push_back(Make("lashes", "lid creases, dense thick lashes darker than the pupil (mascara), lower lashes", s));
    s = standard;
    s.Glints = {1, 4};
    s.GlintsInside = true;
    c.push_back(Make("glints", "1-4 glints on the pupil's edge and inside it", s));
    s = standard;
    s.LidCover = 0.5;
    c.push_back(Make("lid", "the upper lid covers up to half the pupil's height", s));
    s = standard;
    s.BlinkGap = {20, 50};
    s.PartialBlinks = true;
    c.push_back(Make("blinks", "blinks every 0.7-1.7 s, some only half closing", s));
    s = standard;
    s.AxisRatio = {0.6, 0.9};
    c.push_back(Make("off-axis", "pupil and iris seen off-axis: ellipses of axis ratio 0.6-0.9", s));
    s = standard;
    s.Defocus = {1.5, 3};
    s.MotionBlur = 1;
    s.Speed = 2.5;
    c.push_back(Make("blur", "defocus (blur radius 1.5-3 px) and motion blur over a whole frame time, fast gaze", s));
    s = standard;
    s.Light = {0.45, 0.6};
    s.Noise = 12;
    s.BlockNoise = 4;
    c.push_back(Make("low-light", "half the light and three times the noise", s));
    c.push_back(Make("128x128", "standard eye in a close crop of 128 x 128", standard, 128, 128));
    c.push_back(Make("192x192", "standard eye, head-mounted camera of 192 x 192", standard, 192, 192));
    c.push_back(Make("320x240", "standard eye, head-mounted camera of 320 x 240", standard, 320, 240));
    c.push_back(Make("1024x768", "standard eye, desk camera of 1024 x 768", standard, 1024, 768));
    c.push_back(Make("mjpeg", "standard eye stored as MJPEG (jpegenc, quality 75)", standard, 640, 480, TCodec::Mjpeg));
    c.push_back(Make("mpeg4", "standard eye stored as MPEG-4 Part 2 (avenc_mpeg4, 1 Mbit/s)", standard, 640, 480,
                     TCodec::Mpeg4));

    // What head-mounted eye cameras show besides.
    s = standard;
    s.PupilGrey = {35, 80};
    s.IrisContrast = {50, 80};
    s.Light = {1.0, 1.1};
    s.Glare = {1.8, 2.6};
    s.GlintLevel = {0.8, 0.97};
    c.push_back(Make("overexposed",
                     "lower lid and cheek saturated over a wide patch, glints dimmer (core 80-97 % of full scale), "
                     "pupil grey 35-80",
                     s));
    s = standard;
    s.Glints = {0, 0};
    c.push_back(Make("no-glint", "no glint at all (lights off the camera's axis)", s));
    s = standard;
    s.Glints = {0, 0};
    s.GlintRow = {3, 6};
    c.push_back(Make("glint-row", "3-6 glints in a straight row across pupil and iris (a strip of lights)", s));
    s = standard;
    s.EyeSize = 0.8;
    s.PupilSize = 1.08;
    s.OffCentre = {0.15, 0.2};
    c.push_back(Make("small-eye", "a smaller eye resting 15-20 % of the frame off the middle, pupil 5-8 % of the width across",
                     s));
    s = standard;
    s.SideShade = {0.8, 0.92};
    c.push_back(Make("side-vignette", "the light falls to 8-20 % towards one side over half the frame", s));
    c.push_back(Make("192x192-lossy",
                     "standard eye at 192 x 192 as MPEG-4 Part 2 at the coarsest quantiser (31), a key frame every 10 s",
                     standard, 192, 192, TCodec::Mpeg4, 31));
    s = standard;
    s.Saccades = true;
    s.MotionBlur = 1;
    c.push_back(Make("motion-blur", "saccades of 1-3.5 pupil radii within 2-4 frames, the eye smeared over a frame time",
                     s));
    s = standard;
    s.LidArea = {0.3, 0.6};
    c.push_back(Make("heavy-lid", "the upper lid hides 30-60 % of the pupil's area outside blinks", s));
    return c;
}

}  // namespace

const char* CodecName(TCodec codec) {
    switch (codec) {
        case TCodec::Mjpeg: return "mjpeg";
        case TCodec::Mpeg4: return "mpeg4";
        case TCodec::Raw: break;
    }
    return "raw";
}

const std::vector<TCondition>& Conditions() {
    static const std::vector<TCondition> conditions = BuildConditions();
    return conditions;
}

const TCondition* FindCondition(const std::string& name) {
    for (const TCondition& c : Conditions())
        if (c.Name == name) return &c;
    return nullptr;
}

TSynthOptions OptionsOf(const TCondition& condition, std::uint32_t seed, int frames) {
    TSynthOptions o;
    o.Width = condition.Width;
    o.Height = condition.Height;
    o.Frames = frames;
    o.Seed = seed;
    o.Scene = condition.Scene;
    return o;
}

TSynthEye::TSynthEye(const TSynthOptions& options) : options_(options) {
    const TScene& sc = options_.Scene;
    scale_ = std::min(options_.Width, options_.Height) / 480.0 * sc.EyeSize;
    TRng rng(0x5EED0000ull + options_.Seed);
    // Gaze: two oscillations per axis; pupil size: one; tilt: one; all a few seconds long.
    const double periods[8][2] = {{150, 230}, {61, 97}, {170, 260}, {73, 113}, {120, 200}, {40, 60}, {90, 150}, {37, 53}};
    for (int i = 0; i < 8; ++i) {
        phase_[i] = rng.Uniform(0, 2 * Pi);
        period_[i] = rng.Uniform(periods[i][0], periods[i][1]);
    }
    pupilGrey_ = rng.Uniform(sc.PupilGrey);
    const double contrast = rng.Uniform(sc.IrisContrast);
    irisGrey_ = pupilGrey_ + contrast;
    texture_ = std::min(1.0, contrast / 60.0);  // a faint iris shows little texture too
    light_ = rng.Uniform(sc.Light);
    defocus_ = rng.Uniform(sc.Defocus);
    tilt_ = rng.Uniform(0, Pi);
    ratioLo_ = sc.AxisRatio.Lo;
    ratioHi_ = sc.AxisRatio.Hi;

    const int glints = rng.UniformInt(sc.Glints);
    double angle = rng.Uniform(0, 2 * Pi);
    for (int i = 0; i < glints; ++i) {
        // Corneal reflections of the camera's lights: on the pupil's edge, or
        // anywhere over it when the lights sit near the camera's axis.
        const double distance = sc.GlintsInside && i % 2 == 1 ? rng.Uniform(0.0, 0.65) : rng.Uniform(0.75, 1.05);
        glints_.push_back({angle, distance, rng.Uniform(0.12, 0.2), rng.Uniform(0, 2 * Pi)});
        angle += rng.Uniform(0.5, 1.4);
    }
    for (int i = 0; i < sc.Lashes; ++i) {
        const double along = -0.85 + 1.7 * (i + rng.Uniform(0.1, 0.9)) / sc.Lashes;
        lashes_.push_back({along, 0.55 * along + rng.Uniform(-0.15, 0.15), rng.Uniform(10, 24) * scale_ *
                                                                                 (sc.LashWidth > 1.5 ? 1.4 : 1.0),
                           rng.Uniform(sc.LashGrey), false});
    }
    for (int i = 0; i < sc.LowerLashes; ++i) {
        const double along = -0.8 + 1.6 * (i + rng.Uniform(0.1, 0.9)) / sc.LowerLashes;
        lashes_.push_back({along, 0.4 * along + rng.Uniform(-0.1, 0.1), rng.Uniform(5, 11) * scale_,
                           rng.Uniform(sc.LashGrey), true});
    }
    const int shadows = rng.UniformInt(sc.CornerShadows);
    const double W = options_.Width, H = options_.Height;
    int corner = rng.UniformInt(0, 3);
    for (int i = 0; i < shadows; ++i, corner = (corner + 1 + rng.UniformInt(0, 1)) % 4) {
        // A shadow of the nose, the brow or the camera's holder: centred just
        // outside a corner, its dark core reaching a quarter into the frame.
        const double x = (corner & 1) ? W * rng.Uniform(1.0, 1.08) : -W * rng.Uniform(0.0, 0.08);
        const double y = (corner & 2) ? H * rng.Uniform(1.0, 1.08) : -H * rng.Uniform(0.0, 0.08);
        shadows_.push_back({x, y, W * rng.Uniform(0.42, 0.55), H * rng.Uniform(0.45, 0.6),
                            pupilGrey_ * rng.Uniform(0.15, 0.6)});
    }
    // Blinks, the first within two seconds.
    for (int start = rng.UniformInt(30, 60); start < options_.Frames; start += rng.UniformInt(sc.BlinkGap)) {
        TBlink b{start, BlinkProfileLength, 0.0};
        if (sc.PartialBlinks) {
            b.Length = rng.UniformInt(7, 14);
            if (rng.UniformInt(0, 2) == 0) b.Deepest = rng.Uniform(0.3, 0.55);
        }
        blinks_.push_back(b);
    }
    droopPhase_ = rng.Uniform(0, 2 * Pi);
    droopPeriod_ = rng.Uniform(110, 170);
    creaseGrey_ = rng.Uniform(60, 95);

    // What head-mounted cameras add is drawn after all the above, and only
    // where the scene asks for it, so that every other scene stays the same
    // for the same seed.
    if (sc.GlintRow.Hi > 0) {
        // A strip of lights: glints evenly spaced on a straight line that
        // passes near the pupil's centre. They wander together (one drift),
        // so that the row stays straight.
        const int n = rng.UniformInt(sc.GlintRow);
        const double spacing = rng.Uniform(0.45, 0.7), direction = rng.Uniform(0, Pi);
        const double offset = rng.Uniform(0, 0.5), offsetAngle = rng.Uniform(0, 2 * Pi);
        const double size = rng.Uniform(0.1, 0.15), drift = rng.Uniform(0, 2 * Pi);
        for (int i = 0; i < n; ++i) {
            const double along = (i - 0.5 * (n - 1)) * spacing;
            const double gx = offset * std::cos(offsetAngle) + along * std::cos(direction);
            const double gy = offset * std::sin(offsetAngle) + along * std::sin(direction);
            glints_.push_back({std::atan2(gy, gx), std::hypot(gx, gy), size, drift});
        }
    }
    if (sc.GlintLevel.Hi > 0)
        for (std::size_t i = 0; i < glints_.size(); ++i) glintLevel_.push_back(255 * rng.Uniform(sc.GlintLevel));
    if (sc.OffCentre.Hi > 0) {
        const double off = rng.Uniform(sc.OffCentre);
        restX_ = (rng.UniformInt(0, 1) ? 1 : -1) * off * options_.Width;
        restY_ = (rng.UniformInt(0, 1) ? 1 : -1) * off * options_.Height;
    }
    if (sc.Glare.Hi > 0) {
        glare_ = rng.Uniform(sc.Glare);
        glareX_ = rng.Uniform(-0.12, 0.12) * options_.Width;
        glareRx_ = rng.Uniform(0.45, 0.65) * options_.Width;
        glareRy_ = rng.Uniform(12, 30) * scale_;  // how far below the lid the light rises to its full
    }
    if (sc.SideShade.Hi > 0) {
        shade_ = rng.Uniform(sc.SideShade);
        shadeAngle_ = rng.UniformInt(0, 3) * Pi / 2 + rng.Uniform(-0.12, 0.12);
        shadeReach_ = rng.Uniform(0.45, 0.6);
    }
    if (sc.Saccades) {
        // Fixations of a quarter to four fifths of a second joined by jumps
        // of one to three and a half pupil radii lasting 2 to 4 frames; the
        // gaze stays within the usual range around the eye's rest.
        const double reachX = 0.11 * options_.Width * sc.EyeSize, reachY = 0.07 * options_.Height * sc.EyeSize;
        const double radius = 24 * scale_ * sc.PupilSize;
        double x = reachX * rng.Uniform(-0.5, 0.5), y = reachY * rng.Uniform(-0.5, 0.5);
        for (double t = -rng.Uniform(0, 20); t < options_.Frames + 30;) {
            t += rng.Uniform(8, 24);
            const double length = rng.Uniform(2, 4);
            // A target within the range, one to three and a half radii away
            // (the farthest corner is always far enough).
            double nx = 0, ny = 0;
            for (int tries = 0; tries < 100; ++tries) {
                nx = reachX * rng.Uniform(-1, 1), ny = reachY * rng.Uniform(-1, 1);
                const double jump = std::hypot(nx - x, ny - y);
                if (jump >= radius && jump <= 3.5 * radius) break;
            }
            saccades_.push_back({t, length, x, y, nx, ny});
            x = nx;
            y = ny;
            t += length;
        }
    }
    ex_ = options_.Width / 2.0 + restX_;
    ey_ = options_.Height / 2.0 + 0.02 * options_.Height + restY_;
    halfWidth_ = std::min(0.42 * options_.Width * sc.EyeSize, 250 * scale_);
}

double TSynthEye::Wave(double t, int a, int b, double wa) const {
    return wa * std::sin(2 * Pi * t / period_[a] + phase_[a]) + (1 - wa) * std::sin(2 * Pi * t / period_[b] + phase_[b]);
}

TSynthEye::TPose TSynthEye::Pose(double t) const {
    const double W = options_.Width, H = options_.Height, eye = options_.Scene.EyeSize;
    const double g = t * options_.Scene.Speed;
    TPose p;
    if (saccades_.empty()) {
        p.X = W / 2 + restX_ + 0.11 * W * eye * Wave(g, 0, 1, 0.65);
        p.Y = H / 2 + 0.02 * H + restY_ + 0.07 * H * eye * Wave(g, 2, 3, 0.65);
    } else {
        // The last jump begun by t, on a smooth (half-cosine) course, and a slow drift.
        auto next = std::upper_bound(saccades_.begin(), saccades_.end(), t,
                                     [](double at, const TSaccade& s) { return at < s.Start; });
        double x = saccades_.front().FromX, y = saccades_.front().FromY;
        if (next != saccades_.begin()) {
            const TSaccade& s = *(next - 1);
            const double k = 0.5 - 0.5 * std::cos(Pi * std::clamp((t - s.Start) / s.Length, 0.0, 1.0));
            x = s.FromX + (s.ToX - s.FromX) * k;
            y = s.FromY + (s.ToY - s.FromY) * k;
        }
        p.X = W / 2 + restX_ + x + 0.012 * W * eye * Wave(t, 0, 1, 0.65);
        p.Y = H / 2 + 0.02 * H + restY_ + y + 0.008 * H * eye * Wave(t, 2, 3, 0.65);
    }
    p.Radius = 24 * scale_ * options_.Scene.PupilSize * (1 + 0.22 * Wave(t, 4, 5, 0.75));
    p.Ratio = ratioLo_ + (ratioHi_ - ratioLo_) * (0.5 + 0.5 * Wave(g, 6, 7, 0.7));
    return p;
}

std::vector<double> TSynthEye::ExposureTimes(int frame) const {
    const double exposure = options_.Scene.MotionBlur;
    if (saccades_.empty() || exposure <= 0) return {static_cast<double>(frame)};
    // Enough instants that the eye moves at most half a pixel from one to the next.
    double path = 0;
    TPose previous = Pose(frame - 0.5 * exposure);
    for (int i = 1; i <= 16; ++i) {
        const TPose p = Pose(frame + exposure * (i / 16.0 - 0.5));
        path += std::hypot(p.X - previous.X, p.Y - previous.Y);
        previous = p;
    }
    if (path < 0.5) return {static_cast<double>(frame)};
    const int n = std::min(161, static_cast<int>(std::ceil(2 * path)) + 1);
    std::vector<double> times(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) times[static_cast<std::size_t>(i)] = frame + exposure * (static_cast<double>(i) / (n - 1) - 0.5);
    return times;
}

double TSynthEye::Openness(int frame, bool* blink) const {
    for (const TBlink& b : blinks_) {
        if (frame >= b.Start && frame < b.Start + b.Length) {
            *blink = true;
            const double u = b.Length > 1 ? static_cast<double>(frame - b.Start) / (b.Length - 1) : 0.5;
            return b.Deepest + (1 - b.Deepest) * BlinkOpenness(u);
        }
    }
    *blink = false;
    // An upper lid that now and then droops over the top of the pupil.
    const double s = std::max(0.0, std::sin(2 * Pi * frame / droopPeriod_ + droopPhase_));
    return 1.0 - 0.25 * std::pow(s, 6);
}

double TSynthEye::LidCover(int frame) const {
    const double most = options_.Scene.LidCover;
    if (most <= 0) return 0;
    // A heavy lid that rises and sinks slowly over the pupil.
    return most * (0.5 + 0.5 * std::sin(2 * Pi * frame / droopPeriod_ + droopPhase_));
}

double TSynthEye::LidArea(int frame) const {
    const TRange& area = options_.Scene.LidArea;
    if (area.Hi <= 0) return 0;
    return area.Lo + (area.Hi - area.Lo) * (0.5 + 0.5 * std::sin(2 * Pi * frame / droopPeriod_ + droopPhase_));
}

double TSynthEye::Hidden(const TPose& p, double lidTop) const {
    // Column by column, the pupil's extent above the lid's edge
    // ey + lidTop (1 - u^2), against its whole extent.
    const double ct = std::cos(tilt_), st = std::sin(tilt_), q = 1 / (p.Ratio * p.Ratio);
    const double A = st * st + ct * ct * q;
    const double reach = p.Radius * std::sqrt(ct * ct + p.Ratio * p.Ratio * st * st);  // half the pupil's width
    double hidden = 0, all = 0;
    constexpr int Columns = 400;
    for (int i = 0; i < Columns; ++i) {
        const double dx = reach * (2 * (i + 0.5) / Columns - 1);
        const double B = 2 * dx * ct * st * (1 - q), C = dx * dx * (ct * ct + st * st * q) - p.Radius * p.Radius;
        const double disc = B * B - 4 * A * C;
        if (disc <= 0) continue;
        const double y1 = p.Y + (-B - std::sqrt(disc)) / (2 * A), y2 = p.Y + (-B + std::sqrt(disc)) / (2 * A);
        const double u = (p.X + dx - ex_) / halfWidth_;
        const double lid = ey_ + lidTop * (1 - u * u);
        all += y2 - y1;
        hidden += std::clamp(y2 - lid, 0.0, y2 - y1);
    }
    return all > 0 ? hidden / all : 0;
}

std::vector<TTruth> TSynthEye::Exposure(int frame) const {
    std::vector<TTruth> places;
    for (double t : ExposureTimes(frame)) {
        const TPose p = Pose(t);
        places.push_back({frame, p.X, p.Y, p.Radius, false});
    }
    return places;
}

TTruth TSynthEye::Truth(int frame) const {
    const std::vector<double> times = ExposureTimes(frame);
    TPose p = Pose(times.front());
    if (times.size() > 1) {
        // The smeared pupil's centre: its mean place over the exposure.
        p.X = p.Y = p.Radius = 0;
        for (double t : times) {
            const TPose at = Pose(t);
            p.X += at.X / static_cast<double>(times.size());
            p.Y += at.Y / static_cast<double>(times.size());
            p.Radius += at.Radius / static_cast<double>(times.size());
        }
    }
    TTruth truth;
    truth.Frame = frame;
    truth.X = p.X;
    truth.Y = p.Y;
    truth.Radius = p.Radius;
    Openness(frame, &truth.Blink);
    return truth;
}

TTruth TSynthEye::Render(int frame, std::uint8_t* grey) const { return Draw(frame, Pose(frame), true, grey); }

TTruth TSynthEye::RenderLookingAt(int frame, double x, double y, std::uint8_t* grey) const {
    TPose pose = Pose(frame);
    pose.X = x;
    pose.Y = y;
    return Draw(frame, pose, false, grey);
}

TTruth TSynthEye::Draw(int frame, const TPose& pose, bool smear, std::uint8_t* grey) const {
    const int W = options_.Width, H = options_.Height;
    const TScene& sc = options_.Scene;
    const double s = scale_;
    TTruth truth = Truth(frame);
    if (!smear) {  // told where to look: the pupil is where it was put, unsmeared
        truth.X = pose.X;
        truth.Y = pose.Y;
    }
    bool blink = false;
    const double open = Openness(frame, &blink);

    const double ex = ex_, ey = ey_;  // centre of the eye opening
    const double halfWidth = halfWidth_;
    const double upper = 120 * s, lower = 95 * s;          // lid heights above / below ey, eye open
    const double irisR = 62 * s;
    const double cx = pose.X, cy = pose.Y, r = pose.Radius, ratio = pose.Ratio;
    const double ct = std::cos(tilt_), st = std::sin(tilt_);
    double lidTop = -lower + (upper + lower) * open;  // upper lid height at the centre, now
    if (const double cover = LidCover(frame); cover > 0) {
        // The lid's edge passes the pupil's column at the part `cover` of its height.
        const double vertical = r * std::sqrt(st * st + ratio * ratio * ct * ct);
        const double uc = (cx - ex) / halfWidth;
        lidTop = std::min(lidTop, (cy + vertical * (1 - 2 * cover) - ey) / (1 - uc * uc));
    }
    if (const double area = LidArea(frame); area > 0) {
        // The lid's height at which it hides exactly that part of the pupil
        // (the hidden part shrinks as the lid rises), lower still in a blink.
        double low = -4 * H, high = 4 * H;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (low + high);
            (Hidden(pose, mid) > area ? low : high) = mid;
        }
        lidTop = blink ? std::min(lidTop, 0.5 * (low + high)) : 0.5 * (low + high);
    }
    auto upperLid = [&](double u) { return ey + lidTop * (1 - u * u); };
    auto lowerLid = [&](double u) { return ey - lower * (1 - u * u); };
    auto between = [&](double x, double y) {
        const double u = (x - ex) / halfWidth;
        return 1 - u * u > 0 && y < upperLid(u) && y > lowerLid(u);
    };

    // Where the eye moves during the exposure, the places it passes.
    std::vector<TPose> poses;
    std::vector<double> times = smear ? ExposureTimes(frame) : std::vector<double>{static_cast<double>(frame)};
    if (smear)
        for (double t : times) poses.push_back(Pose(t));
    else
        poses.push_back(pose);
    double moveLeft = cx, moveRight = cx, moveBottom = cy, moveTop = cy;
    for (const TPose& p : poses) {
        moveLeft = std::min(moveLeft, p.X), moveRight = std::max(moveRight, p.X);
        moveBottom = std::min(moveBottom, p.Y), moveTop = std::max(moveTop, p.Y);
    }

    // Sclera, iris and pupil at pixel (x, y) of an eye posed at p.
    auto eyeball = [&](int x, int y, double u, const TPose& p) {
        const double dx = x - p.X, dy = y - p.Y;
        // Off-axis: distances measured in the tilted, squashed frame.
        const double a = dx * ct + dy * st, b = (-dx * st + dy * ct) / p.Ratio;
        const double d = std::sqrt(a * a + b * b);
        double v = 196 - 45 * u * u;  // sclera, shaded towards the corners
        if (d < irisR + 0.5) {
            const double th = std::atan2(b, a);
            double iris = irisGrey_ + texture_ * (11 * std::sin(9 * th + phase_[0]) +
                                                  6 * std::sin(23 * th + phase_[1]) + 5 * std::sin(d * 0.9 / s));
            iris -= 28 * texture_ * SmoothStep(0.82 * irisR, irisR, d);  // dark limbal ring
            const double ia = std::clamp(irisR + 0.5 - d, 0.0, 1.0);
            v = v + (iris - v) * ia;
            // Pupil with a soft one-pixel edge, so that its centroid is unbiased.
            const double pr = std::clamp(p.Radius + 0.5 - d, 0.0, 1.0);
            const double pupil = pupilGrey_ + 4 * dx / p.Radius;
            v = v + (pupil - v) * pr;
        }
        return v;
    };

    std::vector<float> img(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
    for (int y = 0; y < H; ++y) {
        float* row = img.data() + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            const double u = (x - ex) / halfWidth;
            const double lidShape = 1 - u * u;
            // Skin with uneven infrared lighting.
            double v = 148 + 18 * (x / static_cast<double>(W) - 0.5) + 8 * std::sin((y * 0.021 + x * 0.013) / s);
            bool skin = true;
            if (sc.Creases && std::abs(u) < 1.1) {
                // The fold above the upper lid and the shadow below the lower one.
                const double shape = 1 - 0.85 * u * u;
                const double up = (y - (ey + (upper + 26 * s) * shape)) / (2.2 * s);
                const double lo = (y - (ey - (lower + 20 * s) * shape)) / (4.0 * s);
                const double fade = 1 - SmoothStep(0.8, 1.1, std::abs(u));
                v -= (v - creaseGrey_) * fade * (std::exp(-up * up) + 0.6 * std::exp(-lo * lo));
            }
            if (lidShape > 0) {
                const double yUp = ey + lidTop * lidShape, yLo = ey - lower * lidShape;
                if (y > yLo && y < yUp) {
                    skin = false;
                    if (poses.size() == 1 || x < moveLeft - irisR - 1 || x > moveRight + irisR + 1 ||
                        y < moveBottom - irisR - 1 || y > moveTop + irisR + 1) {
                        v = eyeball(x, y, u, pose);
                    } else {
                        // Smeared by the eye's motion during the exposure.
                        v = 0;
                        for (const TPose& p : poses) v += eyeball(x, y, u, p);
                        v /= static_cast<double>(poses.size());
                    }
                    // Shadow under the upper lid.
                    v -= 30 * (1 - SmoothStep(0, 6 * s, yUp - y));
                } else if (y >= yUp && y < yUp + 3 * s) {
                    v = 75;  // lid margin
                    skin = false;
                }
            }
            if (glare_ > 0 && skin) {
                // The camera's lights flood the lower lid and the cheek from
                // close by: beyond the sensor's full scale from just below
                // the lower lid's edge (or the eye's corners) down to the
                // frame's bottom, over most of its width.
                const double below = ey - lower * std::max(lidShape, 0.0) - y;
                const double across = std::abs(x - ex - glareX_) / glareRx_;
                v += (glare_ * 255 - v) * SmoothStep(0, glareRy_, below) * (1 - SmoothStep(0.25, 1.0, across));
            }
            row[x] = static_cast<float>(v * light_);
        }
    }

    // Glints near or on the pupil, in front of the eye but behind the lids:
    // specular reflections of the camera's lights, several times brighter
    // than the sensor's full scale, so that their core stays saturated even
    // through defocus; a faint halo of scattered light around them. Where
    // the lights' level is given, their core stops at it.
    auto glint = [&](double t, std::size_t i, const TPose& p, double& gx, double& gy, double& gr) {
        const TGlint& g = glints_[i];
        const double angle = g.Angle + 0.25 * std::sin(2 * Pi * t / period_[6] + g.Drift);
        gx = p.X + std::cos(angle) * g.Distance * p.Radius, gy = p.Y + std::sin(angle) * g.Distance * p.Radius;
        gr = std::max(1.5, g.Size * p.Radius);
    };
    auto lightOf = [&](std::size_t i, float px, int x, int y, double gx, double gy, double gr) {
        const double d = std::hypot(x - gx, y - gy);
        const double core = std::clamp(gr + 0.5 - d, 0.0, 1.0);
        const double halo = 0.3 * (1 - SmoothStep(gr, 2 * gr, d));
        const double lit = px + (255 - px) * halo;
        const double peak = glintLevel_.empty() ? GlintRadiance : std::max(glintLevel_[i], lit);
        return lit + (peak - lit) * core;
    };
    if (poses.size() == 1) {
        for (std::size_t i = 0; i < glints_.size(); ++i) {
            double gx, gy, gr;
            glint(frame, i, pose, gx, gy, gr);
            const double reach = 2 * gr + 2;
            for (int y = std::max(0, static_cast<int>(gy - reach)); y <= std::min(H - 1, static_cast<int>(gy + reach)); ++y)
                for (int x = std::max(0, static_cast<int>(gx - reach)); x <= std::min(W - 1, static_cast<int>(gx + reach)); ++x) {
                    if (!between(x, y)) continue;
                    float& px = img[static_cast<std::size_t>(y) * W + x];
                    px = static_cast<float>(lightOf(i, px, x, y, gx, gy, gr));
                }
        }
    } else if (!glints_.empty()) {
        // Smeared as the eye moves: the mean of the lit pixel over the exposure.
        struct TDisc {
            double X, Y, R;
        };
        std::vector<TDisc> discs;
        double left = W, right = 0, bottom = H, top = 0;
        for (std::size_t k = 0; k < poses.size(); ++k)
            for (std::size_t i = 0; i < glints_.size(); ++i) {
                TDisc c;
                glint(times[k], i, poses[k], c.X, c.Y, c.R);
                discs.push_back(c);
                left = std::min(left, c.X - 2 * c.R - 2), right = std::max(right, c.X + 2 * c.R + 2);
                bottom = std::min(bottom, c.Y - 2 * c.R - 2), top = std::max(top, c.Y + 2 * c.R + 2);
            }
        for (int y = std::max(0, static_cast<int>(bottom)); y <= std::min(H - 1, static_cast<int>(top)); ++y)
            for (int x = std::max(0, static_cast<int>(left)); x <= std::min(W - 1, static_cast<int>(right)); ++x) {
                if (!between(x, y)) continue;
                float& px = img[static_cast<std::size_t>(y) * W + x];
                double sum = 0;
                for (std::size_t k = 0; k < poses.size(); ++k) {
                    float v = px;
                    for (std::size_t i = 0; i < glints_.size(); ++i) {
                        const TDisc& c = discs[k * glints_.size() + i];
                        if (std::abs(x - c.X) <= 2 * c.R + 2 && std::abs(y - c.Y) <= 2 * c.R + 2)
                            v = static_cast<float>(lightOf(i, v, x, y, c.X, c.Y, c.R));
                    }
                    sum += v;
                }
                px = static_cast<float>(sum / static_cast<double>(poses.size()));
            }
    }

    // Eyelashes: dark strokes hanging from the upper lid over the eye (and,
    // with lower lashes, down from the lower lid). Each pixel takes the
    // darkest stroke covering it.
    {
        std::vector<float> cover(img.size(), 0.0f), shade(img.size(), 255.0f);
        const double half = 0.5 * sc.LashWidth * std::max(1.0, s);
        for (const TLash& l : lashes_) {
            const double baseX = ex + l.Along * halfWidth;
            const double baseY = l.Lower ? lowerLid(l.Along) : upperLid(l.Along) + 1;
            const double len = l.Length * (l.Lower ? 1.0 : 0.6 + 0.4 * open);
            const double dir = l.Lower ? -1 : -1;  // both hang downwards in the picture
            const float grey = static_cast<float>(l.Grey * light_);
            for (double k = 0; k <= len; k += 0.5) {
                const double px = baseX + l.Slant * k, py = baseY + dir * k;
                const double w = half * (1 - 0.6 * k / std::max(len, 1.0));  // tapering
                for (int y = static_cast<int>(std::floor(py - w - 1)); y <= static_cast<int>(std::ceil(py + w + 1)); ++y)
                    for (int x = static_cast<int>(std::floor(px - w - 1)); x <= static_cast<int>(std::ceil(px + w + 1)); ++x) {
                        if (x < 0 || x >= W || y < 0 || y >= H) continue;
                        const double a = std::clamp(w + 0.5 - std::hypot(x - px, y - py), 0.0, 1.0);
                        const std::size_t i = static_cast<std::size_t>(y) * W + x;
                        if (a > cover[i]) cover[i] = static_cast<float>(a);
                        if (a > 0) shade[i] = std::min(shade[i], grey);
                    }
            }
        }
        for (std::size_t i = 0; i < img.size(); ++i)
            if (cover[i] > 0 && shade[i] < img[i]) img[i] += (shade[i] - img[i]) * cover[i];
    }

    // Shadows in the corners, then the vignette at the borders, wider on the
    // left: both darker than the pupil.
    const double band = 0.12 * std::min(W, H) * sc.Vignette;
    const double solid = 0.05 * std::min(W, H) * sc.Vignette;
    const double floorGrey = 6 * light_;
    for (int y = 0; y < H; ++y) {
        float* row = img.data() + static_cast<std::size_t>(y) * W;
        const double fy = SmoothStep(0.6 * solid, 0.8 * band, std::min(y, H - 1 - y));
        for (int x = 0; x < W; ++x) {
            double v = row[x];
            for (const TShadow& sh : shadows_) {
                const double nx = (x - sh.X) / sh.Rx, ny = (y - sh.Y) / sh.Ry;
                const double m = 1 - SmoothStep(0.55, 1.0, std::sqrt(nx * nx + ny * ny));
                const double g = sh.Grey * light_;
                if (m > 0 && v > g) v = g + (v - g) * (1 - m);
            }
            const double fx = SmoothStep(solid * 1.5, band * 1.4, x) * SmoothStep(solid, band, W - 1 - x);
            row[x] = static_cast<float>(floorGrey + (v - floorGrey) * fx * fy);
        }
    }
    if (shade_ > 0) {
        // A one-sided vignette (a lens or a light aimed off the eye): over
        // about half the frame the light falls towards one side, to a small
        // part of it at the edge.
        const double cs = std::cos(shadeAngle_), sn = std::sin(shadeAngle_);
        const double edge = 0.5 * (W * std::abs(cs) + H * std::abs(sn));  // from the middle to the dark edge
        for (int y = 0; y < H; ++y) {
            float* row = img.data() + static_cast<std::size_t>(y) * W;
            for (int x = 0; x < W; ++x) {
                const double along = ((x - 0.5 * W) * cs + (y - 0.5 * H) * sn + edge) / (2 * edge);  // 0 at the dark edge
                row[x] = static_cast<float>(row[x] * (1 - shade_ * (1 - SmoothStep(0, shadeReach_, along))));
            }
        }
    }

    // The optics: defocus, then the smear of the eye's motion during the exposure.
    if (defocus_ > 0.3) {
        const int radius = std::max(1, static_cast<int>(std::lround(defocus_ * std::max(0.5, s) * 0.6)));
        std::vector<float> tmp;
        for (int pass = 0; pass < 3; ++pass) {
            BoxPass(img, tmp, W, H, radius, true);
            BoxPass(img, tmp, W, H, radius, false);
        }
    }
    if (smear && sc.MotionBlur > 0 && !sc.Saccades) {
        // The whole picture smeared along the eye's path (the saccades' own
        // smear moves the eye alone, drawn above).
        const TPose before = Pose(frame - 0.5 * sc.MotionBlur), after = Pose(frame + 0.5 * sc.MotionBlur);
        const double mx = after.X - before.X, my = after.Y - before.Y;
        const double length = std::hypot(mx, my);
        if (length > 0.5) {
            const int n = static_cast<int>(std::ceil(2 * length)) + 1;
            const std::vector<float> sharp = img;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    double sum = 0;
                    for (int i = 0; i < n; ++i) {
                        const double f = static_cast<double>(i) / (n - 1) - 0.5;
                        sum += Sample(sharp, W, H, x + f * mx, y + f * my);
                    }
                    img[static_cast<std::size_t>(y) * W + x] = static_cast<float>(sum / n);
                }
        }
    }

    // The sensor: noise, and 8 x 8 block noise as compression leaves it;
    // saturated pixels stay saturated.
    TRng noise(0xF00D0000ull ^ (static_cast<std::uint64_t>(options_.Seed) << 32) ^ static_cast<std::uint64_t>(frame));
    const int bw = (W + 7) / 8, bh = (H + 7) / 8;
    std::vector<float> blocks(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh));
    for (auto& b : blocks) b = static_cast<float>(noise.Uniform(-sc.BlockNoise, sc.BlockNoise));
    for (int y = 0; y < H; ++y) {
        const float* row = img.data() + static_cast<std::size_t>(y) * W;
        std::uint8_t* out = grey + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            double v = row[x];
            if (v < 254.5) v += noise.Uniform(-sc.Noise, sc.Noise) + blocks[static_cast<std::size_t>(y / 8) * bw + x / 8];
            out[x] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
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
