#include "pointer/UAproxim.h"

#include <algorithm>

#include "engine/Checked.h"

// The fit's figures depend on the exact arithmetic: every intermediate result
// is computed in 80-bit extended precision (long double on x86-64) and every
// value that is stored (a matrix cell, the right-hand side, a factor, a basis
// product) is rounded to a double. The helpers below spell that out.

namespace poloha {

namespace {

using Ext = long double;

// Keeps a zero pivot from dividing by zero; an extended-precision constant.
constexpr Ext kPivotGuard = 1e-9L;

inline double Store(Ext v) { return static_cast<double>(v); }

}  // namespace

void TSoustava::SetSize(std::int32_t n) {
    if (n < 0) throw ERangeError();
    Count = n;
    Matrix.resize(static_cast<std::size_t>(n));
    for (auto& row : Matrix) row.resize(static_cast<std::size_t>(n) + 1, 0.0);
    Solution.resize(static_cast<std::size_t>(n), 0.0);
}

void TSoustava::Solve() {
    const int n = Count;
    if (n < 0 || Matrix.size() != static_cast<std::size_t>(n) || Solution.size() != static_cast<std::size_t>(n))
        throw ERangeError();
    for (const auto& row : Matrix)
        if (row.size() != static_cast<std::size_t>(n) + 1) throw ERangeError();
    auto& m = Matrix;

    // Forward: scale every row from i down to about 1 in column i, then
    // subtract row i from the rows below it. Rows are never exchanged.
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            const double f = Store(1.0L / (static_cast<Ext>(m[j][i]) + kPivotGuard));
            for (int c = i; c <= n; ++c) m[j][c] = Store(static_cast<Ext>(m[j][c]) * f);
        }
        for (int j = i + 1; j < n; ++j)
            for (int c = i; c <= n; ++c) m[j][c] = Store(static_cast<Ext>(m[j][c]) - m[i][c]);
    }
    // Backward: clear column c above the diagonal, which is taken as 1.
    for (int c = 1; c < n; ++c) {
        for (int k = 0; k < c; ++k) {
            const double f = m[k][c];
            for (int l = c; l <= n; ++l) m[k][l] = Store(static_cast<Ext>(m[k][l]) - static_cast<Ext>(f) * m[c][l]);
        }
    }
    for (int k = 0; k < n; ++k) Solution[static_cast<std::size_t>(k)] = m[k][n];
}

void TAproximace2D::Clear() {
    Pairs.clear();
    PairCount = 0;
    HighestTerm = TermCount - 1;
}

void TAproximace2D::AddPair(double eyeX, double eyeY, double screenX, double screenY) {
    Pairs.push_back(TCalibrationPair{eyeX, eyeY, screenX, screenY});
    PairCount = CheckedAdd<std::int32_t>(PairCount, 1);
}

std::array<double, TAproximace2D::TermCount> TAproximace2D::FitCoordinate(std::int32_t coordinate) const {
    if (coordinate < 0 || coordinate > 1) throw ERangeError();
    const int k = HighestTerm;
    if (k < -1 || k >= TermCount) throw ERangeError();

    double r[TermCount] = {};
    double a[TermCount][TermCount] = {};
    for (const TCalibrationPair& p : Pairs) {
        const double x = p.EyeX, y = p.EyeY;
        const double b[TermCount] = {1.0, x, y, Store(static_cast<Ext>(x) * x), Store(static_cast<Ext>(y) * y),
                                     Store(static_cast<Ext>(x) * y)};
        const double t = coordinate == 0 ? p.ScreenX : p.ScreenY;
        for (int i = 0; i <= k; ++i) r[i] = Store(r[i] + static_cast<Ext>(b[i]) * t);
        for (int i = 0; i <= k; ++i)
            for (int j = 0; j <= k; ++j) a[i][j] = Store(a[i][j] + static_cast<Ext>(b[i]) * b[j]);
    }

    TSoustava s;
    s.SetSize(k + 1);
    for (int i = 0; i <= k; ++i) {
        for (int j = 0; j <= k; ++j) s.Matrix[i][j] = a[i][j];
        s.Matrix[i][k + 1] = r[i];
    }
    s.Solve();

    std::array<double, TermCount> row;
    for (int i = 0; i < TermCount; ++i) row[i] = Coef[coordinate][i];
    for (int i = 0; i <= k; ++i) row[i] = s.Solution[static_cast<std::size_t>(i)];
    return row;
}

void TAproximace2D::ComputeCoordinate() {
    const std::int32_t coordinate = Coordinate;
    const auto row = FitCoordinate(coordinate);
    std::lock_guard lock(lock_);
    for (int i = 0; i < TermCount; ++i) Coef[coordinate][i] = row[i];
}

void TAproximace2D::Compute() {
    // Both rows are fitted first and replaced together, so that Map never
    // combines a new screen X with an old screen Y.
    Coordinate = 0;
    const auto rowX = FitCoordinate(0);
    Coordinate = 1;
    const auto rowY = FitCoordinate(1);
    std::lock_guard lock(lock_);
    for (int i = 0; i < TermCount; ++i) {
        Coef[0][i] = rowX[i];
        Coef[1][i] = rowY[i];
    }
}

namespace {

// ((((x*c1 + c0) + y*c2) + (x*c3)*x) + (y*c4)*y) + (x*c5)*y, in this order.
inline Ext Evaluate(const double c[TAproximace2D::TermCount], Ext x, Ext y) {
    Ext v = x * c[1] + c[0];
    v = v + y * c[2];
    v = v + (x * c[3]) * x;
    v = v + (y * c[4]) * y;
    v = v + (x * c[5]) * y;
    return v;
}

}  // namespace

TPoint TAproximace2D::Map(TPoint eye) const {
    double c[2][TermCount];
    {
        std::lock_guard lock(lock_);
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < TermCount; ++i) c[r][i] = Coef[r][i];
    }
    const Ext x = eye.X, y = eye.Y;
    TPoint out;
    out.Y = RoundToInt32(Evaluate(c[1], x, y));  // screen Y first
    out.X = RoundToInt32(Evaluate(c[0], x, y));
    return out;
}

TCalibrationPair TAproximace2D::GetPair(std::int32_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= Pairs.size()) throw ERangeError();
    return Pairs[static_cast<std::size_t>(i)];
}

void TAproximace2D::Assign(const TAproximace2D& other) {
    if (&other == this) return;
    Pairs = other.Pairs;
    PairCount = other.PairCount;
    HighestTerm = other.HighestTerm;
    Coordinate = other.Coordinate;
    double c[2][TermCount];
    {
        std::lock_guard lock(other.lock_);
        std::copy(&other.Coef[0][0], &other.Coef[0][0] + 2 * TermCount, &c[0][0]);
    }
    std::lock_guard lock(lock_);
    std::copy(&c[0][0], &c[0][0] + 2 * TermCount, &Coef[0][0]);
}

const std::array<TCalibrationPair, 9> DefaultCalibrationPairs = {{
    {211, 108, 34, 14},
    {214, 96, 32, 359},
    {226, 60, 36, 746},
    {204, 63, 539, 753},
    {183, 63, 1001, 745},
    {172, 100, 1005, 344},
    {174, 109, 1011, 28},
    {191, 110, 491, 13},
    {188, 93, 503, 328},
}};

void LoadDefaultPairs(TAproximace2D& a) {
    a.Clear();
    for (const TCalibrationPair& p : DefaultCalibrationPairs) a.AddPair(p.EyeX, p.EyeY, p.ScreenX, p.ScreenY);
    a.Compute();
}

}  // namespace poloha
