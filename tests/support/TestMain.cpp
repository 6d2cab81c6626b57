// Every test program starts here: the per-user settings and data folders point
// into a fresh temporary folder, so that no test reads or writes the
// developer's own settings, hive or report file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/LeakSuppressions.h"

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/poloha-test-home-XXXXXX";
    const char* home = ::mkdtemp(tmpl);
    if (home != nullptr) {
        const std::string base = home;
        ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        // No session bus: Qt's D-Bus thread (accessibility, desktop theme)
        // leaves libdbus's read buffer behind at exit, which LeakSanitizer
        // reports; the programs under test need no bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        poloha::test::PassLeakSuppressionsOn(base);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (home != nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return result;
}
