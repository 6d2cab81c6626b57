// The real cursor layer on a real X server: a private Xvfb started for the
// test, so that the pointer the steps move is the display's own pointer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/Core.h"
#include "platform/X11Cursor.h"
#include "support/TestEngine.h"
#include "support/Xvfb.h"

namespace poloha {
namespace {

using test::TXvfb;

TEST(X11Cursor, MovesAndReadsTheDisplaysPointer) {
    test::TXvfb xvfb;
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
