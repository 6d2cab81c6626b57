// Report-style list views over the engine's list models (the method list and
// the step list). The frame run changes the models from the streaming thread;
// the view picks the changes up when Refresh() is called on the UI thread,
// at most once per refresh tick, however many frames went by.
#pragma once

#include <QAbstractTableModel>
#include <QTreeView>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ListModel.h"

namespace poloha::ui {

class TListModelAdapter : public QAbstractTableModel {
public:
    TListModelAdapter(TListModel& model, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Takes over what changed in the engine's model since the last call;
    // true when anything did.
    bool Refresh();
    TListModel& Model() { return model_; }

private:
    TListModel& model_;
    std::uint64_t version_ = ~std::uint64_t{0};
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::uint8_t> marks_;  // the rows' marks (failed, not run)
};

// Read-only, whole-row, single selection, one row per model row.
class TReportView : public QTreeView {
public:
    TReportView(TListModel& model, QWidget* parent);

    void SetColumnWidths(std::initializer_list<int> widths);
    // Called with the row the user selected (-1 for none); not called for
    // selections made by Refresh().
    std::function<void(int row)> OnSelect;
    // Takes over the model's rows and its selection.
    void Refresh();
    TListModelAdapter& Adapter() { return *adapter_; }
    // The row the view shows as selected (-1 for none).
    int SelectedRow() const;
    // Selects a row as the user does, running OnSelect.
    void SelectRow(int row);

private:
    void ShowSelection(int row);

    TListModelAdapter* adapter_;
    bool syncing_ = false;
};

}  // namespace poloha::ui
