// The desktop program as a user starts it on a real X server: a generated eye
// video plays in the main window and in the preview, and the window manager's
// close request runs the closing sequence, which stores the settings and
// writes the method file.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "support/Xvfb.h"

namespace poloha {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The title a window shows (its UTF-8 name, else its plain name).
std::string TitleOf(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// The viewable top-level window with the given title, or 0.
Window FindWindow(Display* d, const std::string& title) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            TitleOf(d, children[i]) == title)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

Window WaitForWindow(Display* d, const std::string& title, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Window w = FindWindow(d, title)) return w;
        std::this_thread::sleep_for(50ms);
    }
    return 0;
}

// X errors are the test's to judge: Xlib's own handler would end the test
// program and leave the program under test and its X server running.
int gXErrors = 0;
int CountXError(Display*, XErrorEvent*) {
    ++gXErrors;
    return 0;
}

// The pixels of a rectangle of a window, 0x00RRGGBB; empty while the window
// does not hold the whole rectangle yet (its size follows the video's).
std::vector<std::uint32_t> Grab(Display* d, Window w, int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width < x + width || a.height < y + height) return pixels;
    const int errors = gXErrors;
    XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    XSync(d, False);
    if (image == nullptr || gXErrors != errors) {
        if (image) XDestroyImage(image);
        return pixels;
    }
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, c, r)) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

// The brightest grey among the pixels (0 for an all-black picture).
int Brightest(const std::vector<std::uint32_t>& pixels) {
    int best = 0;
    for (std::uint32_t p : pixels) best = std::max(best, static_cast<int>((p >> 8) & 0xFF));
    return best;
}

// What a window manager sends when the user closes a window.
void RequestClose(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// Waits for the child to end; its exit status, or -1 after the timeout.
int WaitForExit(pid_t pid, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// The program under test, killed when a failed check ends the test early.
struct TChild {
    pid_t Pid = -1;
    ~TChild() {
        if (Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    int WaitForExit(std::chrono::seconds timeout) {
        const int status = poloha::WaitForExit(Pid, timeout);
        Pid = -1;
        return status;
    }
};

// The rectangle's pixels once they hold a picture (not all black) that
// differs from before; empty after the timeout.
std::vector<std::uint32_t> WaitForPicture(Display* d, Window w, int x, int y, int width, int height,
                                          const std::vector<std::uint32_t>& before = {}) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<std::uint32_t> now = Grab(d, w, x, y, width, height);
        if (!now.empty() && Brightest(now) > 100 && now != before) return now;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// Starts the program in folder on the display; its settings live there too.
pid_t StartProgram(const fs::path& folder, const std::string& display, std::vector<const char*> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        args.insert(args.begin(), POLOHA_PROGRAM);
        args.push_back(nullptr);
        ::execv(POLOHA_PROGRAM, const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    return pid;
}

TEST(Desktop, PlaysAVideoAndClosesPolitely) {
    test::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start (package xvfb)";
    char tmpl[] = "/tmp/poloha-desktop-XXXXXX";
    const fs::path folder = ::mkdtemp(tmpl);
    const std::string synth = std::string(POLOHA_SYNTH) + " --out " + (folder / "eye.avi").string() + " --truth " +
                              (folder / "eye.csv").string() + " --frames 240 --width 320 --height 240 > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    // The sample methods with LF line ends: the closing writes them with CR LF.
    std::string methods = ReadFile(fs::path(POLOHA_EXAMPLES) / "Options.cfg");
    std::string lf;
    for (char c : methods)
        if (c != '\r') lf += c;
    std::ofstream(folder / "Options.cfg", std::ios::binary) << lf;
    const fs::path hive = folder / "config/poloha/registry.hive";
    fs::create_directories(hive.parent_path());
    std::ofstream(hive) << "[\\Software\\Brennhald\\Detekce polohy Velmira]\n\"ShowPreview\"=dword:1\n";

    TChild program{StartProgram(folder, xvfb.Display(), {"--video", "eye.avi", "--play"})};
    ASSERT_GT(program.Pid, 0);
    Display* d = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(CountXError);
    const Window main = WaitForWindow(d, "Detekce polohy Velmira");
    const Window preview = WaitForWindow(d, "Náhled");
    ASSERT_NE(main, 0u);
    ASSERT_NE(preview, 0u);

    // VideoWindow1 (8, 24; 201 x 153) and the preview show a picture that moves.
    const auto video1 = WaitForPicture(d, main, 8, 24, 201, 153);
    const auto preview1 = WaitForPicture(d, preview, 0, 0, 310, 240);
    EXPECT_FALSE(video1.empty()) << "no picture in VideoWindow1";
    EXPECT_FALSE(preview1.empty()) << "no picture in the preview";
    EXPECT_FALSE(WaitForPicture(d, main, 8, 24, 201, 153, video1).empty()) << "VideoWindow1 stands still";
    EXPECT_FALSE(WaitForPicture(d, preview, 0, 0, 310, 240, preview1).empty()) << "the preview stands still";

    RequestClose(d, main);
    EXPECT_EQ(program.WaitForExit(30s), 0);
    XCloseDisplay(d);

    // The closing sequence: the eight settings stored, the method file written.
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brennhald\\Detekce polohy Velmira", false));
    for (const char* name : {"SourceType", "SourceFilename", "ProcessFiltrs", "ShowPreview", "ChoosenMethod",
                             "PreviewOnTop", "ShowPropertiesWindow", "ShowHistogram"})
        EXPECT_TRUE(reg.ValueExists(name)) << name;
    EXPECT_EQ(reg.ReadString("SourceFilename"), "eye.avi");
    EXPECT_EQ(reg.ReadInteger("SourceType"), 0);
    EXPECT_EQ(reg.ReadInteger("ShowPreview"), 1);
    EXPECT_EQ(ReadFile(folder / "Options.cfg"), methods);
    fs::remove_all(folder);
}

// Started from the menu ("poloha --data-folder") for the first time, the
// program works in the user's data folder, which it fills with the sample
// methods; a sample video already there (the generator's, made at a first
// start; here a short one, to keep the test cheap) is used, not made again.
TEST(Desktop, FirstStartFromTheMenuWorksInTheDataFolder) {
    test::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start (package xvfb)";
    char tmpl[] = "/tmp/poloha-desktop-XXXXXX";
    const fs::path folder = ::mkdtemp(tmpl);
    const fs::path data = folder / "data/poloha";
    fs::create_directories(data);
    const std::string synth = std::string(POLOHA_SYNTH) + " --out " + (data / "MP2001.avi").string() + " --truth " +
                              (data / "MP2001-truth.csv").string() +
                              " --frames 240 --width 320 --height 240 > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    const std::string video = ReadFile(data / "MP2001.avi");
    const fs::path hive = folder / "config/poloha/registry.hive";
    fs::create_directories(hive.parent_path());
    std::ofstream(hive) << "[\\Software\\Brennhald\\Detekce polohy Velmira]\n\"SourceType\"=dword:0\n";

    TChild program{StartProgram(folder, xvfb.Display(), {"--data-folder", "--play"})};
    Display* d = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(d, nullptr);
    XSetErrorHandler(CountXError);
    const Window main = WaitForWindow(d, "Detekce polohy Velmira", 120s);
    ASSERT_NE(main, 0u);
    EXPECT_FALSE(WaitForPicture(d, main, 8, 24, 201, 153).empty()) << "the sample video does not play";
    RequestClose(d, main);
    EXPECT_EQ(program.WaitForExit(30s), 0);
    XCloseDisplay(d);

    EXPECT_EQ(ReadFile(data / "Options.cfg"), ReadFile(fs::path(POLOHA_EXAMPLES) / "Options.cfg"));
    EXPECT_TRUE(ReadFile(data / "MP2001.avi") == video);
    EXPECT_FALSE(fs::exists(folder / "Options.cfg"));  // the folder it was started in is not its folder
    fs::remove_all(folder);
}

// Ctrl+C in the terminal, or the session's end, closes the program as its
// close button does: the settings are stored.
TEST(Desktop, TerminationSignalClosesPolitely) {
    test::TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start (package xvfb)";
    char tmpl[] = "/tmp/poloha-desktop-XXXXXX";
    const fs::path folder = ::mkdtemp(tmpl);
    std::ofstream(folder / "Options.cfg", std::ios::binary) << "Prvni:>0(-1,)>1,;\r\n";
    TChild program{StartProgram(folder, xvfb.Display(), {})};
    Display* d = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_NE(WaitForWindow(d, "Detekce polohy Velmira"), 0u);
    XCloseDisplay(d);
    ::kill(program.Pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(30s), 0);
    TRegistry reg(folder / "config/poloha/registry.hive");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brennhald\\Detekce polohy Velmira", false));
    EXPECT_EQ(reg.ReadString("SourceFilename"), "MP2001.avi");
    fs::remove_all(folder);
}

// A recording that ends in kill -9 keeps every row written before: each
// line but perhaps the last is a whole row, in frame order.
TEST(Desktop, RecordingSurvivesKill9UpToTheLastFullRow) {
    char tmpl[] = "/tmp/poloha-desktop-XXXXXX";
    const fs::path folder = ::mkdtemp(tmpl);
    const std::string synth = std::string(POLOHA_SYNTH) + " --out " + (folder / "eye.avi").string() + " --truth " +
                              (folder / "eye.csv").string() + " --frames 300 --width 160 --height 120 > /dev/null";
    ASSERT_EQ(std::system(synth.c_str()), 0);
    fs::copy_file(fs::path(POLOHA_EXAMPLES) / "Options.cfg", folder / "Options.cfg");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::execl(POLOHA_PROGRAM, POLOHA_PROGRAM, "--video", "eye.avi", "--play", "--record", "track.csv", nullptr);
        ::_exit(127);
    }
    TChild program{pid};
    ASSERT_GT(pid, 0);
    const auto lines = [&] {
        std::vector<std::string> out;
        std::stringstream text(ReadFile(folder / "track.csv"));
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (lines().size() < 40 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(program.WaitForExit(10s), 128);
    const std::string text = ReadFile(folder / "track.csv");
    std::vector<std::string> rows = lines();
    ASSERT_GE(rows.size(), 40u) << text.substr(0, 2000);
    if (text.back() != '\n') rows.pop_back();  // a row cut short by the kill
    const auto columns = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    const auto header = columns(rows[0]);
    EXPECT_EQ(rows[0].rfind("frame,eye_x,eye_y,screen_x,screen_y,found,stream_time,wall_time,delay_ms,", 0), 0u);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(columns(rows[r]), header) << "row " << r << ": " << rows[r];
        EXPECT_EQ(rows[r].substr(0, rows[r].find(',')), std::to_string(r - 1));
    }
    fs::remove_all(folder);
}

TEST(Desktop, UnknownOptionIsRefusedWithTheUsage) {
    char tmpl[] = "/tmp/poloha-desktop-XXXXXX";
    const fs::path folder = ::mkdtemp(tmpl);
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + POLOHA_PROGRAM + " --bogus 2> " +
                                (folder / "err.txt").string();
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = ReadFile(folder / "err.txt");
    EXPECT_NE(err.find("--bogus"), std::string::npos);
    EXPECT_NE(err.find("poloha [--data-folder] [--video SOUBOR] [--play]"), std::string::npos);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace poloha
