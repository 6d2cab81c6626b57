// A synthetic close-up eye video with ground truth: what the tracker meets in
// real infrared eye videos, drawn so that the true pupil centre is known.
//
// Frames are drawn in the engine's image coordinates: x is the column from the
// left, y the row counted from the bottom row of the picture (image row 0), so
// the upper eyelid lies at high y. Every frame is a pure function of the scene,
// the seed and the frame number.
//
// A *condition* is a named scene: the ranges from which each seed draws its
// eye (pupil and iris grey, glints, lashes, shadows, lids, blinks, the pupil's
// tilt, blur, light), a frame size and the way the video is stored. The
// conditions together cover what real infrared eye cameras show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace poloha::synth {

struct TRange {
    double Lo = 0, Hi = 0;
};

// How a video is stored: uncompressed, or through a lossy codec (GStreamer).
enum class TCodec { Raw, Mjpeg, Mpeg4 };
const char* CodecName(TCodec codec);  // "raw", "mjpeg", "mpeg4"

// What a seed draws its eye from. Sizes in pixels are for a 480-pixel frame
// and scale with the smaller side of the frame.
struct TScene {
    TRange PupilGrey{25, 55};
    TRange IrisContrast{55, 80};  // the iris's grey above the pupil's
    TRange Glints{1, 3};          // how many
    bool GlintsInside = false;    // glints may lie inside the pupil, not only on its edge
    int Lashes = 34;              // along the upper lid
    double LashWidth = 1;         // pixels
    TRange LashGrey{30, 60};
    int LowerLashes = 0;          // along the lower lid
    bool Creases = false;         // lid creases above the upper and below the lower lid
    double Vignette = 1;          // width of the dark border, times the usual
    TRange CornerShadows{0, 0};   // how many shadows darker than the pupil reach in from the corners
    double LidCover = 0;          // the upper lid covers up to this part of the pupil's height (0.5: half)
    TRange BlinkGap{90, 180};     // frames from one blink to the next
    bool PartialBlinks = false;   // some blinks close the lids only part of the way
    TRange AxisRatio{1, 1};       // minor / major axis of the pupil and iris (off-axis view)
    TRange Defocus{0, 0};         // blur radius, pixels
    double MotionBlur = 0;        // exposure in frame times: the eye's motion smears over it
    double Speed = 1;             // of the gaze, times the usual
    TRange Light{1, 1};           // gain of the scene's light
    double Noise = 4;             // amplitude of the pixel noise, grey levels
    double BlockNoise = 3;        // amplitude of the 8 x 8 block noise

    // What head-mounted and other close infrared cameras add (all off by default).
    TRange Glare{0, 0};           // light on the lower lid and cheek: at its brightest, times the sensor's full scale
    TRange GlintLevel{0, 0};      // glints' core, times full scale (0: several times over, saturated)
    TRange GlintRow{0, 0};        // how many glints in a row across the pupil (a strip of lights), besides Glints
    double EyeSize = 1;           // of the whole eye, times the usual
    double PupilSize = 1;         // of the pupil, times the usual for the eye's size
    TRange OffCentre{0, 0};       // the eye rests this part of the frame's width and height off the middle
    TRange SideShade{0, 0};       // a one-sided vignette: part of the light it takes at the frame's edge
    bool Saccades = false;        // the gaze jumps between fixations; motion blur smears the eye only
    TRange LidArea{0, 0};         // outside blinks the upper lid hides this part of the pupil's area
};

struct TCondition {
    std::string Name;
    std::string Description;  // one line, for the report
    TScene Scene;
    int Width = 640, Height = 480;
    TCodec Codec = TCodec::Raw;
    // MPEG-4: a fixed quantiser from 2 (finest) to 31 (coarsest) and a key
    // frame every ten seconds; 0: the encoder's rate control (1 Mbit/s asked)
    // and a key frame every second.
    int Quantiser = 0;
};

// Every named condition, "standard" first (the sample video's).
const std::vector<TCondition>& Conditions();
// The condition of that name, or null.
const TCondition* FindCondition(const std::string& name);

struct TSynthOptions {
    int Width = 640;
    int Height = 480;
    int Frames = 300;
    std::uint32_t Seed = 1;
    double Fps = 30.0;
    TScene Scene;
};

// The options of a condition at a seed (frame size from the condition).
TSynthOptions OptionsOf(const TCondition& condition, std::uint32_t seed, int frames);

// The truth of one frame.
struct TTruth {
    int Frame = 0;
    double X = 0;       // pupil centre, column from the left
    double Y = 0;       // pupil centre, row from the bottom (image row)
    double Radius = 0;  // pupil radius in pixels (the major half-axis when seen off-axis)
    bool Blink = false; // the eyelids are closing, closed or opening: the pupil is partly or wholly hidden
};

class TSynthEye {
public:
    explicit TSynthEye(const TSynthOptions& options);

    const TSynthOptions& Options() const { return options_; }

    // The truth of frame f (0-based); no drawing. Where the eye's motion
    // smears the pupil, its centre is the mean of the places below.
    TTruth Truth(int frame) const;
    // The pupil's places during frame f's exposure, in time order: one, the
    // frame's own, unless the eye moves during the exposure (saccades).
    std::vector<TTruth> Exposure(int frame) const;

    // Draws frame f into grey (Width x Height bytes, image row 0 first, no
    // padding) and returns its truth.
    TTruth Render(int frame, std::uint8_t* grey) const;
    // The same frame (lids, blinks, glints, noise), but with the pupil centred
    // at (x, y) instead of where the scene's own gaze wanders: an eye that
    // looks where it is told, for a test camera in front of a screen.
    TTruth RenderLookingAt(int frame, double x, double y, std::uint8_t* grey) const;

    // The part of the pupil's height the upper lid covers in frame f, outside blinks.
    double LidCover(int frame) const;
    // The part of the pupil's area the upper lid hides in frame f, outside
    // blinks, where the scene asks for one (else 0).
    double LidArea(int frame) const;

private:
    struct TGlint {
        double Angle;     // direction from the pupil centre, radians
        double Distance;  // in pupil radii
        double Size;      // in pupil radii
        double Drift;     // phase of its slow wander, radians
    };
    struct TLash {
        double Along;   // position along the lid, -1..1
        double Slant;   // horizontal run per unit of length
        double Length;  // pixels
        double Grey;
        bool Lower;     // on the lower lid, pointing down
    };
    struct TShadow {
        double X, Y;    // centre, pixels (on or beyond the frame's border)
        double Rx, Ry;  // half-axes, pixels
        double Grey;    // of its core
    };
    struct TBlink {
        int Start;
        int Length;     // frames
        double Deepest; // openness at its deepest (0: closed)
    };
    struct TPose {
        double X, Y, Radius, Ratio;
    };
    struct TSaccade {
        double Start;     // frame time the jump starts
        double Length;    // frames
        double FromX, FromY, ToX, ToY;  // gaze offset from the eye's rest, pixels
    };

    double Openness(int frame, bool* blink) const;
    TPose Pose(double t) const;
    TTruth Draw(int frame, const TPose& pose, bool smear, std::uint8_t* grey) const;
    double Wave(double t, int a, int b, double wa) const;
    // The times within frame f's exposure at which the moving eye is drawn.
    std::vector<double> ExposureTimes(int frame) const;
    // The part of the pupil's area above the upper lid's edge at height
    // lidTop over the eye's middle.
    double Hidden(const TPose& p, double lidTop) const;

    TSynthOptions options_;
    double scale_;          // size of the eye relative to a 480-pixel frame
    double phase_[8];       // of the gaze, pupil-size and tilt oscillations
    double period_[8];      // frames
    double pupilGrey_, irisGrey_, texture_, light_, defocus_;
    double tilt_;           // direction of the off-axis squash, radians
    double ratioLo_, ratioHi_;
    std::vector<TGlint> glints_;
    std::vector<TLash> lashes_;
    std::vector<TShadow> shadows_;
    std::vector<TBlink> blinks_;
    double droopPhase_, droopPeriod_;
    double creaseGrey_;
    double ex_, ey_, halfWidth_;  // middle and half the width of the eye's opening, pixels
    // Head-mounted cameras.
    double restX_ = 0, restY_ = 0;  // the eye's rest off the middle, pixels
    // The glare's peak (times full scale), its middle's offset, half width and rise (pixels).
    double glare_ = 0, glareX_ = 0, glareRx_ = 1, glareRy_ = 1;
    std::vector<double> glintLevel_;  // per glint, full scale = 255 (empty: the usual)
    double shade_ = 0, shadeAngle_ = 0, shadeReach_ = 1;  // light taken at the edge; towards the light; part of the frame
    std::vector<TSaccade> saccades_;
};

// One line of the truth file: "frame,x,y,radius,blink".
std::string TruthHeader();
std::string TruthLine(const TTruth& t);

}  // namespace poloha::synth
