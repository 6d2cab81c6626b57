/*
 * Sets up the user's working folder in two stages. PrepareUserFolder creates it, puts the sample
 * methods in place and tells whether the sample video is still missing; MakeSampleVideo then fills
 * that gap and needs the folder to exist. Both write under dot-prefixed names in the same folder
 * and rename at the end.
 */
#include "app/UserFolder.h"

#include <cerrno>
#include <system_error>

#include "engine/Errors.h"
#include "platform/Registry.h"

namespace poloha {

namespace fs = std::filesystem;

fs::path UserDataFolder() { return XdgDataHome() / "poloha"; }

fs::path InstalledSampleMethods(const fs::path& programFolder) {
    // For "/opt/x/bin" this gives "/opt/x/share/poloha/examples/Options.cfg". A trailing slash
    // would make parent_path() drop only the slash and keep "bin".
    return programFolder.parent_path() / "share/poloha/examples/Options.cfg";
}

namespace {

[[noreturn]] void Fail(const std::string& what, const std::error_code& ec) {
    // An error number of 0 would read as success, so EIO takes its place.
    throw EInOutError(what + ": " + ec.message(), ec.value() != 0 ? ec.value() : EIO);
}

}  // namespace

bool PrepareUserFolder(const fs::path& folder, const fs::path& sampleMethods) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) Fail("Složku " + folder.string() + " nelze vytvořit", ec);
    const fs::path methods = folder / "Options.cfg";
    // symlink_status does not follow links, so even a dangling link counts as the user's file and
    // is kept.
    if (!fs::exists(fs::symlink_status(methods, ec))) {
        // Copied under another name first: a start cut short leaves no half file.
        const fs::path part = folder / ".Options.cfg.part";
        // Overwriting matters when an interrupted start left a part file: without it the copy
        // would fail on every later start.
        fs::copy_file(sampleMethods, part, fs::copy_options::overwrite_existing, ec);
        if (ec) Fail("Ukázkové metody " + sampleMethods.string() + " nelze zkopírovat do " + folder.string(), ec);
        fs::rename(part, methods, ec);
        if (ec) {
            // A separate code, so that the clean-up cannot replace the cause that Fail reports.
            std::error_code ignored;
            fs::remove(part, ignored);
            Fail("Soubor " + methods.string() + " nelze vytvořit", ec);
        }
    }
    return !fs::exists(fs::symlink_status(folder / kSampleVideo, ec));
}

void MakeSampleVideo(const fs::path& folder,
                     const std::function<void(const fs::path& video, const fs::path& truth)>& make) {
    const fs::path video = folder / (std::string(".") + kSampleVideo + ".part");
    const fs::path truth = folder / (std::string(".") + kSampleTruth + ".part");
    std::error_code ec;
    try {
        make(video, truth);
    } catch (...) {
        fs::remove(video, ec);
        fs::remove(truth, ec);
        throw;
    }
    // The truth first: the video's name is what says the work is done.
    fs::rename(truth, folder / kSampleTruth, ec);
    // Skipped when the truth could not be renamed. If only this rename fails, the truth stays, but
    // the missing video makes PrepareUserFolder return true again and the next run replaces both.
    if (!ec) fs::rename(video, folder / kSampleVideo, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(video, ignored);
        fs::remove(truth, ignored);
        Fail("Ukázkové video nelze uložit do " + folder.string(), ec);
    }
}

}  // namespace poloha
