// The pair calibration kept in the settings hive: what is written, what comes
// back, and a stored calibration that is damaged or partial.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "app/CalibrationStore.h"
#include "platform/Registry.h"
#include "settings/SettingsTestSupport.h"

namespace poloha {
namespace {

using test::TTempDir;

// Packs the values as raw 8-byte doubles in the machine's own byte order, the form in which the
// tests hand them to WriteBinaryData. The bytes may include zeros, so the length is given to
// append and the result must not be treated as a C string.
std::string Doubles(std::initializer_list<double> values) {
    std::string bytes;
    for (double v : values) {
        char b[8];
        std::memcpy(b, &v, 8);
        bytes.append(b, 8);
    }
    return bytes;
}

// A calibration as the targets leave it: fractional eye points, its fit, and a validation.
void MakeCalibration(TAproximace2D& a, TValidation& v) {
    // Clear removes the pairs but not the mapping, so the nine pairs below need Compute after them
    // before Map and Coef reflect them. The targets are a 3 x 3 grid at 10, 50 and 90 percent of a
    // 1280 x 1024 screen, for example 128, 640 and 1152 across.
    a.Clear();
    a.AddPair(207.3, 147.1, 128, 102);
    a.AddPair(159.9, 146.8, 640, 102);
    a.AddPair(104.4, 147.2, 1152, 102);
    a.AddPair(205, 123.5, 128, 512);
    a.AddPair(158.6, 124, 640, 512);
    a.AddPair(106.7, 123.9, 1152, 512);
    a.AddPair(203.2, 102.3, 128, 922);
    a.AddPair(159, 102.2, 640, 922);
    a.AddPair(108, 102.6, 1152, 922);
    a.Compute();
    v.MeanPx = 5.75;
    v.P95Px = 11.25;
    v.DiagonalPx = std::hypot(1280.0, 1024.0);
    v.Positions = 96;
    // The second target has 0 frames and so no measured position; saving must keep such a point
    // and not drop it.
    v.Points = {{{384, 307}, {386.5, 301}, 24}, {{896, 307}, {0, 0}, 0}};
}

TEST(CalibrationStore, WhatIsSavedComesBackExactly) {
    TTempDir dir;
    const auto hive = dir / "registry.hive";
    TAproximace2D a;
    TValidation v;
    MakeCalibration(a, v);
    SaveCalibration(a, v, hive);

    TAproximace2D b;
    // Starting from the default pairs makes sure that the equality below comes from the load and
    // not from an untouched object.
    LoadDefaultPairs(b);
    const TCalibrationLoad load = LoadCalibration(b, hive);
    EXPECT_TRUE(load.Stored);
    EXPECT_EQ(load.Problem, "");
    EXPECT_EQ(b.Pairs, a.Pairs);
    EXPECT_EQ(b.PairCount, 9);
    EXPECT_EQ(b.HighestTerm, 5);
    // A byte comparison demands exactly the same doubles. Any rounding on the way through the
    // hive, as from decimal text, would fail here.
    EXPECT_EQ(std::memcmp(b.Coef, a.Coef, sizeof a.Coef), 0);
    EXPECT_EQ(b.Map({150, 120}), a.Map({150, 120}));
    EXPECT_EQ(load.Validation, v);

    // In the hive, in the program's key, beside the other settings.
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey(kCalibrationKey, false));
    EXPECT_EQ(reg.ReadInteger("PocetParu"), 9);
    // Four doubles per pair, the eye point and the screen point, make 32 bytes.
    EXPECT_EQ(reg.GetDataSize("Pary"), 9 * 32);
    EXPECT_EQ(reg.ReadInteger("Cleny"), 5);
    EXPECT_EQ(reg.GetDataSize("Koeficienty"), 96);
    // 32 bytes come before the points, and each of the two points takes 40, which gives 112. The
    // point with 0 frames takes as much room as the other.
    EXPECT_EQ(reg.GetDataSize("Overeni"), 32 + 2 * 40);
}

TEST(CalibrationStore, AfterResetTheMappingStaysWithoutPairsOrValidation) {
    TTempDir dir;
    const auto hive = dir / "registry.hive";
    TAproximace2D a;
    TValidation v;
    MakeCalibration(a, v);
    SaveCalibration(a, v, hive);
    // The full calibration was saved first, so the second save has to replace the stored pairs and
    // validation, not merely leave them unwritten.
    a.Clear();  // "&Reset": no pairs, the mapping in force stays
    SaveCalibration(a, std::nullopt, hive);

    TAproximace2D b;
    LoadDefaultPairs(b);
    const TCalibrationLoad load = LoadCalibration(b, hive);
    ASSERT_TRUE(load.Stored) << load.Problem;
    // Zero stored pairs is a valid calibration: the nine default pairs in b are removed, while the
    // mapping comes from the stored coefficients.
    EXPECT_EQ(b.PairCount, 0);
    EXPECT_EQ(b.Map({150, 120}), a.Map({150, 120}));
    EXPECT_FALSE(load.Validation);
}

TEST(CalibrationStore, NothingStored) {
    TTempDir dir;
    const auto hive = dir / "registry.hive";
    TAproximace2D a;
    LoadDefaultPairs(a);
    // A hive that does not exist is the normal first start, so Stored is false but Problem stays
    // empty and there is nothing to tell the user.
    TCalibrationLoad load = LoadCalibration(a, hive);  // no hive at all
    EXPECT_FALSE(load.Stored);
    EXPECT_EQ(load.Problem, "");
    // The key now exists without a single calibration value. That must count as nothing stored,
    // not as a partial calibration, which would be reported.
    SaveTargetCount(16, hive);  // the key holds the number of targets only
    load = LoadCalibration(a, hive);
    EXPECT_FALSE(load.Stored);
    EXPECT_EQ(load.Problem, "");
    EXPECT_EQ(a.PairCount, 9);
}

TEST(CalibrationStore, ADamagedOrPartialCalibrationIsReportedAndLeftAlone) {
    // 36 doubles are nine pairs of four, which agrees with the count of 9 written below. Together
    // with the 12 coefficients they form a calibration that each case spoils in one place.
    const std::string nine = Doubles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                      24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36});
    const std::string coef = Doubles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    struct Case {
        const char* name;
        std::function<void(TRegistry&)> spoil;
        const char* problem;
    };
    // Each case overwrites one value and names a piece of the expected message. The sizes are
    // picked to miss the format: 70 bytes are two pairs of 32 and 6 over, and 88 bytes are 11
    // doubles where 12 are needed. The last case has the right number but stores it as text.
    const Case cases[] = {
        {"pairs cut short", [](TRegistry& r) { r.WriteBinaryData("Pary", std::string(70, '\0')); }, "není násobek 32"},
        {"a count that does not match", [](TRegistry& r) { r.WriteInteger("PocetParu", 8); },
         "\"PocetParu\" je 8, ale \"Pary\" obsahuje 9 párů"},
        {"an unknown number of terms", [](TRegistry& r) { r.WriteInteger("Cleny", 4); }, "\"Cleny\" je 4"},
        {"a pair that is no number",
         [&](TRegistry& r) {
             // Works on a copy, since nine is shared by all cases. Offset 8 is the second double
             // of the first pair, so the size and the count stay right and only the check of the
             // numbers themselves can catch it.
             std::string bytes = nine;
             const double nan = std::numeric_limits<double>::quiet_NaN();
             std::memcpy(bytes.data() + 8, &nan, 8);
             r.WriteBinaryData("Pary", bytes);
         },
         "\"Pary\" obsahuje neplatné číslo"},
        {"eleven coefficients", [](TRegistry& r) { r.WriteBinaryData("Koeficienty", std::string(88, '\0')); },
         "11 čísel místo 12"},
        {"a validation cut short", [](TRegistry& r) { r.WriteBinaryData("Overeni", std::string(10, '\0')); },
         "\"Overeni\" má 10 bajtů"},
        {"the count as text", [](TRegistry& r) { r.WriteString("PocetParu", "9"); }, "Invalid data type for 'PocetParu'"},
    };
    // The pairs, and with whole the rest of a calibration, then spoiled.
    auto store = [&](const std::filesystem::path& hive, bool whole, const std::function<void(TRegistry&)>& spoil) {
        TRegistry reg(hive);
        reg.OpenKey(kCalibrationKey, true);
        reg.WriteInteger("PocetParu", 9);
        reg.WriteBinaryData("Pary", nine);
        if (whole) {
            reg.WriteInteger("Cleny", 5);
            reg.WriteBinaryData("Koeficienty", coef);
            // Empty data means that there is no validation, which is allowed; the value itself
            // must still be present, as the partial case at the end shows.
            reg.WriteBinaryData("Overeni", "");
        }
        // Has to come after the good values, because spoiling works by overwriting one of them.
        spoil(reg);
        reg.CloseKey();
    };
    for (const Case& c : cases) {
        TTempDir dir;
        const auto hive = dir / "registry.hive";
        store(hive, true, c.spoil);
        TAproximace2D a;
        LoadDefaultPairs(a);
        const TCalibrationLoad load = LoadCalibration(a, hive);
        // One bad value rejects the whole calibration, even when only the validation is damaged
        // and the pairs and coefficients could be read.
        EXPECT_FALSE(load.Stored) << c.name;
        EXPECT_FALSE(load.Validation) << c.name;
        EXPECT_NE(load.Problem.find(c.problem), std::string::npos) << c.name << ": " << load.Problem;
        // The user is also told what applies instead: the built-in nine calibration pairs.
        EXPECT_NE(load.Problem.find("Platí vestavěných devět kalibračních párů"), std::string::npos) << c.name;
        EXPECT_EQ(a.PairCount, 9) << c.name;  // the built-in pairs stay
        // Checks the mapping as well as the pairs, so a load that had already copied coefficients
        // before finding the damage would fail.
        EXPECT_EQ(a.Map({200, 100}), (TPoint{270, 228})) << c.name;
    }

    // Values missing: a partial calibration.
    TTempDir dir;
    const auto hive = dir / "registry.hive";
    // Only the count and the pairs are written, and the spoiler does nothing. The message must
    // list all three absent values at once, not just the first.
    store(hive, false, [](TRegistry&) {});
    TAproximace2D a;
    const TCalibrationLoad load = LoadCalibration(a, hive);
    EXPECT_FALSE(load.Stored);
    EXPECT_NE(load.Problem.find("chybí \"Cleny\", \"Koeficienty\", \"Overeni\""), std::string::npos) << load.Problem;
}

TEST(CalibrationStore, NumberOfTargets) {
    TTempDir dir;
    const auto hive = dir / "registry.hive";
    EXPECT_EQ(LoadTargetCount(hive), 9);
    SaveTargetCount(16, hive);
    EXPECT_EQ(LoadTargetCount(hive), 16);
    // Saving does not refuse 7; the check is made on loading, which returns the default 9 and not
    // the 16 stored before.
    SaveTargetCount(7, hive);  // not offered: the default
    EXPECT_EQ(LoadTargetCount(hive), 9);
}

}  // namespace
}  // namespace poloha
