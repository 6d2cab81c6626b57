/*
 * Reads, moves and measures the mouse pointer of one X11 display. Open makes the connection and
 * hands it to the new object, which closes it when destroyed; in between, the three calls take the
 * same mutex, so their use of that connection never overlaps.
 */
#include "platform/X11Cursor.h"

#include <X11/Xlib.h>

namespace poloha {

namespace {
Display* Dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

std::unique_ptr<TX11Cursor> TX11Cursor::Open(const std::string& displayName) {
    Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (d == nullptr) return nullptr;
    return std::unique_ptr<TX11Cursor>(new TX11Cursor(d));
}

TX11Cursor::TX11Cursor(void* display) : display_(display) {}

TX11Cursor::~TX11Cursor() { XCloseDisplay(Dpy(display_)); }

TPoint TX11Cursor::GetCursorPos() {
    std::lock_guard lock(mutex_);
    Display* d = Dpy(display_);
    Window root = DefaultRootWindow(d), rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(d, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    return TPoint{rootX, rootY};
}

void TX11Cursor::SetCursorPos(TPoint p) {
    std::lock_guard lock(mutex_);
    Display* d = Dpy(display_);
    // With None as the source window the move doesn't depend on where the pointer was, and p
    // counts from the root window's top left corner.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, p.X, p.Y);
    // Sent now, without waiting for a reply: the frame run must not stall on the X server.
    XFlush(d);
}

TPoint TX11Cursor::ScreenSize() {
    std::lock_guard lock(mutex_);
    Display* d = Dpy(display_);
    const int screen = DefaultScreen(d);
    return TPoint{DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

}  // namespace poloha
