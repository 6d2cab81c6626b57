// Rows of text cells with a selection: the method list and the step list that
// the main window shows. The frame run writes cells from the streaming thread,
// so every access takes the model's lock; the UI notices changes through
// Version() (a counter bumped once per change or per update bracket).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace poloha {

class TListModel {
public:
    explicit TListModel(std::vector<std::string> columns);

    const std::vector<std::string>& Columns() const { return columns_; }

    // Changes inside a bracket count as one change for Version().
    void BeginUpdate();
    void EndUpdate();

    void Clear();
    int AddRow(std::vector<std::string> cells);
    int RowCount() const;

    // An empty text for a cell outside the rows or columns.
    std::string Cell(int row, int col) const;
    // False, and nothing changed, for a cell outside the rows or columns.
    bool SetCell(int row, int col, std::string_view text);

    // Runs f(std::string& cell) under the lock; false when the cell does not exist.
    template <class F>
    bool EditCell(int row, int col, F&& f) {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(rows_.size()) || col < 0 ||
            col >= static_cast<int>(rows_[row].size()))
            return false;
        f(rows_[row][col]);
        ChangedLocked();
        return true;
    }

    // A row's mark: what happened to its step in the last frame run.
    enum : std::uint8_t { MarkNone = 0, MarkFailed = 1, MarkNotRun = 2 };
    // Sets a row's mark; a change counts for Version(), the same mark does not.
    void SetMark(int row, std::uint8_t mark);
    std::uint8_t Mark(int row) const;
    std::vector<std::uint8_t> Marks() const;

    // -1 when no row is selected.
    int Selected() const { return selected_.load(); }
    void SetSelected(int row);

    std::vector<std::vector<std::string>> Snapshot() const;
    std::uint64_t Version() const { return version_.load(); }

private:
    void ChangedLocked();

    std::vector<std::string> columns_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::uint8_t> marks_;  // one per row
    int updateDepth_ = 0;
    bool changedInBracket_ = false;
    std::atomic<int> selected_{-1};
    std::atomic<std::uint64_t> version_{0};
};

}  // namespace poloha
