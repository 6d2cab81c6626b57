// The method editor "Editace metod": the user creates, names and deletes
// methods, puts steps of the catalogue into them and wires the steps by global
// pin numbers. It works on the live methods; "Ok" refills the main window's
// method list (whose selection runs the method switch) and writes the method
// file. Every change holds the frame run off (TMethodChange): a change of the
// running method keeps it off until the method switch that follows the
// editor has rebuilt the step list and the pool.
#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <string>

namespace poloha {
class TCore;
class TMetoda;
}  // namespace poloha

namespace poloha::ui {

class TEdit : public QDialog {
public:
    // Client size of the designed outer size 718 x 370.
    static constexpr int ClientWidth = 708, ClientHeight = 350;

    explicit TEdit(TCore& core);

    // Operations (UI thread).
    void FormShow();  // every opening
    void RefreshMethods();
    void RefreshSteps();
    void ListView1SelectItem();
    // The in-place rename of method row `row`; false when the name is refused
    // (the user is told why and the old name stays).
    bool ListView1Edited(int row, const QString& text);
    void Pidatmetodu1Click();   // "Přidat metodu"
    void Smazatmetodu1Click();  // "Smazat metodu": after the user confirms
    void Pidatkrok1Click();     // "Přidat krok"
    void Odebratkrok1Click();   // "Odebrat krok"
    void ListView2SelectItem();
    void ListView3SelectItem();
    // The in-place edit of input / output pin row `row`; false when the text
    // is no 32-bit integer (the old number stays).
    bool ListView5Edited(int row, const QString& text);
    bool ListView6Edited(int row, const QString& text);
    void Button1Click();  // "Ok"

    // Asks the user a yes/no question (deleting a method); a modal box unless
    // a test puts its own answer here.
    std::function<bool(const std::string& question)> Confirm;

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    QTreeWidget* ListView1;  // methods
    QTreeWidget* ListView2;  // steps of the selected method
    QTreeWidget* ListView3;  // the catalogue
    QTreeWidget* ListView4;  // properties of the selected catalogue entry
    QTreeWidget* ListView5;  // input pin numbers of the selected step
    QTreeWidget* ListView6;  // output pin numbers of the selected step
    QPushButton* Button1;    // "Ok"
    QMenu *PopupMenu1, *PopupMenu2;
    QAction *Pidatmetodu1, *Smazatmetodu1, *Pidatkrok1, *Odebratkrok1;

    // The selected row of one of the lists (-1 for none), and a selection as
    // the user makes it (running the list's handler).
    static int SelectedRow(const QTreeWidget* list);
    void SelectRow(QTreeWidget* list, int row);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Closing in any way: when the methods changed since the main window's
    // list was last refilled, it is refilled now, so that the frame run goes
    // on only after the method switch has rebuilt the step list and the pool.
    // Only "Ok" writes the method file.
    void done(int result) override;

private:
    // Runs a user's operation (a menu item, "Ok", an in-place edit), or, when
    // another one is under way, after it: operations never nest.
    void Operate(std::function<void()> operation);
    TMetoda* SelectedMethod();
    bool EditPin(bool inputs, int row, const QString& text);
    // Fills a list with one row per text; editable rows keep their text to
    // go back to when an edit is refused.
    // Selects a row without running the list's handler.
    void SelectQuietly(QTreeWidget* list, int row);
    void Fill(QTreeWidget* list, const std::vector<std::vector<std::string>>& rows, bool editable);
    void ConnectEdits(QTreeWidget* list, std::function<void(int row, const QString& text)> edited);
    void RefillMainList();

    TCore& core_;
    bool filling_ = false;  // the lists are being filled: no handlers run
    bool operating_ = false;
    bool changed_ = false;  // the methods changed since the main window's list was refilled
    // Index in Methods of the method that was running when the editing began
    // (it moves when a method before it is deleted); -1 when none was.
    int running_ = -1;
};

}  // namespace poloha::ui
