/*
 * Talks to the X server over connections of its own: a brief one for each pointer query, and one
 * that a window object holds from constructor to destructor.
 */
#include "support/X11Client.h"

#include <X11/Xlib.h>

namespace poloha::test {

TPoint XPointerPosition() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return {-1, -1};
    Window root = DefaultRootWindow(d), r, c;
    int x = -1, y = -1, wx, wy;
    unsigned int mask;
    XQueryPointer(d, root, &r, &c, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(d);
    return {x, y};
}

TOtherWindow::TOtherWindow() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    display_ = d;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 500, 200, 100, 0, 0, 0xffffff);
    XMapRaised(d, window_);
    XSync(d, False);
    // Mapping comes first because the server answers BadMatch when the window to focus is not
    // viewable.
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    // Xlib buffers requests; this sends the focus change and waits until the server has processed
    // it.
    XSync(d, False);
}

TOtherWindow::~TOtherWindow() {
    if (display_ == nullptr) return;
    Display* d = static_cast<Display*>(display_);
    XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

bool TOtherWindow::HasFocus() const {
    if (display_ == nullptr) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(static_cast<Display*>(display_), &focus, &revert);
    return focus == window_;
}

}  // namespace poloha::test
