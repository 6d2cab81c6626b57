// The test programs of the desktop windows: as TestMain, plus the program's
// application object on Qt's offscreen platform, so that windows are created,
// shown and painted without a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ui/Application.h"

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/poloha-test-home-XXXXXX";
    const char* home = ::mkdtemp(tmpl);
    if (home != nullptr) {
        const std::string base = home;
        ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    }
    if (::getenv("POLOHA_TEST_DISPLAY") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    poloha::ui::TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int result = RUN_ALL_TESTS();
    if (home != nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return result;
}
