/*
 * Grabs the Pause key on an X11 screen's root window and reports its presses from a thread. Open
 * connects, looks up the key codes, grabs them all and only then creates the object and starts
 * Run, which sleeps until the X socket or the wake pipe has something to read. The destructor
 * writes to that pipe, joins the thread and then frees what Run was using.
 */
#include "platform/X11StopKey.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace poloha {

namespace {

constexpr xcb_keysym_t kPauseKeysym = 0xff13;  // XK_Pause

xcb_connection_t* Conn(void* c) { return static_cast<xcb_connection_t*>(c); }

xcb_window_t RootOf(xcb_connection_t* c, int screenNumber) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A number past the end of the screen list leaves rem at 0, which gives XCB_WINDOW_NONE
    // instead of a read beyond the list.
    for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
    return it.rem > 0 ? it.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// Every key code that carries the key's symbol in the server's keyboard map.
std::vector<xcb_keycode_t> KeyCodesOf(xcb_connection_t* c, xcb_keysym_t sym) {
    std::vector<xcb_keycode_t> codes;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (map == nullptr) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int per = map->keysyms_per_keycode;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < per; ++i)
            if (syms[k * per + i] == sym) {
                // Row k holds the symbols of key code first + k: with first 8, a hit in row 2
                // gives code 10. Leaving the row after a hit lists each code once.
                codes.push_back(static_cast<xcb_keycode_t>(first + k));
                break;
            }
    std::free(map);
    return codes;
}

}  // namespace

std::unique_ptr<TX11StopKey> TX11StopKey::Open(std::function<void()> onPress, std::string& problem,
                                               const std::string& displayName) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that too has to be freed.
        xcb_disconnect(c);
        problem = "není spojení s displejem X11";
        return nullptr;
    }
    const xcb_window_t root = RootOf(c, screen);
    const std::vector<xcb_keycode_t> codes = KeyCodesOf(c, kPauseKeysym);
    if (root == XCB_WINDOW_NONE || codes.empty()) {
        xcb_disconnect(c);
        problem = "klávesnice nemá klávesu Pause";
        return nullptr;
    }
    for (xcb_keycode_t code : codes) {
        // With any modifiers: Num Lock or Caps Lock must not turn the key off.
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        // One refused code fails the whole Open; disconnecting also gives up the codes grabbed
        // earlier in the loop.
        if (error != nullptr) {
            std::free(error);
            xcb_disconnect(c);
            problem = "klávesu Pause už zabral jiný program";
            return nullptr;
        }
    }
    xcb_flush(c);
    // The object owns the connection from here, so a failed pipe needs no xcb_disconnect: the
    // destructor does it, with no thread to join.
    auto key = std::unique_ptr<TX11StopKey>(new TX11StopKey(c, std::move(onPress)));
    if (::pipe2(key->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        problem = "nelze založit vlákno klávesy";
        return nullptr;
    }
    key->thread_ = std::thread([k = key.get()] { k->Run(); });
    return key;
}

TX11StopKey::TX11StopKey(void* connection, std::function<void()> onPress)
    : connection_(connection), onPress_(std::move(onPress)) {}

TX11StopKey::~TX11StopKey() {
    // Run uses the pipe and the connection until it returns, so the join must come before both are
    // closed.
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    // Closing the connection releases its grabs.
    xcb_disconnect(Conn(connection_));
}

void TX11StopKey::Run() {
    xcb_connection_t* c = Conn(connection_);
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        // Events already read from the socket come first.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit only marks an event sent by another client, so it is masked off before
            // the type is compared.
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS) {
                presses_.fetch_add(1);
                if (onPress_) onPress_();
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) return;  // the X server has gone
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
    }
}

}  // namespace poloha
