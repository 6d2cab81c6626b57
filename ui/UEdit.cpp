/*
 * Builds the method editor dialog and applies the user's edits straight to core_.Methods.
 * Selecting a method refills the step list, selecting a step refills the two pin lists, and
 * selecting a catalogue entry refills the property names. A list row and its model element are
 * tied together by index alone, so lists are filled in vector order. Menu items, in-place edits
 * and "Ok" go through Operate, change the model inside a TMethodChange scope and then redraw from
 * the model. Three members are shared by these steps: filling_ mutes the list handlers, running_
 * follows the running method's index, and changed_ marks edits the main window's list has not
 * seen.
 */
#include "ui/UEdit.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

#include "app/Core.h"
#include "engine/MethodFile.h"
#include "engine/TextForms.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Saving.h"

namespace poloha::ui {

namespace {

// A report-style list: details, one whole row selected at a time.
QTreeWidget* MakeList(QWidget* parent, const QStringList& columns, std::initializer_list<int> widths, bool editable) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setIndentation(0);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // In place, as a list view edits a row's text: F2, or a click on the selected row.
    list->setEditTriggers(editable ? QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                                   : QAbstractItemView::NoEditTriggers);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    list->header()->setMinimumSectionSize(16);
    // After the loop i is the number of widths given. The step list passes 2 widths for 3 columns,
    // so section 2 stretches; a pin list passes none for its one column, so section 0 does. With
    // as many widths as columns i equals the column count and nothing stretches.
    int i = 0;
    for (int w : widths) list->setColumnWidth(i++, w);
    // A column without a given width takes the rest of the list, however narrow.
    if (i < columns.size()) list->header()->setSectionResizeMode(i, QHeaderView::Stretch);
    return list;
}

// Ties one action to both the menu and the list. The menu entry gives the mouse a way in; adding
// the action to the list as well makes its key work there while the menu is closed. Insert and
// Delete are used for both the method list and the step list, and the widget context keeps the two
// pairs apart.
QAction* MakeAction(QWidget* owner, QMenu* menu, const char* text, Qt::Key key) {
    auto* action = new QAction(Text(text), owner);
    action->setShortcut(QKeySequence(key));
    // Only while the list itself has the focus: in an open in-place editor
    // the keys edit the text.
    action->setShortcutContext(Qt::WidgetShortcut);
    menu->addAction(action);
    owner->addAction(action);
    return action;
}

// "Vstupy" / "Výstupy" of a step row: every number followed by one blank.
std::string PinsText(const TPinArray& pins) {
    // Pins 3 and 12 give "3 12 " with the closing blank; an array without pins gives an empty
    // text.
    std::string text;
    for (std::int32_t pin : pins.Pins) {
        text += IntToStr(pin);
        text += ' ';
    }
    return text;
}

}  // namespace

TEdit::TEdit(TCore& core) : QDialog(nullptr), core_(core) {
    setWindowTitle(Text("Editace metod"));
    resize(ClientWidth, ClientHeight);
    setMinimumSize(ClientWidth, ClientHeight);

    // The lists and Button1 get no position here: resizeEvent places them, and moves Label5 and
    // Label6 along with the pin lists.
    Label1 = MakeLabel(this, "Metody:", 8, 0);
    ListView1 = MakeList(this, {Text("Název")}, {130}, true);
    Label2 = MakeLabel(this, "Kroky:", 168, 0);
    ListView2 = MakeList(this, {Text("Vstupy"), Text("Název"), Text("Výstupy")}, {45, 130}, false);
    Label3 = MakeLabel(this, "Seznam možných kroků:", 424, 0);
    ListView3 = MakeList(this, {Text("Název")}, {130}, false);
    Label4 = MakeLabel(this, "Vlastnosti:", 584, 0);
    ListView4 = MakeList(this, {Text("Název")}, {100}, false);
    Label5 = MakeLabel(this, "Vstupy:", 584, 216);
    ListView5 = MakeList(this, {QString()}, {}, true);
    ListView5->setHeaderHidden(true);
    Label6 = MakeLabel(this, "Výstupy:", 648, 216);
    ListView6 = MakeList(this, {QString()}, {}, true);
    ListView6->setHeaderHidden(true);
    Button1 = new QPushButton(Text("Ok"), this);

    PopupMenu1 = new QMenu(this);
    Pidatmetodu1 = MakeAction(ListView1, PopupMenu1, "Přidat metodu", Qt::Key_Insert);
    Smazatmetodu1 = MakeAction(ListView1, PopupMenu1, "Smazat metodu", Qt::Key_Delete);
    PopupMenu2 = new QMenu(this);
    Pidatkrok1 = MakeAction(ListView2, PopupMenu2, "Přidat krok", Qt::Key_Insert);
    Odebratkrok1 = MakeAction(ListView2, PopupMenu2, "Odebrat krok", Qt::Key_Delete);
    // The signal's point is in viewport coordinates for a scroll area, so the viewport maps it to
    // the screen; mapping from the list itself would put the menu off by the header's height.
    for (auto [list, menu] : {std::pair{ListView1, PopupMenu1}, std::pair{ListView2, PopupMenu2}}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this,
                [list, menu](const QPoint& at) { menu->popup(list->viewport()->mapToGlobal(at)); });
    }
    // These five handlers change the methods or save them, so they go through Operate and cannot
    // overlap.
    connect(Pidatmetodu1, &QAction::triggered, this, [this] { Operate([this] { Pidatmetodu1Click(); }); });
    connect(Smazatmetodu1, &QAction::triggered, this, [this] { Operate([this] { Smazatmetodu1Click(); }); });
    connect(Pidatkrok1, &QAction::triggered, this, [this] { Operate([this] { Pidatkrok1Click(); }); });
    connect(Odebratkrok1, &QAction::triggered, this, [this] { Operate([this] { Odebratkrok1Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Operate([this] { Button1Click(); }); });

    // Selection handlers just refill lists, so they run directly and may do so while an operation
    // is waiting. That is why the operations look the selection up again once they hold their
    // TMethodChange.
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!filling_) Guarded([this] { ListView1SelectItem(); });
    });
    connect(ListView2, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!filling_) Guarded([this] { ListView2SelectItem(); });
    });
    connect(ListView3, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!filling_) Guarded([this] { ListView3SelectItem(); });
    });
    ConnectEdits(ListView1, [this](int row, const QString& text) { ListView1Edited(row, text); });
    ConnectEdits(ListView5, [this](int row, const QString& text) { ListView5Edited(row, text); });
    ConnectEdits(ListView6, [this](int row, const QString& text) { ListView6Edited(row, text); });

    // "Ne" is both the default and the escape button, so pressing Enter at once or closing the box
    // counts as no; true comes back for a click on "Ano" alone.
    Confirm = [this](const std::string& question) {
        QMessageBox box(QMessageBox::Question, Text(kAppTitle), QString::fromStdString(question), QMessageBox::NoButton,
                        this);
        QPushButton* yes = box.addButton(Text("Ano"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(Text("Ne"), QMessageBox::NoRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    };
}

// Qt emits itemChanged when the item already holds the new text, and also for changes made by
// code, hence the filling_ test. The typed text is taken out, the stored one put back, and the
// handler called later with row and text, so a handler that refuses an edit has nothing to undo in
// the list.
void TEdit::ConnectEdits(QTreeWidget* list, std::function<void(int row, const QString& text)> edited) {
    connect(list, &QTreeWidget::itemChanged, this, [this, list, edited](QTreeWidgetItem* item, int column) {
        if (filling_ || column != 0) return;
        const int row = list->indexOfTopLevelItem(item);
        const QString typed = item->text(0);
        // The row shows the stored text until the edit has been taken over;
        // the handler runs once the list has finished its edit.
        filling_ = true;
        item->setText(0, item->data(0, Qt::UserRole).toString());
        filling_ = false;
        // The row number is captured, not the item: a refill before the handler runs deletes the
        // items, and a kept pointer would dangle.
        QTimer::singleShot(0, this, [this, edited, row, typed] { Operate([edited, row, typed] { edited(row, typed); }); });
    });
}

void TEdit::Operate(std::function<void()> operation) {
    // A postponed menu operation works on the selection found when it finally runs, not on the one
    // at the moment of the click.
    if (operating_) {
        // The user acted while an operation waits for the frame run (its wait
        // processes events): this one follows once that one has ended.
        QTimer::singleShot(10, this, [this, operation] { Operate(operation); });
        return;
    }
    // The flag covers the whole operation, including a modal question or a wait inside it; done()
    // reads it too, to put off closing.
    operating_ = true;
    Guarded(operation);
    operating_ = false;
}

void TEdit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Guarded([this] { FormShow(); });
}

void TEdit::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The lists follow the bottom edge; the property list also the right
    // one; the pin lists, their labels and "Ok" keep to the right and bottom.
    const int dw = width() - ClientWidth, dh = height() - ClientHeight;
    // Base heights belong to the client height of 350. At a height of 400 dh is 50, so h(289)
    // gives 339 and h(193) gives 243; the lower bound of 0 keeps a smaller window from producing a
    // negative height.
    auto h = [dh](int base) { return std::max(0, base + dh); };
    ListView1->setGeometry(8, 16, 153, h(289));
    ListView2->setGeometry(168, 16, 249, h(289));
    ListView3->setGeometry(424, 16, 153, h(289));
    ListView4->setGeometry(584, 16, std::max(0, 121 + dw), h(193));
    Label5->move(584 + dw, 216 + dh);
    ListView5->setGeometry(584 + dw, 232 + dh, 57, 73);
    Label6->move(648 + dw, 216 + dh);
    ListView6->setGeometry(648 + dw, 232 + dh, 57, 73);
    Button1->setGeometry(632 + dw, 312 + dh, 75, 25);
}

int TEdit::SelectedRow(const QTreeWidget* list) {
    const QList<QTreeWidgetItem*> items = list->selectedItems();
    // The lists use single selection, so the first selected item is the whole selection.
    return items.isEmpty() ? -1 : list->indexOfTopLevelItem(items.first());
}

void TEdit::SelectRow(QTreeWidget* list, int row) {
    // Any row outside the list clears the selection, so the -1 that stands for "none" in
    // SelectedRow and running_ can be passed in as it is.
    if (row < 0 || row >= list->topLevelItemCount()) {
        list->clearSelection();
        return;
    }
    QTreeWidgetItem* item = list->topLevelItem(row);
    list->setCurrentItem(item);
    item->setSelected(true);
    list->scrollToItem(item);
}

void TEdit::SelectQuietly(QTreeWidget* list, int row) {
    // filling_ is a plain flag, not a counter. Calling this or Fill from within a stretch that has
    // set it would switch the handlers on again too early.
    filling_ = true;
    SelectRow(list, row);
    filling_ = false;
}

void TEdit::Fill(QTreeWidget* list, const std::vector<std::vector<std::string>>& rows, bool editable) {
    filling_ = true;
    // Clearing also drops the selection, with the handlers muted. Callers that want to keep it
    // read the row before calling and select it again afterwards.
    list->clear();
    QList<QTreeWidgetItem*> items;
    for (const std::vector<std::string>& cells : rows) {
        auto* item = new QTreeWidgetItem();
        for (std::size_t c = 0; c < cells.size(); ++c)
            item->setText(static_cast<int>(c), QString::fromStdString(cells[c]));
        if (editable) {
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            // ConnectEdits puts this copy back into the row as soon as an edit ends; without it an
            // edited row would go blank until the next refill.
            item->setData(0, Qt::UserRole, item->text(0));
        }
        items.push_back(item);
    }
    list->addTopLevelItems(items);
    filling_ = false;
}

// The pointer leads into the Methods vector, so adding or deleting a method can invalidate it.
// Operations fetch it again after entering TMethodChange, because events processed during that
// wait may have changed the selection.
TMetoda* TEdit::SelectedMethod() {
    const int row = SelectedRow(ListView1);
    if (row < 0 || row >= static_cast<int>(core_.Methods.size())) return nullptr;
    return &core_.Methods[static_cast<std::size_t>(row)];
}

void TEdit::FormShow() {
    // With changes pending, running_ may already have been lowered by a deletion that the main
    // window's list does not know of yet, so its selection must not overwrite the index.
    if (!changed_) running_ = core_.MethodList.Selected();
    // The first opening starts at the running method.
    if (SelectedRow(ListView1) < 0 && ListView1->topLevelItemCount() == 0) {
        // The list must have rows before one can be selected. This first pass fills it, and the
        // pass below then finds the selected row, keeps it and fills the steps. Later openings
        // skip this and stay at the row the user left.
        RefreshMethods();
        SelectQuietly(ListView1, running_);
    }
    RefreshMethods();
    std::vector<std::vector<std::string>> rows;
    for (const auto& def : core_.StepDefs) rows.push_back({def->Name});
    Fill(ListView3, rows, false);
}

void TEdit::RefreshMethods() {
    const int remembered = SelectedRow(ListView1);
    std::vector<std::vector<std::string>> rows;
    for (const TMetoda& m : core_.Methods) rows.push_back({m.Name});
    Fill(ListView1, rows, true);
    // The selection is kept by index, not by name. After a deletion the same row holds the method
    // that followed; if the last row was deleted, nothing is selected here and Smazatmetodu1Click
    // picks a row.
    if (remembered >= 0 && remembered < ListView1->topLevelItemCount()) SelectQuietly(ListView1, remembered);
    RefreshSteps();
}

void TEdit::RefreshSteps() {
    const TMetoda* method = SelectedMethod();
    // Without a selected method the step and pin lists keep what they show, so whoever removes the
    // last method has to empty them itself.
    if (method == nullptr) return;
    const int remembered = SelectedRow(ListView2);
    std::vector<std::vector<std::string>> rows;
    for (const TStep& step : method->Steps) {
        // A step whose DefIndex lies outside the catalogue is still listed, as "?", so that step
        // rows and Steps keep the same indices.
        const bool known = step.DefIndex >= 0 && step.DefIndex < static_cast<int>(core_.StepDefs.size());
        rows.push_back({PinsText(step.Inputs),
                        known ? core_.StepDefs[static_cast<std::size_t>(step.DefIndex)]->Name : std::string("?"),
                        PinsText(step.Outputs)});
    }
    Fill(ListView2, rows, false);
    if (remembered >= 0 && remembered < ListView2->topLevelItemCount()) {
        // The quiet selection does not run the handler, so it is called by hand to bring the pin
        // lists in line with the step.
        SelectQuietly(ListView2, remembered);
        ListView2SelectItem();
    }
}

void TEdit::ListView1SelectItem() { RefreshSteps(); }

bool TEdit::ListView1Edited(int row, const QString& text) {
    if (row < 0 || row >= static_cast<int>(core_.Methods.size())) return false;
    const std::string name = text.toStdString();
    if (const std::string problem = MethodNameProblem(name); !problem.empty()) {
        ShowMessage(problem, this);
        return false;
    }
    // Entering the name a method already has skips the change, so the frame run is not held up and
    // changed_ stays as it was.
    if (core_.Methods[static_cast<std::size_t>(row)].Name != name) {
        // The name is not read by the frame run; the change still keeps it off
        // while the method is written to.
        TMethodChange change(core_);
        // The row is tested again because events processed on entering the change may have altered
        // the list of methods.
        if (row < static_cast<int>(core_.Methods.size())) {
            core_.Methods[static_cast<std::size_t>(row)].Name = name;
            changed_ = true;
        }
    }
    // ConnectEdits has put the old name back into the row; this refill is what makes the new one
    // visible.
    RefreshMethods();
    return true;
}

// The new method goes to the end, so no existing index moves, running_ included, and
// TouchesRunning is not needed. The inner block ends the TMethodChange before the lists are
// redrawn.
void TEdit::Pidatmetodu1Click() {
    {
        TMethodChange change(core_);
        core_.Methods.emplace_back();
        changed_ = true;
    }
    RefreshMethods();
    // Selected with the handler running, so that the step list switches over to the new method.
    SelectRow(ListView1, ListView1->topLevelItemCount() - 1);
}

// The question comes before the change is entered, so the frame run is not held off while the user
// thinks. Row and name are remembered and compared again inside: if either no longer fits the
// selected method, nothing is deleted.
void TEdit::Smazatmetodu1Click() {
    const int row = SelectedRow(ListView1);
    if (row < 0 || row >= static_cast<int>(core_.Methods.size())) return;
    const std::string name = core_.Methods[static_cast<std::size_t>(row)].Name;
    if (!Confirm("Opravdu smazat metodu \"" + name + "\" se všemi jejími kroky?")) return;
    {
        TMethodChange change(core_);
        if (SelectedRow(ListView1) != row || row >= static_cast<int>(core_.Methods.size()) ||
            core_.Methods[static_cast<std::size_t>(row)].Name != name)
            return;
        // The running method, or one before it, whose going moves it: the step
        // list no longer matches what the frame run would run.
        if (running_ >= 0 && row <= running_) change.TouchesRunning();
        core_.Methods.erase(core_.Methods.begin() + row);
        if (row < running_) --running_;
        changed_ = true;
    }
    RefreshMethods();
    const int count = ListView1->topLevelItemCount();
    if (count == 0) {
        // RefreshSteps does nothing without a method, so the rows of the deleted one are removed
        // here.
        for (QTreeWidget* list : {ListView2, ListView5, ListView6}) Fill(list, {}, list != ListView2);
    } else if (SelectedRow(ListView1) < 0) {
        // Reached when the last row was deleted: with row 4 of five gone, count is 4 and row 3 is
        // selected, its handler showing its steps.
        SelectRow(ListView1, std::min(row, count - 1));
    }
}

void TEdit::Pidatkrok1Click() {
    // Tested before entering the change, so that a click with nothing selected does not hold off
    // the frame run; the tests inside count for the actual insertion.
    if (SelectedMethod() == nullptr || SelectedRow(ListView3) < 0) return;
    {
        TMethodChange change(core_);
        TMetoda* method = SelectedMethod();
        const int def = SelectedRow(ListView3);
        if (method == nullptr || def < 0 || def >= static_cast<int>(core_.StepDefs.size())) return;
        std::vector<TStep>& steps = method->Steps;
        const int selected = SelectedRow(ListView2);
        // The new step goes right after the selected one: with row 1 selected it becomes row 2.
        // Without a selected step it is appended.
        const std::size_t position = selected >= 0 && selected < static_cast<int>(steps.size())
                                         ? static_cast<std::size_t>(selected) + 1
                                         : steps.size();
        if (SelectedRow(ListView1) == running_) change.TouchesRunning();
        steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(position),
                     NewStep(*core_.StepDefs[static_cast<std::size_t>(def)], def));
        changed_ = true;
    }
    // The selection stays on the same row, so the step before the new one remains selected and the
    // next addition goes directly after it again.
    RefreshSteps();
}

void TEdit::Odebratkrok1Click() {
    if (SelectedMethod() == nullptr || SelectedRow(ListView2) < 0) return;
    {
        TMethodChange change(core_);
        TMetoda* method = SelectedMethod();
        const int selected = SelectedRow(ListView2);
        if (method == nullptr || selected < 0 || selected >= static_cast<int>(method->Steps.size())) return;
        if (SelectedRow(ListView1) == running_) change.TouchesRunning();
        method->Steps.erase(method->Steps.begin() + selected);
        changed_ = true;
    }
    // The kept row now shows the step that followed the removed one, pins included; after removing
    // the last step no row is selected.
    RefreshSteps();
}

// Writes one row per pin in the order of the step's pin arrays; EditPin depends on this when it
// uses the row as an index into Pins.
void TEdit::ListView2SelectItem() {
    const TMetoda* method = SelectedMethod();
    const int selected = SelectedRow(ListView2);
    if (method == nullptr || selected < 0 || selected >= static_cast<int>(method->Steps.size())) return;
    const TStep& step = method->Steps[static_cast<std::size_t>(selected)];
    std::vector<std::vector<std::string>> inputs, outputs;
    for (std::int32_t pin : step.Inputs.Pins) inputs.push_back({IntToStr(pin)});
    for (std::int32_t pin : step.Outputs.Pins) outputs.push_back({IntToStr(pin)});
    Fill(ListView5, inputs, true);
    Fill(ListView6, outputs, true);
}

void TEdit::ListView3SelectItem() {
    const int selected = SelectedRow(ListView3);
    if (selected < 0 || selected >= static_cast<int>(core_.StepDefs.size())) return;
    std::vector<std::vector<std::string>> rows;
    for (const TPropertyType& prop : core_.StepDefs[static_cast<std::size_t>(selected)]->Properties)
        rows.push_back({prop.Name});
    Fill(ListView4, rows, false);
}

// Common to both pin lists; the flag picks the side of the step. The first lookup judges the edit,
// the second, made inside the change, finds the number to write.
bool TEdit::EditPin(bool inputs, int row, const QString& text) {
    const TMetoda* method = SelectedMethod();
    const int selected = SelectedRow(ListView2);
    if (method == nullptr || selected < 0 || selected >= static_cast<int>(method->Steps.size())) return false;
    // Any 32-bit integer is taken, a negative one too: the frame run reports
    // a pin number the pool has no place for.
    const std::optional<std::int32_t> number = TryStrToInt(text.trimmed().toStdString());
    // Tells whether text and row were valid, not whether anything changed: typing 5 over 5 returns
    // true without entering a TMethodChange or setting changed_.
    bool accepted = false;
    if (number) {
        const TPinList& pins =
            (inputs ? method->Steps[static_cast<std::size_t>(selected)].Inputs
                    : method->Steps[static_cast<std::size_t>(selected)].Outputs)
                .Pins;
        accepted = row >= 0 && row < static_cast<int>(pins.size());
        if (accepted && pins[static_cast<std::size_t>(row)] != *number) {
            TMethodChange change(core_);
            // The reference pins dates from before the change was entered and may no longer be
            // valid, so method, step and row are looked up and tested afresh before writing.
            TMetoda* now = SelectedMethod();
            const int step = SelectedRow(ListView2);
            if (now != nullptr && step >= 0 && step < static_cast<int>(now->Steps.size())) {
                TStep& s = now->Steps[static_cast<std::size_t>(step)];
                TPinList& target = (inputs ? s.Inputs : s.Outputs).Pins;
                if (row < static_cast<int>(target.size())) {
                    if (SelectedRow(ListView1) == running_) change.TouchesRunning();
                    target[static_cast<std::size_t>(row)] = *number;
                    changed_ = true;
                }
            }
        }
    }
    // Runs for refused edits as well, so the step row and the pin list both show the stored
    // numbers.
    RefreshSteps();
    return accepted;
}

bool TEdit::ListView5Edited(int row, const QString& text) { return EditPin(true, row, text); }

bool TEdit::ListView6Edited(int row, const QString& text) { return EditPin(false, row, text); }

void TEdit::RefillMainList() {
    // The method that was running stays selected where deleting a method
    // before it moved it; the refill keeps the selection by index.
    if (running_ >= 0) core_.MethodList.SetSelected(running_);
    changed_ = false;
    core_.FillMethodList();
    // Read again because the dialog may stay open after an unsuccessful save, and later edits
    // compare their row with this index.
    running_ = core_.MethodList.Selected();
}

// The main list is refilled before saving, so by the time the save is asked for, changed_ is
// already false and a later cancel does not refill it a second time.
void TEdit::Button1Click() {
    RefillMainList();
    // Not saved (the user kept another copy's file, or gave up on a failed
    // save): the editor stays open with the methods as they are.
    if (SaveMethodsAsking(core_, this, false) == TSaveOutcome::NotSaved) return;
    // The base version is called directly: this code runs inside Operate, where TEdit::done would
    // see operating_ set and postpone itself.
    QDialog::done(QDialog::Accepted);
}

void TEdit::done(int result) {
    if (operating_) {
        // Closed while an operation waits for the frame run: once it has ended.
        QTimer::singleShot(10, this, [this, result] { done(result); });
        return;
    }
    // Closing without "Ok" takes nothing back: the edits stay in core_.Methods, and the main
    // window's list is made to match them.
    if (result != QDialog::Accepted && changed_) Guarded([this] { RefillMainList(); });
    QDialog::done(result);
}

}  // namespace poloha::ui
