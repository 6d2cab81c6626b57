// The user's data folder that the menu entry starts the program in: filled
// with the sample methods and the sample video at the first start, never
// overwriting what the user has put there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/UserFolder.h"
#include "engine/Errors.h"
#include "settings/SettingsTestSupport.h"

namespace poloha {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;
using ::testing::HasSubstr;

TEST(UserFolder, IsPolohaInTheUsersDataHome) {
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(UserDataFolder(), "/srv/data/poloha");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserDataFolder(), fs::path(std::getenv("HOME")) / ".local/share/poloha");
    if (before) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_EQ(InstalledSampleMethods("/usr/bin"), "/usr/share/poloha/examples/Options.cfg");
}

TEST(UserFolder, FirstStartCopiesTheSampleMethodsLaterOnesKeepTheUsers) {
    test::TTempDir dir;
    const fs::path samples = dir / "share/Options.cfg";
    WriteBytes(samples, "Vzorova:1,>9()>2,;\r\n");
    const fs::path folder = dir / "data/poloha";
    EXPECT_TRUE(PrepareUserFolder(folder, samples));  // the video is still to be made
    EXPECT_EQ(ReadBytes(folder / "Options.cfg"), "Vzorova:1,>9()>2,;\r\n");

    WriteBytes(folder / "Options.cfg", "Moje:1,>9()>2,;\r\n");
    WriteBytes(folder / kSampleVideo, "video");
    EXPECT_FALSE(PrepareUserFolder(folder, samples));
    EXPECT_EQ(ReadBytes(folder / "Options.cfg"), "Moje:1,>9()>2,;\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2);  // no temporary file left
}

TEST(UserFolder, MissingSampleMethodsAreNamedInTheError) {
    test::TTempDir dir;
    try {
        PrepareUserFolder(dir / "poloha", dir / "nikde/Options.cfg");
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_THAT(e.what(), HasSubstr((dir / "nikde/Options.cfg").string()));
    }
    EXPECT_FALSE(fs::exists(dir / "poloha/Options.cfg"));
}

// The video counts as made only once it is whole: a failed or interrupted
// making leaves neither the video nor a temporary file.
TEST(UserFolder, SampleVideoAppearsOnlyWhenWhole) {
    test::TTempDir dir;
    EXPECT_THROW(MakeSampleVideo(dir.Path(),
                                 [](const fs::path& video, const fs::path& truth) {
                                     WriteBytes(video, "half");
                                     WriteBytes(truth, "frame");
                                     throw std::runtime_error("the encoder is missing");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 0);

    MakeSampleVideo(dir.Path(), [](const fs::path& video, const fs::path& truth) {
        EXPECT_FALSE(fs::exists(video.parent_path() / kSampleVideo));  // not under its name while written
        WriteBytes(video, "whole");
        WriteBytes(truth, "frame,x,y,radius,blink\n");
    });
    EXPECT_EQ(ReadBytes(dir / kSampleVideo), "whole");
    EXPECT_EQ(ReadBytes(dir / kSampleTruth), "frame,x,y,radius,blink\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2);
}

}  // namespace
}  // namespace poloha
