/*
 * Shows an engine list model in a Qt tree view. The adapter answers Qt's row and cell queries from
 * its own copies of the rows and marks; its Refresh replaces them when the model's version has
 * moved, and signals a reset or only the rows that differ. The view's Refresh runs that first and
 * then matches its selection to the model's. A user's selection goes the other way, through
 * OnSelect, and a flag keeps the two directions apart.
 */
#include "ui/ListViews.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>

namespace poloha::ui {

TListModelAdapter::TListModelAdapter(TListModel& model, QObject* parent) : QAbstractTableModel(parent), model_(model) {}

// The table is flat: a valid parent is a row and reports no children, so the tree has nothing to
// expand.
int TListModelAdapter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TListModelAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(model_.Columns().size());
}

QVariant TListModelAdapter::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const auto col = static_cast<std::size_t>(index.column());
    if (row >= rows_.size() || col >= rows_[row].size()) return {};
    // Rows and marks come from separate calls and may differ in length; a row past the end of the
    // marks counts as unmarked.
    const std::uint8_t mark = row < marks_.size() ? marks_[row] : std::uint8_t{TListModel::MarkNone};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(rows_[row][col]);
    case Qt::ForegroundRole:
        // A step that failed on the current frame, and those it kept from running.
        if (mark == TListModel::MarkFailed) return QBrush(QColor(0xC0, 0x00, 0x00));
        if (mark == TListModel::MarkNotRun) return QBrush(QColor(0x90, 0x90, 0x90));
        return {};
    case Qt::FontRole:
        if (mark == TListModel::MarkFailed) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ToolTipRole:
        if (mark == TListModel::MarkFailed) return QString::fromUtf8("Krok na tomto snímku selhal.");
        if (mark == TListModel::MarkNotRun)
            return QString::fromUtf8("Krok na tomto snímku neproběhl: některý krok před ním selhal.");
        return {};
    default:
        return {};
    }
}

QVariant TListModelAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    const auto& columns = model_.Columns();
    if (section < 0 || section >= static_cast<int>(columns.size())) return {};
    return QString::fromStdString(columns[static_cast<std::size_t>(section)]);
}

bool TListModelAdapter::Refresh() {
    // The version is read before the copies are made. A change landing in between leaves an older
    // number in version_, so the next Refresh takes the rows again; read last, the number could
    // hide that change.
    const std::uint64_t version = model_.Version();
    if (version == version_) return false;
    version_ = version;
    auto rows = model_.Snapshot();
    auto marks = model_.Marks();
    // Going from 3 rows to 4 resets the view; 3 rows with new texts go on below and keep its
    // selection and scroll position.
    if (rows.size() != rows_.size()) {
        beginResetModel();
        rows_ = std::move(rows);
        marks_ = std::move(marks);
        endResetModel();
        return true;
    }
    for (std::size_t r = 0; r < rows.size() && r < marks.size(); ++r) {
        if (r < marks_.size() && marks_[r] == marks[r]) continue;
        if (r >= marks_.size()) marks_.resize(r + 1, TListModel::MarkNone);
        marks_[r] = marks[r];
        // No role list here: a mark alters colour, font and tooltip together.
        emit dataChanged(index(static_cast<int>(r), 0), index(static_cast<int>(r), columnCount() - 1));
    }
    // Same rows: only the cells that changed (the step times) are repainted.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Counting to the longer row catches a changed length: 2 old cells against 3 new ones
        // differ at c = 2, where was is null.
        const std::size_t cols = std::max(rows[r].size(), rows_[r].size());
        for (std::size_t c = 0; c < cols; ++c) {
            const std::string* now = c < rows[r].size() ? &rows[r][c] : nullptr;
            const std::string* was = c < rows_[r].size() ? &rows_[r][c] : nullptr;
            if (now && was && *now == *was) continue;
            // The whole row is copied before the signal, so data() already gives the new texts.
            // The loop must then stop, as was and cols describe the replaced row.
            rows_[r] = rows[r];
            const QModelIndex first = index(static_cast<int>(r), 0);
            const QModelIndex last = index(static_cast<int>(r), columnCount() - 1);
            emit dataChanged(first, last, {Qt::DisplayRole});
            break;
        }
    }
    return true;
}

TReportView::TReportView(TListModel& model, QWidget* parent)
    : QTreeView(parent), adapter_(new TListModelAdapter(model, this)) {
    setModel(adapter_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    header()->setMinimumSectionSize(16);
    header()->setSectionsMovable(false);
    // This has to follow setModel, which creates the selection model connected here.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        const int row = SelectedRow();
        if (OnSelect) OnSelect(row);
    });
}

void TReportView::SetColumnWidths(std::initializer_list<int> widths) {
    int i = 0;
    for (int w : widths) setColumnWidth(i++, w);
    // A column without a width of its own takes the rest of the list's width.
    for (; i < adapter_->columnCount(); ++i) setColumnWidth(i, header()->minimumSectionSize());
}

int TReportView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// syncing_ stays false, so a changed selection reaches OnSelect; choosing the row already selected
// changes nothing and does not call it.
void TReportView::SelectRow(int row) {
    if (row < 0 || row >= adapter_->rowCount())
        selectionModel()->clearSelection();
    else
        selectionModel()->select(adapter_->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TReportView::ShowSelection(int row) {
    // Without this return, each refresh would scroll back to the selected row.
    if (row == SelectedRow()) return;
    // selectionChanged arrives inside the calls below, so the flag must cover them all.
    syncing_ = true;
    if (row < 0 || row >= adapter_->rowCount()) {
        selectionModel()->clearSelection();
    } else {
        const QModelIndex index = adapter_->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(index);
    }
    syncing_ = false;
}

void TReportView::Refresh() {
    // Rows come first: ShowSelection checks against the new row count and restores the selection
    // that a reset dropped.
    adapter_->Refresh();
    ShowSelection(adapter_->Model().Selected());
}

}  // namespace poloha::ui
