// Saving the user's methods and settings from the desktop program. A save
// that would write over what another program stored meanwhile, or that fails,
// asks the user what to do (try again, save elsewhere, keep the other file)
// and says what would not be saved: nothing is lost without the user's word.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace poloha {
class TAutoRegistry;
class TCore;
}  // namespace poloha

namespace poloha::ui {

// A question titled with the application title; the index of the button
// chosen (the last one when the box is closed otherwise). Tests put a
// function into AskHook that answers instead.
int Ask(const std::string& text, const std::vector<std::string>& buttons, QWidget* parent = nullptr);
inline std::function<int(const std::string& text, const std::vector<std::string>& buttons)> AskHook;
// True while such a question waits for its answer (a termination signal
// then waits too: the answer decides what is kept).
bool Asking();

// The file "Uložit jinam..." writes to, chosen in a save dialog; empty when
// none was chosen. Tests put a function into SaveFileHook.
std::filesystem::path ChooseSaveFile(const std::string& caption, const std::filesystem::path& suggested,
                                     QWidget* parent = nullptr);
inline std::function<std::filesystem::path(const std::string& caption, const std::filesystem::path& suggested)>
    SaveFileHook;

enum class TSaveOutcome { Saved, SavedElsewhere, NotSaved };

// Saves the methods into their file. When the file changed on disk since
// this program read or wrote it, asks: save elsewhere, overwrite it, or keep
// it (the methods here are then not written). When the save fails, names the
// file, the cause and the methods not saved, and offers to try again, to save
// elsewhere, or not to save. closing: the program ends afterwards (the texts
// say that what is not saved is lost).
TSaveOutcome SaveMethodsAsking(TCore& core, QWidget* parent, bool closing);

// Saves the settings; when that fails, names the hive, the cause and the
// values not saved, and offers to try again, to save them elsewhere (a hive
// file of their own), or not to save.
TSaveOutcome SaveSettingsAsking(TAutoRegistry& store, QWidget* parent);

// Saves the calibration in force into the settings hive; when that fails,
// names the hive, the cause and what was not saved, and offers to try again,
// to save it elsewhere (a hive file of its own), or not to save.
TSaveOutcome SaveCalibrationAsking(TCore& core, QWidget* parent);

}  // namespace poloha::ui
