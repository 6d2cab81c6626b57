// Messages from the engine to the user (an undefined pin, a failing step).
// The frame run posts them from any thread without waiting; the UI shows at
// most one box at a time. A text already posted is counted, not shown again,
// until the queue is reset (on every method switch).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace poloha {

class TMessageQueue {
public:
    struct Entry {
        std::string Text;
        std::uint64_t Count = 0;  // how often it was posted
        bool Shown = false;
    };

    // Called (outside the lock) when a new text arrives; must not block.
    void SetNotify(std::function<void()> notify);

    // Any thread. True when the text is new and will be shown.
    bool Post(std::string_view text);

    // UI thread: the next text to show, or nothing while a box is open.
    std::optional<std::string> TakeNext();
    // UI thread: the box shown last was closed.
    void BoxClosed();

    std::uint64_t CountOf(std::string_view text) const;
    std::vector<Entry> Entries() const;
    // Forgets every text, so that the same fault is reported again.
    void Reset();

    static constexpr std::size_t MaxEntries = 64;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool boxOpen_ = false;
    std::function<void()> notify_;
};

}  // namespace poloha
