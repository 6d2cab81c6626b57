/*
 * Packs a calibration into flat strings of doubles for the registry hive and rebuilds it from
 * them. Saving and loading walk the values in the same fixed order, so a change to one side needs
 * the same change in the other. Loading checks what it reads, fills a local mapping and hands that
 * to the caller as its last step; a failed check travels as an EDamaged exception and ends as the
 * problem text. The target count shares the subkey but is read and written on its own.
 */
#include "app/CalibrationStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/Registry.h"

namespace poloha {

namespace {

constexpr const char* kCount = "PocetParu";
constexpr const char* kPairs = "Pary";
constexpr const char* kTerms = "Cleny";
constexpr const char* kCoef = "Koeficienty";
constexpr const char* kValidation = "Overeni";
constexpr const char* kTargetCount = "PocetTercu";

// Stored pairs must come as whole groups of this size: 64 bytes are two pairs, while 40 bytes are
// refused.
constexpr std::size_t kPairBytes = 4 * sizeof(double);
constexpr std::size_t kValidationHead = 4 * sizeof(double);
constexpr std::size_t kValidationPoint = 5 * sizeof(double);

TRegistry Open(const std::filesystem::path& hive) { return hive.empty() ? TRegistry() : TRegistry(hive); }

void Put(std::string& bytes, double v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    bytes.append(b, sizeof b);
}

// Does not check the bounds: the caller must make sure that a whole double is left at the
// position, which then moves past it.
double Get(const std::string& bytes, std::size_t& at) {
    double v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

// A stored calibration that cannot be used, with what is wrong (Czech).
struct EDamaged {
    std::string What;
};

// The multiple must itself be a multiple of the size of a double, since the loop reads whole
// doubles until the bytes run out. NaN and infinities are refused here, so later range checks meet
// finite numbers only.
std::vector<double> Doubles(const std::string& bytes, const char* name, std::size_t multiple) {
    if (bytes.size() % multiple != 0)
        throw EDamaged{"hodnota \"" + std::string(name) + "\" má " + std::to_string(bytes.size()) +
                       " bajtů, což není násobek " + std::to_string(multiple)};
    std::vector<double> v;
    for (std::size_t at = 0; at < bytes.size();) {
        const double d = Get(bytes, at);
        if (!std::isfinite(d)) throw EDamaged{"hodnota \"" + std::string(name) + "\" obsahuje neplatné číslo"};
        v.push_back(d);
    }
    return v;
}

std::optional<TValidation> ReadValidation(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    // The length is compared with the head first because the subtraction is unsigned and would
    // wrap for a shorter value. Two points give 32 + 2 * 40 = 112 bytes, that is 14 doubles.
    if (bytes.size() < kValidationHead || (bytes.size() - kValidationHead) % kValidationPoint != 0)
        throw EDamaged{"hodnota \"Overeni\" má " + std::to_string(bytes.size()) + " bajtů"};
    const std::vector<double> d = Doubles(bytes, kValidation, sizeof(double));
    TValidation v;
    v.MeanPx = d[0];
    v.P95Px = d[1];
    v.DiagonalPx = d[2];
    // Clamped while still a double, since converting one outside the range of int is undefined. A
    // stored -3 becomes 0.
    v.Positions = static_cast<int>(std::clamp(d[3], 0.0, 1e9));
    if (v.MeanPx < 0 || v.P95Px < 0 || v.DiagonalPx <= 0)
        throw EDamaged{"hodnota \"Overeni\" obsahuje nesmyslné chyby"};
    // The first four numbers are the head. With 14 doubles the loop starts a point at 4 and at 9,
    // then stops.
    for (std::size_t i = 4; i + 5 <= d.size(); i += 5) {
        TValidationPoint p;
        p.Target = {d[i], d[i + 1]};
        p.Pointer = {d[i + 2], d[i + 3]};
        p.Frames = static_cast<int>(std::clamp(d[i + 4], 0.0, 1e9));
        v.Points.push_back(p);
    }
    return v;
}

}  // namespace

void SaveCalibration(const TAproximace2D& a, const std::optional<TValidation>& validation,
                     const std::filesystem::path& hive) {
    std::string pairs;
    for (const TCalibrationPair& p : a.Pairs) {
        Put(pairs, p.EyeX);
        Put(pairs, p.EyeY);
        Put(pairs, p.ScreenX);
        Put(pairs, p.ScreenY);
    }
    std::string coef;
    for (const auto& row : a.Coef)
        for (double c : row) Put(coef, c);
    std::string checked;
    if (validation) {
        Put(checked, validation->MeanPx);
        Put(checked, validation->P95Px);
        Put(checked, validation->DiagonalPx);
        // The whole number is stored as a double too, so the value stays one even row of doubles
        // for ReadValidation.
        Put(checked, validation->Positions);
        for (const TValidationPoint& p : validation->Points) {
            Put(checked, p.Target.X);
            Put(checked, p.Target.Y);
            Put(checked, p.Pointer.X);
            Put(checked, p.Pointer.Y);
            Put(checked, p.Frames);
        }
    }
    TRegistry reg = Open(hive);
    reg.OpenKey(kCalibrationKey, true);
    // PairCount has to equal the number of entries in Pairs: LoadCalibration refuses a calibration
    // whose count and pair data disagree.
    reg.WriteInteger(kCount, a.PairCount);
    reg.WriteBinaryData(kPairs, pairs);
    reg.WriteInteger(kTerms, a.HighestTerm);
    reg.WriteBinaryData(kCoef, coef);
    // Written even when there is no validation. Leaving it out would keep the validation of an
    // earlier calibration, or make LoadCalibration report a missing value.
    reg.WriteBinaryData(kValidation, checked);
    reg.CloseKey();  // one change of the hive, and its errors are thrown
}

TCalibrationLoad LoadCalibration(TAproximace2D& a, const std::filesystem::path& hive) {
    TCalibrationLoad result;
    try {
        TRegistry reg = Open(hive);
        if (!reg.OpenKey(kCalibrationKey, false)) return result;
        const char* names[] = {kCount, kPairs, kTerms, kCoef, kValidation};
        std::vector<std::string> missing;
        for (const char* n : names)
            if (!reg.ValueExists(n)) missing.push_back(n);
        if (missing.size() == std::size(names)) return result;  // only the target count, or nothing
        if (!missing.empty()) {
            std::string list;
            for (const std::string& n : missing) list += (list.empty() ? "\"" : ", \"") + n + "\"";
            throw EDamaged{"chybí " + list};
        }
        const std::int32_t count = reg.ReadInteger(kCount);
        const std::vector<double> pairs = Doubles(reg.ReadBinaryData(kPairs), kPairs, kPairBytes);
        // The sign is tested first because a negative count would turn into a huge unsigned
        // number. A count of 9 needs 36 doubles.
        if (count < 0 || static_cast<std::size_t>(count) * 4 != pairs.size())
            throw EDamaged{"\"PocetParu\" je " + std::to_string(count) + ", ale \"Pary\" obsahuje " +
                           std::to_string(pairs.size() / 4) + " párů"};
        const std::int32_t terms = reg.ReadInteger(kTerms);
        if (terms != 2 && terms != TAproximace2D::TermCount - 1)
            throw EDamaged{"\"Cleny\" je " + std::to_string(terms) + " (čeká se 2 nebo 5)"};
        const std::vector<double> coef = Doubles(reg.ReadBinaryData(kCoef), kCoef, sizeof(double));
        if (coef.size() != 2 * TAproximace2D::TermCount)
            throw EDamaged{"\"Koeficienty\" obsahuje " + std::to_string(coef.size()) + " čísel místo 12"};
        result.Validation = ReadValidation(reg.ReadBinaryData(kValidation));

        // Everything is put together in a local object, so a throw up to here leaves the caller's
        // mapping as it was.
        TAproximace2D stored;
        stored.Clear();
        stored.HighestTerm = terms;
        for (std::size_t i = 0; i < pairs.size(); i += 4) stored.AddPair(pairs[i], pairs[i + 1], pairs[i + 2], pairs[i + 3]);
        // Fills the rows one after the other, in the order SaveCalibration wrote them: coef[6]
        // becomes the first coefficient of the second row. This comes after the pairs are added,
        // so the stored coefficients are the ones handed on.
        std::copy(coef.begin(), coef.end(), &stored.Coef[0][0]);
        a.Assign(stored);
        result.Stored = true;
    } catch (const EDamaged& e) {
        // A result with a problem carries no validation, even if one had been read before the
        // throw.
        result.Validation.reset();
        result.Problem = e.What;
    } catch (const ERegistryError& e) {
        result.Validation.reset();
        result.Problem = e.Cause.empty() ? e.what() : std::string(e.what()) + " (" + e.Cause + ")";
    }
    // Both handlers leave only the bare reason; the sentence around it is added once, here. An
    // empty reason means that nothing was stored or that all went well.
    if (!result.Problem.empty())
        result.Problem = "Uloženou kalibraci ukazatele nelze použít: " + result.Problem +
                         ". Platí vestavěných devět kalibračních párů; nová kalibrace (terči nebo tlačítkem "
                         "\"Vložit\") uloženou přepíše.";
    return result;
}

int LoadTargetCount(const std::filesystem::path& hive) {
    try {
        TRegistry reg = Open(hive);
        if (!reg.OpenKey(kCalibrationKey, false) || !reg.ValueExists(kTargetCount)) return kDefaultTargetCount;
        const std::int32_t n = reg.ReadInteger(kTargetCount);
        // A number outside the list, such as 7, falls through to the default, as does a registry
        // error.
        if (std::find(kTargetCounts.begin(), kTargetCounts.end(), n) != kTargetCounts.end()) return n;
    } catch (const ERegistryError&) {
    }
    return kDefaultTargetCount;
}

void SaveTargetCount(int count, const std::filesystem::path& hive) {
    TRegistry reg = Open(hive);
    reg.OpenKey(kCalibrationKey, true);
    reg.WriteInteger(kTargetCount, count);
    reg.CloseKey();
}

}  // namespace poloha
