/*
 * Holds the posted texts in order of arrival and hands them out one at a time. Post merges repeats
 * into the existing entry; TakeNext marks the first unshown entry and sets boxOpen_, which blocks
 * further texts until BoxClosed. Entries stay after being shown, since they are what later repeats
 * are matched against.
 */
#include "engine/Messages.h"

namespace poloha {

void TMessageQueue::SetNotify(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

bool TMessageQueue::Post(std::string_view text) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.Text == text) {
                ++e.Count;
                return false;
            }
        }
        if (entries_.size() >= MaxEntries) return false;  // a flood of distinct texts is not shown
        entries_.push_back(Entry{std::string(text), 1, false});
        // Copied under the lock but called after it is released, so the callback may itself use
        // the queue without deadlocking.
        notify = notify_;
    }
    if (notify) notify();
    return true;
}

std::optional<std::string> TMessageQueue::TakeNext() {
    std::lock_guard lock(mutex_);
    if (boxOpen_) return std::nullopt;
    for (Entry& e : entries_) {
        if (!e.Shown) {
            e.Shown = true;
            boxOpen_ = true;
            return e.Text;
        }
    }
    return std::nullopt;
}

void TMessageQueue::BoxClosed() {
    std::lock_guard lock(mutex_);
    // No notification is sent here, so texts that waited behind the box come out only when
    // TakeNext is called again.
    boxOpen_ = false;
}

std::uint64_t TMessageQueue::CountOf(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
        if (e.Text == text) return e.Count;
    return 0;
}

std::vector<TMessageQueue::Entry> TMessageQueue::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void TMessageQueue::Reset() {
    std::lock_guard lock(mutex_);
    // A box that is open stays open; its text may be posted and shown again later.
    entries_.clear();
}

}  // namespace poloha
