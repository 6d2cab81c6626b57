// The pair calibration: the fit of the nine default pairs, the elimination
// without pivoting, and the rounding and range of Map.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Errors.h"
#include "pointer/UAproxim.h"

namespace poloha {
namespace {

// Fills the coefficients by hand, bypassing the fit, in the order 1, x, y, x^2, y^2, xy; row 0
// gives screen X and row 1 screen Y. Pass six values a row, since the index is not checked.
// HighestTerm stays 0, so the tests of Map below also show that Map does not depend on it.
void SetRows(TAproximace2D& a, std::initializer_list<double> x, std::initializer_list<double> y) {
    int i = 0;
    for (double v : x) a.Coef[0][i++] = v;
    i = 0;
    for (double v : y) a.Coef[1][i++] = v;
}

TEST(Aproximace, DefaultPairsMapLikeTheFittedPolynomial) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    EXPECT_EQ(a.PairCount, 9);
    EXPECT_EQ(a.HighestTerm, 5);
    // The fit ends with the Y row selected, so a caller of ComputeCoordinate must set Coordinate
    // first to refit X.
    EXPECT_EQ(a.Coordinate, 1);
    EXPECT_EQ(a.GetPair(0), (TCalibrationPair{211, 108, 34, 14}));
    EXPECT_EQ(a.GetPair(8), (TCalibrationPair{188, 93, 503, 328}));

    struct Case {
        TPoint eye, screen;
    };
    // A least-squares fit does not pass through its pairs: (211, 108) was paired with (34, 14).
    for (const Case& c : {Case{{200, 100}, {270, 228}}, Case{{190, 90}, {530, 442}}, Case{{211, 108}, {57, 38}}})
        EXPECT_EQ(a.Map(c.eye), c.screen) << c.eye.X << "," << c.eye.Y;
}

TEST(Aproximace, ClearKeepsTheMappingAndComputeOnNoPairsZeroesIt) {
    TAproximace2D a;
    EXPECT_EQ(a.HighestTerm, 0);  // until the first Clear
    LoadDefaultPairs(a);
    a.Clear();
    EXPECT_EQ(a.PairCount, 0);
    EXPECT_TRUE(a.Pairs.empty());
    EXPECT_EQ(a.HighestTerm, 5);
    EXPECT_EQ(a.Map({200, 100}), (TPoint{270, 228}));
    EXPECT_THROW(a.GetPair(0), ERangeError);

    // With no pairs every cell of the system is 0. A zero pivot only scales its row, and 0 scaled
    // is still 0, so the result is exactly 0 and not NaN.
    a.Compute();
    EXPECT_EQ(a.Coordinate, 1);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a.Coef[r][i], 0.0) << r << "," << i;
    EXPECT_EQ(a.Map({200, 100}), (TPoint{0, 0}));
}

TEST(Aproximace, ComputeCoordinateReplacesOnlyTheSelectedRow) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    const double keptY = a.Coef[1][0];
    // The new pair disagrees with the old fit in both axes (1000 against 270, 700 against 228), so
    // a refit of the wrong row would show.
    a.AddPair(200, 100, 1000, 700);
    a.Coordinate = 0;
    a.ComputeCoordinate();
    EXPECT_EQ(a.Coef[1][0], keptY);
    EXPECT_NE(a.Map({200, 100}).X, 270);
}

TEST(Aproximace, SinglePairFitCompletesWithoutError) {
    TAproximace2D a;
    LoadDefaultPairs(a);
    a.Clear();
    a.AddPair(200, 100, 500, 400);
    EXPECT_NO_THROW(a.Compute());
    EXPECT_EQ(a.PairCount, 1);
    // Underdetermined: the elimination yields some mapping; this one happens
    // to reach its only pair.
    EXPECT_EQ(a.Map({200, 100}), (TPoint{500, 400}));
}

TEST(Aproximace, MapRoundsHalvesToEvenInEvaluationOrder) {
    struct Case {
        double c0, c1;
        TPoint eye;
        std::int32_t expected;
    };
    // 2.5 and 3.5 belong together: rounding halves up would give 3 and 4, cutting off 2 and 3. The
    // last case is below the 32-bit minimum until it is rounded, so the range must be checked
    // after rounding.
    const Case cases[] = {
        {2.5, 0, {0, 0}, 2},     {3.5, 0, {0, 0}, 4},  {-2.5, 0, {0, 0}, -2},
        {0, 1.25, {2, 0}, 2},    {0.5, 1.5, {2, 0}, 4},  // 2*1.5 + 0.5 = 3.5
        {0, 0.5, {5, 7}, 2},     // 2.5
        {2147483647.0, 0, {0, 0}, 2147483647},
        {-2147483648.4, 0, {0, 0}, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        TAproximace2D a;
        SetRows(a, {c.c0, c.c1, 0, 0, 0, 0}, {c.c0, c.c1, 0, 0, 0, 0});
        const TPoint p = a.Map(c.eye);
        EXPECT_EQ(p.X, c.expected) << c.c0 << " " << c.c1;
        EXPECT_EQ(p.Y, c.expected) << c.c0 << " " << c.c1;
    }
}

TEST(Aproximace, MapEvaluatesEveryTermOfBothRows) {
    TAproximace2D a;
    // screen X = 1 + 2x + 3y + 4x^2 + 5y^2 + 6xy, screen Y = the terms reversed.
    SetRows(a, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1});
    EXPECT_EQ(a.Map({2, 3}), (TPoint{1 + 4 + 9 + 16 + 45 + 36, 6 + 10 + 12 + 12 + 18 + 6}));
    // A negative x flips only the x and xy terms: X falls from 111 to 31 and Y from 64 to 32.
    EXPECT_EQ(a.Map({-2, 3}), (TPoint{1 - 4 + 9 + 16 + 45 - 36, 6 - 10 + 12 + 12 + 18 - 6}));
}

// One row out of range is enough to fail the whole point.
TEST(Aproximace, ResultOutside32BitsIsARangeError) {
    struct Case {
        double x0, y0;  // constant terms of the rows
    };
    // 2147483647.5 rounds to the even 2147483648, which does not fit.
    for (const Case& c : {Case{2147483647.5, 0}, Case{0, -2147483649.0}, Case{3e9, 3e9}, Case{0, 1e300}}) {
        TAproximace2D a;
        SetRows(a, {c.x0, 0, 0, 0, 0, 0}, {c.y0, 0, 0, 0, 0, 0});
        EXPECT_THROW(a.Map({0, 0}), ERangeError) << c.x0 << " " << c.y0;
    }
    TAproximace2D a;
    SetRows(a, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0});  // x^2
    // 46340 squared is the last square that fits; 46341 squared is 2147488281, above 2147483647.
    EXPECT_EQ(a.Map({46340, 0}).X, 2147395600);
    EXPECT_THROW(a.Map({46341, 0}), ERangeError);
}

TEST(Soustava, SolvesARegularSystem) {
    TSoustava s;
    s.SetSize(3);
    // Each row holds its coefficients and then the right side: 2*2 + 3 - (-1) = 8. No pivot
    // becomes 0 on the way.
    s.Matrix = {{2, 1, -1, 8}, {-3, -1, 2, -11}, {-2, 1, 2, -3}};
    s.Solve();
    EXPECT_NEAR(s.Solution[0], 2, 1e-6);
    EXPECT_NEAR(s.Solution[1], 3, 1e-6);
    EXPECT_NEAR(s.Solution[2], -1, 1e-6);
}

TEST(Soustava, ZeroPivotScalesTheRowByOneOver1e9AndGoesOn) {
    TSoustava one;
    one.SetSize(1);
    one.Matrix[0][1] = 1;  // 0 * v = 1
    one.Solve();
    EXPECT_EQ(one.Solution[0], 1e9);

    // Rows are never exchanged: the 0 in cell (0, 0) is taken as the pivot.
    TSoustava s;
    s.SetSize(2);
    // The equations say v1 = 2 and v0 = 3. Worked by hand with row 0 scaled by 1e9, v1 comes out
    // as 2 - 3e-9 and v0 as 2e9 - 1e9 * v1 = 3, hence the tolerance below.
    s.Matrix = {{0, 1, 2}, {1, 0, 3}};
    s.Solve();
    EXPECT_TRUE(std::isfinite(s.Solution[0]) && std::isfinite(s.Solution[1]));
    EXPECT_NEAR(s.Solution[0], 3, 1e-6);
    EXPECT_NEAR(s.Solution[1], 2, 1e-6);

    TSoustava singular;
    singular.SetSize(2);
    // The second row is twice the first, so elimination leaves 0 = 0; only the lack of an
    // exception is promised, not the values.
    singular.Matrix = {{1, 2, 3}, {2, 4, 6}};
    EXPECT_NO_THROW(singular.Solve());
}

TEST(Soustava, SetSizeKeepsCellsAndZeroesNewOnes) {
    TSoustava s;
    s.SetSize(1);
    s.Matrix[0][0] = 7;
    // Growing moves the right side from column 1 to column 2, so a kept right side would turn into
    // a coefficient; fill the rows again after a resize.
    s.SetSize(2);
    EXPECT_EQ(s.Count, 2);
    ASSERT_EQ(s.Matrix.size(), 2u);
    EXPECT_EQ(s.Matrix[0], (std::vector<double>{7, 0, 0}));
    EXPECT_EQ(s.Matrix[1], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(s.Solution.size(), 2u);
}

}  // namespace
}  // namespace poloha
