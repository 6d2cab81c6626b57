// The real cursor layer on a real X server: a private Xvfb started for the
// test, so that the pointer the steps move is the display's own pointer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/Core.h"
#include "platform/X11Cursor.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

// Xvfb on the first free display number, 1280 x 1024.
class TXvfb {
public:
    TXvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[16] = {};
        ssize_t n = 0, got = 0;
        while (got < static_cast<ssize_t>(sizeof buf) - 1 && (n = ::read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) {
            got += n;
            if (buf[got - 1] == '\n') break;
        }
        ::close(fds[0]);
        if (got > 0) display_ = ":" + std::string(buf, static_cast<std::size_t>(got - (buf[got - 1] == '\n')));
    }
    ~TXvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(X11Cursor, MovesAndReadsTheDisplaysPointer) {
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start (package xvfb)";
    auto cursor = TX11Cursor::Open(xvfb.Display());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->ScreenSize(), (TPoint{1280, 1024}));
    cursor->SetCursorPos({100, 200});
    EXPECT_EQ(cursor->GetCursorPos(), (TPoint{100, 200}));
    cursor->SetCursorPos({5000, -20});  // the server keeps the pointer on the screen
    EXPECT_EQ(cursor->GetCursorPos(), (TPoint{1279, 0}));

    // The pointer step moves the display's pointer: N = 1, identity mapping, so
    // "Použít zjištěný bod" puts it at (X, screen height - Y).
    TCore engine;
    engine.Mouse.SetCursor(cursor.get());
    engine.Mouse.SpinEdit1Change(1);
    engine.Mouse.CheckBox5Click(true);
    engine.StepDefs[siRozdilSouradnic]->Body = [](TDetekce& ctx) {  // a locator that finds (300, 24)
        auto& p = OutputPin<TPointType>(ctx, 0);
        p.X = 300;
        p.Y = 24;
    };
    test::UseMethod(engine, {test::MakeStep(engine.StepDefs, siRozdilSouradnic, {2, 3}, {1}),
                             test::MakeStep(engine.StepDefs, siPouzitZjistenyBod, {1}, {})});
    engine.SampleGrabber1Buffer(0, nullptr, 0);
    EXPECT_TRUE(engine.Messages.Entries().empty());
    EXPECT_EQ(cursor->GetCursorPos(), (TPoint{300, 1000}));
    engine.Mouse.SetCursor(nullptr);
}

TEST(X11Cursor, NoDisplayGivesNoCursor) {
    EXPECT_EQ(TX11Cursor::Open(":4097"), nullptr);
}

}  // namespace
}  // namespace poloha
