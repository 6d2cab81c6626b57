// The folder the program works in when it is started from the menu: the
// user's own data folder, which the first start fills with the sample methods
// and a sample eye video, so that a new user has something to track at once.
#pragma once

#include <filesystem>
#include <functional>

namespace poloha {

// $XDG_DATA_HOME/poloha (~/.local/share/poloha when XDG_DATA_HOME is unset).
std::filesystem::path UserDataFolder();

// The sample methods installed beside the program: <prefix>/share/poloha/
// examples/Options.cfg for a program in <prefix>/bin (the build tree has the
// same layout).
std::filesystem::path InstalledSampleMethods(const std::filesystem::path& programFolder);

// The sample eye video of the first start and its truth; "MP2001.avi" is also
// the source file the settings name by default.
inline constexpr const char* kSampleVideo = "MP2001.avi";
inline constexpr const char* kSampleTruth = "MP2001-truth.csv";

// Creates the folder when it is missing and copies the sample methods into
// it as Options.cfg when it has none; a file already there is the user's and
// is never touched. Returns whether the sample video is still to be made.
// Throws EInOutError naming the folder or the file and the cause.
bool PrepareUserFolder(const std::filesystem::path& folder, const std::filesystem::path& sampleMethods);

// Makes the sample video in the folder: make(video, truth) writes both under
// temporary names, which become the real ones only when it has finished, so
// that an interrupted start leaves no half video that would count as made.
// What make throws is passed on, and the temporary files are removed.
void MakeSampleVideo(const std::filesystem::path& folder,
                     const std::function<void(const std::filesystem::path& video,
                                              const std::filesystem::path& truth)>& make);

}  // namespace poloha
