// A synthetic close-up eye video with ground truth: what the tracker meets in
// real infrared eye videos, drawn so that the true pupil centre is known.
//
// Frames are drawn in the engine's image coordinates: x is the column from the
// left, y the row counted from the bottom row of the picture (image row 0), so
// the upper eyelid lies at high y. Every frame is a pure function of the seed
// and the frame number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace poloha::synth {

struct TSynthOptions {
    int Width = 640;
    int Height = 480;
    int Frames = 300;
    std::uint32_t Seed = 1;
    double Fps = 30.0;
};

// The truth of one frame.
struct TTruth {
    int Frame = 0;
    double X = 0;       // pupil centre, column from the left
    double Y = 0;       // pupil centre, row from the bottom (image row)
    double Radius = 0;  // pupil radius in pixels
    bool Blink = false; // the eyelids are closing, closed or opening: the pupil is partly or wholly hidden
};

class TSynthEye {
public:
    explicit TSynthEye(const TSynthOptions& options);

    const TSynthOptions& Options() const { return options_; }

    // The truth of frame f (0-based); no drawing.
    TTruth Truth(int frame) const;

    // Draws frame f into grey (Width x Height bytes, image row 0 first, no
    // padding) and returns its truth.
    TTruth Render(int frame, std::uint8_t* grey) const;

private:
    struct TGlint {
        double Angle;     // direction from the pupil centre, radians
        double Distance;  // in pupil radii
        double Size;      // in pupil radii
    };
    struct TLash {
        double Along;   // position along the upper lid, -1..1
        double Slant;   // horizontal run per unit of length
        double Length;  // pixels
        int Grey;
    };

    double Openness(int frame, bool* blink) const;

    TSynthOptions options_;
    double scale_;          // size of the eye relative to a 480-pixel frame
    double phase_[6];       // of the gaze and pupil-size oscillations
    double period_[6];      // frames
    int pupilGrey_;         // 20..70
    std::vector<TGlint> glints_;
    std::vector<TLash> lashes_;
    std::vector<int> blinkStarts_;  // first frame of each blink
    double droopPhase_, droopPeriod_;
};

// One line of the truth file: "frame,x,y,radius,blink".
std::string TruthHeader();
std::string TruthLine(const TTruth& t);

}  // namespace poloha::synth
