// A key that stops mouse control from anywhere on the X11 desktop: a passive
// grab of the key on the root window, through a connection of its own, so
// that the key reaches the program while another window has the focus (and
// while the program's own UI thread is busy). A thread of its own waits for
// the presses.
//
// The key is Pause, with any modifiers: a single key that nothing else on a
// desktop claims, so a user with limited hand movement presses it without
// chords and no other program loses it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace poloha {

class TX11StopKey {
public:
    static constexpr const char* KeyName = "Pause";

    // Grabs the key on the display named by displayName ($DISPLAY when
    // empty). onPress is called on the key's thread at every press and must
    // return at once. Null, with the reason (Czech) in problem, when there is
    // no X display, the keyboard has no such key, or another client holds it.
    static std::unique_ptr<TX11StopKey> Open(std::function<void()> onPress, std::string& problem,
                                             const std::string& displayName = {});
    // Releases the key and ends the thread.
    ~TX11StopKey();
    TX11StopKey(const TX11StopKey&) = delete;
    TX11StopKey& operator=(const TX11StopKey&) = delete;

    // Presses seen so far.
    int Presses() const { return presses_.load(); }

private:
    TX11StopKey(void* connection, std::function<void()> onPress);
    void Run();

    void* connection_;  // xcb_connection_t*, opaque so that users need no XCB headers
    std::function<void()> onPress_;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait
    std::atomic<int> presses_{0};
    std::thread thread_;
};

}  // namespace poloha
