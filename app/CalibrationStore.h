// The pair calibration kept with the other settings: the pairs in force, the
// coefficients of the mapping in force and its last validation, under the
// program's key in the subkey "Kalibrace", so that the next start begins
// where the user left off. Also the number of targets the user chose.
//
// Values of the subkey (doubles as 8-byte IEEE, like the settings' reals):
//   "PocetParu"   REG_DWORD   number of pairs
//   "Pary"        REG_BINARY  per pair: eye X, eye Y, screen X, screen Y (32 bytes)
//   "Cleny"       REG_DWORD   index of the highest polynomial term (5, or 2 for a linear fit)
//   "Koeficienty" REG_BINARY  2 x 6 coefficients, screen X's row first (96 bytes)
//   "Overeni"     REG_BINARY  empty (no validation), or mean, 95th percentile,
//                             diagonal, positions, then per validation target:
//                             target X, Y, pointer X, Y, frames (32 + 40 bytes each)
//   "PocetTercu"  REG_DWORD   5, 9 or 16 (not part of the calibration)
// All of them are written in one change of the hive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pointer/TargetCalibration.h"
#include "pointer/UAproxim.h"

namespace poloha {

inline constexpr std::string_view kCalibrationKey = "\\Software\\Brennhald\\Detekce polohy Velmira\\Kalibrace";

// Writes the calibration in force. An empty hive path means DefaultHivePath().
// Throws ERegistryError when the hive cannot be written.
void SaveCalibration(const TAproximace2D& a, const std::optional<TValidation>& validation,
                     const std::filesystem::path& hive = {});

struct TCalibrationLoad {
    // Set when a whole calibration was stored: the pairs, HighestTerm and
    // coefficients given to LoadCalibration now hold it.
    bool Stored = false;
    std::optional<TValidation> Validation;
    // Why a stored calibration cannot be used (Czech, for one message box);
    // empty when nothing was stored or all went well.
    std::string Problem;
};

// Reads the stored calibration into a (which is left alone unless Stored).
// Nothing stored (no subkey, or none of its calibration values): Stored false,
// no problem. A damaged or partial one: Stored false and the problem.
TCalibrationLoad LoadCalibration(TAproximace2D& a, const std::filesystem::path& hive = {});

// The number of targets: 5, 9 or 16; kDefaultTargetCount when none (or
// another value) is stored or the hive cannot be read.
int LoadTargetCount(const std::filesystem::path& hive = {});
void SaveTargetCount(int count, const std::filesystem::path& hive = {});

}  // namespace poloha
