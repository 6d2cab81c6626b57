/*
 * Keeps the rows, a mark for each row and the selection behind one mutex. Methods that modify them
 * end in ChangedLocked, which either raises the version at once or, inside an update bracket,
 * leaves a flag for the closing EndUpdate. Readers get copies, so nothing they hold changes under
 * them once the lock is released.
 */
#include "engine/ListModel.h"

namespace poloha {

TListModel::TListModel(std::vector<std::string> columns) : columns_(std::move(columns)) {}

void TListModel::BeginUpdate() {
    std::lock_guard lock(mutex_);
    ++updateDepth_;
}

void TListModel::EndUpdate() {
    std::lock_guard lock(mutex_);
    // Brackets nest: after two BeginUpdate calls and three added rows, only the second EndUpdate
    // raises the version, by one. An empty bracket raises nothing, and a surplus EndUpdate is
    // ignored.
    if (updateDepth_ > 0 && --updateDepth_ == 0 && changedInBracket_) {
        changedInBracket_ = false;
        version_.fetch_add(1);
    }
}

// The caller must already hold mutex_; it is not recursive, so locking it here would deadlock.
void TListModel::ChangedLocked() {
    if (updateDepth_ > 0)
        changedInBracket_ = true;
    else
        version_.fetch_add(1);
}

void TListModel::Clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    marks_.clear();
    selected_.store(-1);
    ChangedLocked();
}

int TListModel::AddRow(std::vector<std::string> cells) {
    std::lock_guard lock(mutex_);
    // A short row is padded with empty cells and a long one loses its surplus, so each row matches
    // the columns.
    cells.resize(columns_.size());
    rows_.push_back(std::move(cells));
    marks_.push_back(MarkNone);
    ChangedLocked();
    return static_cast<int>(rows_.size()) - 1;
}

int TListModel::RowCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

std::string TListModel::Cell(int row, int col) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()) || col < 0 || col >= static_cast<int>(rows_[row].size()))
        return {};
    return rows_[row][col];
}

bool TListModel::SetCell(int row, int col, std::string_view text) {
    // EditCell takes the lock, so none is taken here.
    return EditCell(row, col, [&](std::string& cell) { cell.assign(text); });
}

void TListModel::SetMark(int row, std::uint8_t mark) {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(marks_.size()) || marks_[static_cast<std::size_t>(row)] == mark) return;
    marks_[static_cast<std::size_t>(row)] = mark;
    ChangedLocked();
}

std::uint8_t TListModel::Mark(int row) const {
    std::lock_guard lock(mutex_);
    return row >= 0 && row < static_cast<int>(marks_.size()) ? marks_[static_cast<std::size_t>(row)] : std::uint8_t{MarkNone};
}

std::vector<std::uint8_t> TListModel::Marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
}

void TListModel::SetSelected(int row) {
    std::lock_guard lock(mutex_);
    // A row that does not exist clears the selection.
    if (row < -1 || row >= static_cast<int>(rows_.size())) row = -1;
    if (selected_.exchange(row) != row) ChangedLocked();
}

std::vector<std::vector<std::string>> TListModel::Snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

}  // namespace poloha
