// Pupil steps for real eye cameras. "Hledání zornice" finds the pupil as the
// place where a dark centre stands out most against a brighter surround, on
// a picture averaged down to cells, over a range of pupil sizes relative to
// the frame; it never starts from the brightest or the darkest pixel, which
// on real cameras are often skin or a shadow. "Obrys zornice" casts rays from
// an estimate inside the pupil, takes where each ray leaves the pupil, drops
// the rays that run into a glint, and fits an ellipse to the rest while
// rejecting the points that lie on a lid or on lashes; the ellipse's centre
// is the eye point. Both say "no pupil" (a blink, the eye closed or off the
// picture) when what they see is not a pupil. The bodies are declared in
// engine/StepBodies.h.
#pragma once

#include <cstdint>

#include "engine/Values.h"

namespace poloha {

// Sizes the pupil steps take from their properties, in thousandths of the
// image's smaller side, so that one setting serves every frame size.
struct TPupilSizes {
    std::int32_t MinRadius = 20;   // per mille
    std::int32_t MaxRadius = 220;  // per mille
};

// What "Hledání zornice" found: the centre of the best cell in image pixels,
// the radius of the pattern that scored best, and the score itself (grey
// levels by which the surround is brighter than the centre).
struct TPupilGuess {
    TPoint Centre;
    double Radius = 0;
    double Contrast = 0;
    bool Found = false;
    int Cell = 1;        // pixels per side of one cell of the averaged picture
    int Candidates = 0;  // local minima scored
};

// The coarse locator. It finds the pupil when its surround is brighter than
// its centre by at least minContrast per cent of the surround's grey. When
// lowRes is given, it receives the averaged picture (its size is the image's
// divided by the cell size).
TPupilGuess LocatePupil(const TScanImage& image, const TPupilSizes& sizes, std::int32_t minContrast,
                        TScanImage* lowRes);

// The most places LocatePupils tells apart.
constexpr int MaxGuesses = 4;

// The same search for up to n (at most MaxGuesses) places, best first: the
// first is LocatePupil's, each further one the best whose dark patch lies
// away from the dark patches of those before, so that a shadow darker than the
// pupil that wins the first place does not hide the pupil. Returns how many
// it found; guesses[0] is written even when none is.
int LocatePupils(const TScanImage& image, const TPupilSizes& sizes, std::int32_t minContrast, TScanImage* lowRes,
                 TPupilGuess* guesses, int n);

// An ellipse in image pixels: centre, half-axes and the direction of the
// first half-axis (radians from the x axis).
struct TEllipse {
    double Cx = 0, Cy = 0;
    double A = 0, B = 0;
    double Angle = 0;
};

// What "Obrys zornice" found.
struct TPupilFit {
    bool Found = false;
    TEllipse Ellipse;
    double Pupil = 0;     // grey level inside
    double Contrast = 0;  // grey levels from the inside to the surround
    int Rays = 0;         // rays cast
    int Edges = 0;        // rays that found the pupil's edge and no glint
    int Inliers = 0;      // edge points that lie on the ellipse
    int Gap = 0;          // the most rays in a row without a point on the ellipse
    int Support = 0;      // rays counted for it: its points, and rays stopped by a lid or glint on it
    bool Leaning = false; // the rays that stop at a lid's edge across it counted for it
    bool Circle = false;  // a circle through what a lid leaves of the outline
};

// The ellipse fit from (x, y), which must lie inside the image.
// minContrast: how much darker the pupil must be than its surround, in per
// cent of the surround's grey (a share, so that it holds in dim light too).
// minShare: the share of rays, in per cent, whose edge points must lie on the
// ellipse for it to count as the pupil.
TPupilFit FitPupil(const TScanImage& image, std::int32_t x, std::int32_t y, std::int32_t maxRadius,
                   std::int32_t minContrast, std::int32_t minShare);

// Draws the ellipse's outline into image in white (pixels outside the image
// are left out).
void DrawEllipse(TScanImage& image, const TEllipse& e);

}  // namespace poloha
