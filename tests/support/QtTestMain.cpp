// The test programs of the desktop windows: as TestMain, plus the program's
// application object on Qt's offscreen platform, so that windows are created,
// shown and painted without a display. Built with POLOHA_TEST_XVFB, the
// program starts a private Xvfb and shows its windows there instead, so that
// they meet a real X server (its pointer, its other clients).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/LeakSuppressions.h"
#include "ui/Application.h"
#ifdef POLOHA_TEST_XVFB
#include <cstdio>

#include "support/Xvfb.h"
#endif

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
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        poloha::test::PassLeakSuppressionsOn(base);
    }
#ifdef POLOHA_TEST_XVFB
    poloha::test::TXvfb xvfb;  // until the end of main
    if (xvfb.Display().empty()) {
        std::fputs("Xvfb did not start (package xvfb)\n", stderr);
        return 1;
    }
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
    if (::getenv("POLOHA_TEST_DISPLAY") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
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
