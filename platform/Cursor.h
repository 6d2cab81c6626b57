// The system mouse cursor and the screen it moves on, in screen pixels.
//
// The real one is TX11Cursor (platform/X11Cursor.h) on the user's X display.
// The core uses a virtual cursor when no desktop is attached, and the tests a
// recording one.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/Values.h"

namespace poloha {

class ICursor {
public:
    virtual ~ICursor() = default;
    // The cursor's position. UI thread.
    virtual TPoint GetCursorPos() = 0;
    // Moves the cursor. Called by the pointer steps from the frame run's
    // thread once per frame: must not wait for the UI thread.
    virtual void SetCursorPos(TPoint p) = 0;
    // Width (X) and height (Y) of the screen. Any thread, without waiting for
    // the UI thread.
    virtual TPoint ScreenSize() = 0;
};

// A cursor that only remembers where it was put, on a screen of fixed size.
class TVirtualCursor : public ICursor {
public:
    explicit TVirtualCursor(TPoint screen = {1024, 768}) : screen_(screen) {}
    TPoint GetCursorPos() override;
    void SetCursorPos(TPoint p) override;
    TPoint ScreenSize() override;

    // What the user does: moves the cursor by hand, changes the screen.
    void MoveTo(TPoint p);
    void SetScreenSize(TPoint screen);

protected:
    std::mutex mutex_;
    TPoint position_;
    TPoint screen_;
};

// A virtual cursor that also keeps every position the program set, in order.
class TRecordingCursor : public TVirtualCursor {
public:
    using TVirtualCursor::TVirtualCursor;
    void SetCursorPos(TPoint p) override;

    std::vector<TPoint> Moves();
    TPoint LastMove();  // ERangeError when the program never set the cursor
    std::size_t MoveCount();
    void ForgetMoves();

private:
    std::vector<TPoint> moves_;
};

}  // namespace poloha
