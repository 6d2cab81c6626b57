/*
 * Keeps a cursor position, a screen size and, in the recording cursor, a list of moves in memory,
 * each access under one mutex so that several threads can share the object.
 */
#include "platform/Cursor.h"

#include "engine/Errors.h"

namespace poloha {

TPoint TVirtualCursor::GetCursorPos() {
    std::lock_guard lock(mutex_);
    return position_;
}

void TVirtualCursor::SetCursorPos(TPoint p) {
    std::lock_guard lock(mutex_);
    position_ = p;
}

TPoint TVirtualCursor::ScreenSize() {
    std::lock_guard lock(mutex_);
    return screen_;
}

void TVirtualCursor::MoveTo(TPoint p) {
    std::lock_guard lock(mutex_);
    // Written directly, not through SetCursorPos, so a move by the user stays out of the recording
    // cursor's list.
    position_ = p;
}

void TVirtualCursor::SetScreenSize(TPoint screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
}

void TRecordingCursor::SetCursorPos(TPoint p) {
    std::lock_guard lock(mutex_);
    position_ = p;
    moves_.push_back(p);
}

std::vector<TPoint> TRecordingCursor::Moves() {
    std::lock_guard lock(mutex_);
    return moves_;
}

TPoint TRecordingCursor::LastMove() {
    std::lock_guard lock(mutex_);
    // back() on an empty vector is undefined, hence the check.
    if (moves_.empty()) throw ERangeError("The cursor was never set");
    return moves_.back();
}

std::size_t TRecordingCursor::MoveCount() {
    std::lock_guard lock(mutex_);
    return moves_.size();
}

void TRecordingCursor::ForgetMoves() {
    std::lock_guard lock(mutex_);
    moves_.clear();
}

}  // namespace poloha
