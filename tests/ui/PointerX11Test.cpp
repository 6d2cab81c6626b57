// The desktop program on a real X server (a private Xvfb, started by this
// test program's main): a generated eye video chosen in "Nastavení" plays,
// "&Ovládat myš" moves the display's own pointer, read back with xdotool as
// any other X client sees it, and "Odesílat pozici" writes the coordinates to
// a pseudo-terminal standing in for "COM1".
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/Pty.h"
#include "ui/DisplayWindows.h"
#include "ui/UMainWindow.h"
#include "ui/VideoSourceFixture.h"

namespace poloha {
namespace {

using namespace std::chrono_literals;

// Where the X pointer is, as xdotool reports it.
std::optional<TPoint> XPointer() {
    std::FILE* p = ::popen("xdotool getmouselocation --shell 2>/dev/null", "r");
    if (p == nullptr) return std::nullopt;
    std::optional<int> x, y;
    char line[64];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        int v = 0;
        if (std::sscanf(line, "X=%d", &v) == 1) x = v;
        if (std::sscanf(line, "Y=%d", &v) == 1) y = v;
    }
    ::pclose(p);
    if (!x || !y) return std::nullopt;
    return TPoint{*x, *y};
}

using PointerOnX11 = test::TVideoSourceFixture;

TEST_F(PointerOnX11, EyeVideoMovesTheDisplaysPointerAndFeedsTheSerialPort) {
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    ASSERT_EQ(std::system("xdotool mousemove 5 5"), 0) << "xdotool is missing (package xdotool)";
    ASSERT_EQ(XPointer(), (TPoint{5, 5}));

    UseSampleMethods();
    test::TPty pty;
    ASSERT_TRUE(pty.Ok());
    test::UseSerialDevice(pty.SlavePath());
    const test::TTwoPositionVideo video = test::WriteTwoPositionVideo(dir.File("oko.avi"), 45);
    StartWith({});  // the X display's own pointer
    Main().ListView2->SelectRow(test::kSmallCameraMethod);
    test::UseLinearCalibration(Core().Aproximace);
    Main().CheckBox1->setChecked(true);  // "Zobrazit náhled"
    Main().CheckBox5->setChecked(true);  // "&Ovládat myš"
    Main().CheckBox6->setChecked(true);  // "Odesílat pozici" on "COM1"
    OpenDialog();
    OkWithFile(video.Path);
    ASSERT_EQ(Video().State(), TGraphState::Running);
    EXPECT_EQ(Program->Forms.Preview->size(), QSize(310, 240));

    // Where the pointer is while the video plays.
    std::vector<TPoint> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!Video().Graph().AtEnd() && std::chrono::steady_clock::now() < deadline) {
        Pump(20ms);
        if (const auto p = XPointer(); p && (seen.empty() || seen.back() != *p)) seen.push_back(*p);
    }
    ASSERT_TRUE(Video().Graph().AtEnd());
    Pump(100ms);
    ASSERT_TRUE(Messages.empty()) << Messages[0];

    const TPoint mappedA = test::LinearMap(video.EyeA), mappedB = test::LinearMap(video.EyeB);
    const auto atA = std::find(seen.begin(), seen.end(), mappedA);
    EXPECT_NE(atA, seen.end()) << "the pointer never stood at A's point";
    EXPECT_NE(std::find(atA, seen.end(), mappedB), seen.end());
    EXPECT_EQ(XPointer(), mappedB);

    const std::string a = std::to_string(mappedA.X) + "," + std::to_string(mappedA.Y);
    const std::string b = std::to_string(mappedB.X) + "," + std::to_string(mappedB.Y);
    const std::string sent = pty.Read();
    EXPECT_TRUE(std::regex_search(sent, std::regex("(" + a + "){3,}(" + b + "){3,}$"))) << sent.substr(0, 200);

    // "&Ovládat myš" off: the pointer stays where the user puts it.
    Main().CheckBox5->setChecked(false);
    ASSERT_EQ(std::system("xdotool mousemove 7 9"), 0);
    Main().Button2->click();  // "Hrát" plays the file again
    EXPECT_TRUE(FramesArrive(10));
    EXPECT_EQ(XPointer(), (TPoint{7, 9}));
}

}  // namespace
}  // namespace poloha
