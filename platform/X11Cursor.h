// The real mouse cursor of an X11 display, through its own Xlib connection,
// so that the pointer steps can move it from the frame run's thread without
// waiting for the UI thread.
//
// Under Wayland only XWayland's X11 display is reachable: the compositor lets
// no application move the pointer outside the application's own windows, so
// moves are ignored there (GetCursorPos still answers within X windows).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Cursor.h"

namespace poloha {

class TX11Cursor : public ICursor {
public:
    // The display named by displayName, or $DISPLAY when it is empty; null
    // when no X display can be opened (no desktop, or a Wayland session
    // without XWayland).
    static std::unique_ptr<TX11Cursor> Open(const std::string& displayName = {});
    ~TX11Cursor() override;

    TPoint GetCursorPos() override;
    void SetCursorPos(TPoint p) override;
    TPoint ScreenSize() override;

private:
    explicit TX11Cursor(void* display);

    std::mutex mutex_;  // one Xlib connection, used from several threads
    void* display_;     // Display*, kept opaque so that users need no Xlib headers
};

}  // namespace poloha
