// The pair calibration: a least-squares fit of a full second-degree polynomial
// in the two eye coordinates (frame pixels) to the screen X and the screen Y
// (screen pixels), and its evaluation once per frame.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/Values.h"

namespace poloha {

// One calibration pair: where the eye was seen and where the user looked.
struct TCalibrationPair {
    double EyeX = 0;     // frame pixels
    double EyeY = 0;
    double ScreenX = 0;  // screen pixels
    double ScreenY = 0;
    friend bool operator==(const TCalibrationPair&, const TCalibrationPair&) = default;
};

// One system of n linear equations in n variables, solved by elimination
// without pivoting. Lives only inside one fit.
class TSoustava {
public:
    std::int32_t Count = 0;
    std::vector<std::vector<double>> Matrix;  // n rows of n + 1 cells; column n is the right-hand side
    std::vector<double> Solution;             // n values after Solve

    // Count := n; Matrix n x (n + 1), Solution n; new cells are 0.
    void SetSize(std::int32_t n);
    // Eliminates in place and fills Solution; never reports a singular system.
    void Solve();
};

class TAproximace2D {
public:
    // The terms 1, x, y, x*x, y*y, x*y, in this order in the fit and in Map.
    static constexpr int TermCount = 6;

    std::vector<TCalibrationPair> Pairs;  // in the order they were added (UI thread only)
    std::int32_t PairCount = 0;           // always the length of Pairs
    std::int32_t HighestTerm = 0;         // 5 after the first Clear
    std::int32_t Coordinate = 0;          // 0: the fit works on screen X, 1: on screen Y
    // Row 0: c0..c5 of screen X, row 1: of screen Y. Replaced under the lock
    // that Map takes; whoever writes it directly must not race with Map.
    double Coef[2][TermCount] = {};

    // Drops every pair; the coefficients (the mapping in force) stay.
    void Clear();
    // Appends one pair; does not refit.
    void AddPair(double eyeX, double eyeY, double screenX, double screenY);
    // Fits screen X, then screen Y; both rows change together for Map.
    // Coordinate is 1 afterwards.
    void Compute();
    // Fits the coordinate selected by Coordinate and replaces that row of Coef.
    void ComputeCoordinate();
    // The screen point of an eye point; ERangeError when a coordinate does not
    // fit in 32 bits. Any thread.
    TPoint Map(TPoint eye) const;
    // A copy of pair i (0-based); ERangeError outside 0..PairCount-1.
    TCalibrationPair GetPair(std::int32_t i) const;
    // Takes over the pairs, HighestTerm and coefficients of another
    // calibration (a new one by targets, or one restored from the settings);
    // Map sees the old or the new coefficients, never a mixture. UI thread.
    void Assign(const TAproximace2D& other);

private:
    // The fitted row for the given coordinate, from Pairs and HighestTerm;
    // cells above HighestTerm keep the values of the current row.
    std::array<double, TermCount> FitCoordinate(std::int32_t coordinate) const;

    mutable std::mutex lock_;  // guards Coef against Map
};

// The nine pairs in force at every start: screen points near the corners, the
// middles of the edges and the centre of a 1024 x 768 area.
extern const std::array<TCalibrationPair, 9> DefaultCalibrationPairs;

// Clear, the nine default pairs in order, Compute: the mapping every start
// of the program begins with.
void LoadDefaultPairs(TAproximace2D& a);

}  // namespace poloha
