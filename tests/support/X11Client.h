// A client of the test's own on the X display ($DISPLAY): where the pointer is
// and a window of another program that takes the keyboard focus. Kept apart
// from the toolkit's headers, which Xlib's macros would break.
#pragma once

#include "engine/Values.h"

namespace poloha::test {

// The pointer's position on the root window.
TPoint XPointerPosition();

// A plain top-level window, mapped and given the keyboard focus.
class TOtherWindow {
public:
    TOtherWindow();
    ~TOtherWindow();
    TOtherWindow(const TOtherWindow&) = delete;
    TOtherWindow& operator=(const TOtherWindow&) = delete;
    bool Ok() const { return display_ != nullptr; }
    // Whether it holds the keyboard focus now.
    bool HasFocus() const;

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace poloha::test
