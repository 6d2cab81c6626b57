// The method editor "Editace metod" as a user meets it: its lists, the popup
// menus' keys, inserting and removing steps, renaming methods and editing pin
// numbers in place, deleting a method, and what "Ok" and other ways of
// closing leave in the main window and in the method file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>


#include "engine/Catalogue.h"
#include "ui/ProgramFixture.h"
#include "ui/UEdit.h"
#include "ui/UMainWindow.h"

namespace poloha {
namespace {

using test::TProgramFixture;

// "Prvni": "Načti snímek", "Prahování"; "Druha": "Vyhlazení".
constexpr const char* kTwoMethods = "Prvni:>0(-1,)>1,;1,>18(13,70,)>2,;\r\nDruha:1,>9()>2,;\r\n";

std::string Cell(const QTreeWidget* list, int row, int col = 0) {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    return item ? item->text(col).toStdString() : std::string("<none>");
}

std::vector<std::string> Column(const QTreeWidget* list, int col = 0) {
    std::vector<std::string> texts;
    for (int r = 0; r < list->topLevelItemCount(); ++r) texts.push_back(Cell(list, r, col));
    return texts;
}

class Editor : public TProgramFixture {
protected:
    // Starts the program with the two methods and opens the editor without
    // a modal loop, so that the test can act in it.
    ui::TEdit& Open(const char* methods = kTwoMethods) {
        WriteMethodFile(methods);
        Start();
        ui::TEdit& e = *Program->Forms.Edit;
        e.Confirm = [this](const std::string& question) {
            Questions.push_back(question);
            return Answer;
        };
        e.show();
        Pump(std::chrono::milliseconds(10));
        return e;
    }
    ui::TEdit& Edit() { return *Program->Forms.Edit; }
    // The method list of the main window as it shows it after its next
    // refresh tick, and the number of rows its step list shows.
    std::string MainMethod(int row) {
        Main().RefreshFromCore();
        auto& a = Main().ListView2->Adapter();
        return a.data(a.index(row, 0), Qt::DisplayRole).toString().toStdString();
    }
    int MainStepRows() {
        Main().RefreshFromCore();
        return Main().ListView1->Adapter().rowCount();
    }
    // Edits a row in place as the user does: F2, the text, Enter.
    void EditInPlace(QTreeWidget* list, int row, const QString& text) {
        // The editor window active first: a late activation would move the
        // focus and close the in-place editor.
        QApplication::setActiveWindow(&Edit());
        ASSERT_TRUE(PumpUntil([this] { return QApplication::activeWindow() == &Edit(); }));
        Edit().SelectRow(list, row);
        list->setFocus();
        list->editItem(list->topLevelItem(row), 0);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->parentWidget(), list->viewport());
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The list takes the text over once the editor has closed, and the
        // editor's handler runs right after.
        const QPointer<QLineEdit> open(editor);
        ASSERT_TRUE(PumpUntil([&] { return open.isNull() || !open->isVisible(); }));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void PressKey(QTreeWidget* list, Qt::Key key) {
        QApplication::setActiveWindow(&Edit());
        ASSERT_TRUE(PumpUntil([this] { return QApplication::activeWindow() == &Edit(); }));
        list->setFocus();
        QTest::keyClick(list, key);
        Pump(std::chrono::milliseconds(20));
    }

    std::vector<std::string> Questions;
    bool Answer = false;
};

TEST_F(Editor, LaidOutAsDesignedAndFollowsTheEdges) {
    ui::TEdit& e = Open();
    EXPECT_EQ(e.windowTitle().toStdString(), "Editace metod");
    EXPECT_EQ(e.width() + 10, 718);
    EXPECT_EQ(e.height() + 20, 370);
    EXPECT_EQ(e.ListView1->geometry(), QRect(8, 16, 153, 289));
    EXPECT_EQ(e.ListView2->geometry(), QRect(168, 16, 249, 289));
    EXPECT_EQ(e.ListView3->geometry(), QRect(424, 16, 153, 289));
    EXPECT_EQ(e.ListView4->geometry(), QRect(584, 16, 121, 193));
    EXPECT_EQ(e.ListView5->geometry(), QRect(584, 232, 57, 73));
    EXPECT_EQ(e.ListView6->geometry(), QRect(648, 232, 57, 73));
    EXPECT_EQ(e.Button1->geometry(), QRect(632, 312, 75, 25));
    EXPECT_EQ(e.Button1->text().toStdString(), "Ok");
    const std::pair<QLabel*, const char*> labels[] = {{e.Label1, "Metody:"}, {e.Label2, "Kroky:"},
                                                      {e.Label3, "Seznam možných kroků:"}, {e.Label4, "Vlastnosti:"},
                                                      {e.Label5, "Vstupy:"},           {e.Label6, "Výstupy:"}};
    for (auto [label, text] : labels) EXPECT_EQ(label->text().toStdString(), text);
    EXPECT_EQ(e.Label5->pos(), QPoint(584, 216));
    EXPECT_EQ(e.ListView2->headerItem()->text(0).toStdString(), "Vstupy");
    EXPECT_EQ(e.ListView2->headerItem()->text(1).toStdString(), "Název");
    EXPECT_EQ(e.ListView2->headerItem()->text(2).toStdString(), "Výstupy");
    EXPECT_EQ(e.ListView2->columnWidth(0), 45);
    EXPECT_EQ(e.ListView1->columnWidth(0), 130);
    EXPECT_EQ(e.ListView4->columnWidth(0), 100);
    EXPECT_TRUE(e.ListView5->isHeaderHidden());
    // The catalogue in its order, so that the row is the definition index.
    ASSERT_EQ(e.ListView3->topLevelItemCount(), StepCatalogueSize);
    EXPECT_EQ(Cell(e.ListView3, siNactiSnimek), "Načti snímek");
    EXPECT_EQ(Cell(e.ListView3, siRozdilSouradnic), "Rodíl souřadnic");
    EXPECT_EQ(Column(e.ListView1), (std::vector<std::string>{"Prvni", "Druha"}));
    // The columns without a width fill their list, which needs no horizontal scrolling.
    for (QTreeWidget* list : {e.ListView2, e.ListView5, e.ListView6})
        EXPECT_EQ(list->header()->length(), list->viewport()->width());

    e.resize(e.width() + 100, e.height() + 50);
    EXPECT_EQ(e.ListView1->geometry(), QRect(8, 16, 153, 339));
    EXPECT_EQ(e.ListView3->geometry(), QRect(424, 16, 153, 339));
    EXPECT_EQ(e.ListView4->geometry(), QRect(584, 16, 221, 243));
    EXPECT_EQ(e.ListView5->geometry(), QRect(684, 282, 57, 73));
    EXPECT_EQ(e.Label6->pos(), QPoint(748, 266));
    EXPECT_EQ(e.Button1->geometry(), QRect(732, 362, 75, 25));
}

TEST_F(Editor, StepsPinsAndPropertiesOfTheSelection) {
    ui::TEdit& e = Open();
    e.SelectRow(e.ListView1, 0);
    EXPECT_EQ(Column(e.ListView2, 0), (std::vector<std::string>{"", "1 "}));
    EXPECT_EQ(Column(e.ListView2, 1), (std::vector<std::string>{"Načti snímek", "Prahování"}));
    EXPECT_EQ(Column(e.ListView2, 2), (std::vector<std::string>{"1 ", "2 "}));
    e.SelectRow(e.ListView2, 1);
    EXPECT_EQ(Column(e.ListView5), std::vector<std::string>{"1"});
    EXPECT_EQ(Column(e.ListView6), std::vector<std::string>{"2"});
    e.SelectRow(e.ListView3, siHledaniObjektuRozdilem);
    EXPECT_EQ(Column(e.ListView4), (std::vector<std::string>{"Vnitřní úroveň jasu", "Vnější úroveň jasu",
                                                             "Vnitřní poloměr", "Vnější poloměr"}));
    // Another method: its steps; the pin lists keep their rows until a step is selected.
    e.SelectRow(e.ListView1, 1);
    EXPECT_EQ(Column(e.ListView2, 1), std::vector<std::string>{"Vyhlazení"});
    EXPECT_EQ(Column(e.ListView5), std::vector<std::string>{"1"});
}

TEST_F(Editor, NewMethodIsAnEmptySelectedRowRenamedInPlace) {
    ui::TEdit& e = Open();
    e.SelectRow(e.ListView1, 0);
    e.Pidatmetodu1Click();
    ASSERT_EQ(Core().Methods.size(), 3u);
    EXPECT_EQ(Column(e.ListView1), (std::vector<std::string>{"Prvni", "Druha", ""}));
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView1), 2);
    EXPECT_EQ(e.ListView2->topLevelItemCount(), 0);  // its empty step list

    EditInPlace(e.ListView1, 2, QString::fromUtf8("Nová metoda"));
    EXPECT_EQ(Core().Methods[2].Name, "Nová metoda");
    EXPECT_EQ(Cell(e.ListView1, 2), "Nová metoda");
    EditInPlace(e.ListView1, 2, "");  // the empty name is a name too
    EXPECT_EQ(Core().Methods[2].Name, "");
    EXPECT_TRUE(Messages.empty());
}

TEST_F(Editor, NameTheFileCannotHoldIsRefusedWithTheReason) {
    ui::TEdit& e = Open();
    EditInPlace(e.ListView1, 1, "Druha: lepsi");
    EXPECT_EQ(Core().Methods[1].Name, "Druha");
    EXPECT_EQ(Cell(e.ListView1, 1), "Druha");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("dvojtečku"), std::string::npos) << Messages[0];
    EXPECT_FALSE(e.ListView1Edited(1, QString::fromUtf8("oko ☺")));
    EXPECT_EQ(Core().Methods[1].Name, "Druha");
    EXPECT_EQ(Messages.size(), 2u);
}

TEST_F(Editor, StepLandsBehindTheSelectedOneOrAtTheEnd) {
    ui::TEdit& e = Open();
    e.SelectRow(e.ListView1, 0);
    e.Pidatkrok1Click();  // no catalogue row: nothing
    EXPECT_EQ(Core().Methods[0].Steps.size(), 2u);

    // No step selected: at the end. Two inputs and one output: "0 0 " and "0 ".
    e.SelectRow(e.ListView3, siRozdilSnimku);
    e.Pidatkrok1Click();
    ASSERT_EQ(e.ListView2->topLevelItemCount(), 3);
    EXPECT_EQ(Cell(e.ListView2, 2, 0), "0 0 ");
    EXPECT_EQ(Cell(e.ListView2, 2, 1), "Rozdíl snímků");
    EXPECT_EQ(Cell(e.ListView2, 2, 2), "0 ");
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView2), -1);

    // Step 0 selected: the new step is step 1, and step 0 stays selected.
    e.SelectRow(e.ListView2, 0);
    e.SelectRow(e.ListView3, siZmenaJasuAKontrastu);
    e.Pidatkrok1Click();
    EXPECT_EQ(Column(e.ListView2, 1),
              (std::vector<std::string>{"Načti snímek", "Změna jasu a kontrastu", "Prahování", "Rozdíl snímků"}));
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView2), 0);
    const TStep& added = Core().Methods[0].Steps[1];
    EXPECT_EQ(added.DefIndex, siZmenaJasuAKontrastu);
    EXPECT_EQ(ValueAs<TRealType>(added.PropValues[0].Value.get()).Value, 0.0);
}

TEST_F(Editor, RemovingTheLastOrAMiddleStep) {
    ui::TEdit& e = Open("M:>0(-1,)>1,;1,>9()>2,;2,>18(13,70,)>3,;3,>12()>;\r\n");
    e.SelectRow(e.ListView1, 0);
    e.Odebratkrok1Click();  // no step row: nothing
    EXPECT_EQ(Core().Methods[0].Steps.size(), 4u);

    e.SelectRow(e.ListView2, 3);
    e.Odebratkrok1Click();
    EXPECT_EQ(Column(e.ListView2, 1), (std::vector<std::string>{"Načti snímek", "Vyhlazení", "Prahování"}));
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView2), -1);

    e.SelectRow(e.ListView2, 1);
    e.Odebratkrok1Click();
    EXPECT_EQ(Column(e.ListView2, 1), (std::vector<std::string>{"Načti snímek", "Prahování"}));
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView2), 1);  // the step that moved into its place
    EXPECT_EQ(Column(e.ListView5), std::vector<std::string>{"2"});
    EXPECT_EQ(Column(e.ListView6), std::vector<std::string>{"3"});
}

TEST_F(Editor, PinNumbersEditedInPlace) {
    ui::TEdit& e = Open();
    e.SelectRow(e.ListView1, 0);
    e.SelectRow(e.ListView2, 1);  // "Prahování": input 1, output 2

    // Letters: the old number comes back, the step is unchanged.
    EditInPlace(e.ListView5, 0, "abc");
    EXPECT_EQ(Column(e.ListView5), std::vector<std::string>{"1"});
    EXPECT_EQ(Core().Methods[0].Steps[1].Inputs.Pins, std::vector<std::int32_t>{1});
    EXPECT_FALSE(e.ListView6Edited(0, "12x"));
    EXPECT_FALSE(e.ListView6Edited(0, "2147483648"));
    EXPECT_EQ(Core().Methods[0].Steps[1].Outputs.Pins, std::vector<std::int32_t>{2});

    EditInPlace(e.ListView6, 0, "7");
    EXPECT_EQ(Core().Methods[0].Steps[1].Outputs.Pins, std::vector<std::int32_t>{7});
    EXPECT_EQ(Cell(e.ListView2, 1, 2), "7 ");
    // A negative number is taken; the frame run reports it.
    EXPECT_TRUE(e.ListView5Edited(0, "-3"));
    EXPECT_EQ(Core().Methods[0].Steps[1].Inputs.Pins, std::vector<std::int32_t>{-3});
    EXPECT_EQ(Cell(e.ListView2, 1, 0), "-3 ");
    EXPECT_EQ(Column(e.ListView5), std::vector<std::string>{"-3"});
    EXPECT_TRUE(Messages.empty());

    e.Button1->click();
    Pump(std::chrono::milliseconds(10));
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(MethodFileText(), "Prvni:>0(-1,)>1,;-3,>18(13,70,)>7,;\r\nDruha:1,>9()>2,;\r\n");
    Core().RerunMethod();
    ASSERT_TRUE(PumpUntil([this] { return !Messages.empty(); }));
    EXPECT_EQ(Messages[0], "Krok 1 \"Prahování\": vstup 0 je připojen na pin -3, ale čísla pinů jsou 0 až 65535");
}

TEST_F(Editor, InsertAndDeleteActWhileTheirListHasTheFocus) {
    ui::TEdit& e = Open();
    e.SelectRow(e.ListView1, 1);
    e.SelectRow(e.ListView3, siHistogram);
    PressKey(e.ListView2, Qt::Key_Insert);
    EXPECT_EQ(Column(e.ListView2, 1), (std::vector<std::string>{"Vyhlazení", "Histogram"}));
    e.SelectRow(e.ListView2, 0);
    PressKey(e.ListView2, Qt::Key_Delete);
    EXPECT_EQ(Column(e.ListView2, 1), std::vector<std::string>{"Histogram"});
    PressKey(e.ListView3, Qt::Key_Delete);  // the catalogue has no menu
    PressKey(e.ListView3, Qt::Key_Insert);
    EXPECT_EQ(Core().Methods[1].Steps.size(), 1u);
    EXPECT_EQ(Core().Methods.size(), 2u);

    PressKey(e.ListView1, Qt::Key_Insert);
    EXPECT_EQ(Core().Methods.size(), 3u);
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView1), 2);
    EXPECT_TRUE(Questions.empty());

    // Delete in the method list asks first; "Ne" keeps the method.
    e.SelectRow(e.ListView1, 0);
    Answer = false;
    PressKey(e.ListView1, Qt::Key_Delete);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], "Opravdu smazat metodu \"Prvni\" se všemi jejími kroky?");
    EXPECT_EQ(Core().Methods.size(), 3u);
    Answer = true;
    PressKey(e.ListView1, Qt::Key_Delete);
    EXPECT_EQ(Column(e.ListView1), (std::vector<std::string>{"Druha", ""}));
    EXPECT_EQ(ui::TEdit::SelectedRow(e.ListView1), 0);
    EXPECT_EQ(Column(e.ListView2, 1), std::vector<std::string>{"Histogram"});
    // The popup menus carry the items and their keys.
    ASSERT_EQ(e.PopupMenu1->actions().size(), 2);
    EXPECT_EQ(e.Smazatmetodu1->text().toStdString(), "Smazat metodu");
    EXPECT_EQ(e.Smazatmetodu1->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(e.Pidatkrok1->text().toStdString(), "Přidat krok");
}

TEST_F(Editor, OkAfterRenamingTheRunningMethodShowsAndStoresTheName) {
    ui::TEdit& e = Open();
    ASSERT_EQ(Core().MethodList.Selected(), 0);
    EditInPlace(e.ListView1, 0, QString::fromUtf8("Přejmenovaná"));
    EXPECT_EQ(MainMethod(0), "Prvni");  // the main window's list waits for "Ok"
    e.Button1->click();
    Pump(std::chrono::milliseconds(30));
    EXPECT_EQ(MainMethod(0), "Přejmenovaná");
    EXPECT_EQ(Core().MethodList.Selected(), 0);
    // Windows-1250 in the file: "ř" 0xF8, "á" 0xE1.
    EXPECT_EQ(MethodFileText(), "P\xF8" "ejmenovan\xE1:>0(-1,)>1,;1,>18(13,70,)>2,;\r\nDruha:1,>9()>2,;\r\n");
}

TEST_F(Editor, RunningMethodChangedStaysOffUntilTheSwitch) {
    ui::TEdit& e = Open();
    Core().StepDefs[siVyhlazeni]->Body = [](TDetekce&) {};
    // Another method changed: the running one goes on.
    e.SelectRow(e.ListView1, 1);
    e.SelectRow(e.ListView3, siVyhlazeni);
    e.Pidatkrok1Click();
    EXPECT_TRUE(Core().Processing.load());
    EXPECT_FALSE(Core().RunningMethodChanged());
    // The running method changed: off, whatever turns Processing on, until "Ok".
    e.SelectRow(e.ListView1, 0);
    e.Pidatkrok1Click();
    EXPECT_FALSE(Core().Processing.load());
    EXPECT_TRUE(Core().RunningMethodChanged());
    Core().Processing = true;
    Core().RerunMethod();
    EXPECT_EQ(Core().Detekce.PinPool.size(), 0u);  // no run
    EXPECT_EQ(MainStepRows(), 3);

    e.Button1->click();
    Pump(std::chrono::milliseconds(30));
    EXPECT_FALSE(Core().RunningMethodChanged());
    EXPECT_TRUE(Core().Processing.load());
    EXPECT_EQ(MainStepRows(), 4);
}

TEST_F(Editor, ClosingOtherwiseRebuildsTheMainListButWritesNothing) {
    ui::TEdit& e = Open();
    const std::string before = MethodFileText();
    e.SelectRow(e.ListView1, 0);
    e.SelectRow(e.ListView2, 0);
    e.Odebratkrok1Click();
    EXPECT_TRUE(Core().RunningMethodChanged());
    e.reject();  // Escape or the window's close button
    Pump(std::chrono::milliseconds(10));
    EXPECT_FALSE(e.isVisible());
    EXPECT_FALSE(Core().RunningMethodChanged());
    EXPECT_TRUE(Core().Processing.load());
    EXPECT_EQ(MainStepRows(), 2);  // "Prahování" and the total
    EXPECT_EQ(MethodFileText(), before);
    // Closed unchanged: no method switch (the pool stays).
    Core().Detekce.PinPool.resize(3);
    e.show();
    e.reject();
    EXPECT_EQ(Core().Detekce.PinPool.size(), 3u);
    // The program's end writes the changed methods.
    CloseProgram();
    EXPECT_EQ(MethodFileText(), "Prvni:1,>18(13,70,)>2,;\r\nDruha:1,>9()>2,;\r\n");
}

TEST_F(Editor, DeletingAMethodKeepsTheRunningOneSelected) {
    ui::TEdit& e = Open("A:\r\nB:\r\nC:>9()>;\r\n");
    Main().ListView2->SelectRow(2);
    ASSERT_EQ(Core().MethodList.Selected(), 2);
    Answer = true;
    const auto deleteAndOk = [&](int row) {
        e.show();
        e.FormShow();  // the editor opens on the method running now
        e.SelectRow(e.ListView1, row);
        e.Smazatmetodu1Click();
        e.Button1->click();
        Pump(std::chrono::milliseconds(30));
    };
    // One before the running method.
    deleteAndOk(0);
    EXPECT_EQ(Core().MethodList.Selected(), 1);
    EXPECT_EQ(MainMethod(1), "C");
    EXPECT_EQ(Core().StepList.Cell(0, 1), "Vyhlazení");
    EXPECT_EQ(MethodFileText(), "B:\r\nC:>9()>;\r\n");

    // The running method itself: the one that takes its place runs.
    deleteAndOk(1);
    EXPECT_EQ(Core().MethodList.Selected(), 0);
    EXPECT_EQ(MainMethod(0), "B");
    EXPECT_EQ(Core().StepList.RowCount(), 1);

    // The last one: no method, no step rows.
    e.show();
    e.SelectRow(e.ListView1, 0);
    e.Smazatmetodu1Click();
    EXPECT_EQ(e.ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(e.ListView2->topLevelItemCount(), 0);
    e.Button1->click();
    Pump(std::chrono::milliseconds(30));
    EXPECT_EQ(Core().MethodList.RowCount(), 0);
    EXPECT_EQ(Core().StepList.RowCount(), 0);
    EXPECT_EQ(MethodFileText(), "");
}

TEST_F(Editor, FailedSaveIsReportedAndTheEditorStaysOpen) {
    ui::TEdit& e = Open();
    Core().MethodFilePath = Folder() / "chybi" / "Options.cfg";
    EditInPlace(e.ListView1, 1, "Nove jmeno");
    e.Button1->click();
    Pump(std::chrono::milliseconds(30));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_FALSE(Messages[0].empty());
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(MainMethod(1), "Nove jmeno");  // the list was refilled before the write
    Core().MethodFilePath = MethodFile();
    e.Button1->click();
    Pump(std::chrono::milliseconds(30));
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(MethodFileText(), "Prvni:>0(-1,)>1,;1,>18(13,70,)>2,;\r\nNove jmeno:1,>9()>2,;\r\n");
}

// A step body that holds the frame run until the test lets it go.
std::atomic<bool> gEntered{false}, gRelease{false};
void HeldBody(TDetekce&) {
    gEntered = true;
    while (!gRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The user acts again, and closes the editor, while a change waits for the
// frame run under way: each comes after the change, none inside its wait.
TEST_F(Editor, ActionsDuringAChangesWaitFollowIt) {
    ui::TEdit& e = Open("Drzi:1,>9()>2,;\r\n");
    Core().StepDefs[siVyhlazeni]->Body = &HeldBody;
    gEntered = gRelease = false;
    std::thread streaming([this] { Core().SampleGrabber1Buffer(0, nullptr, 0); });
    ASSERT_TRUE(PumpUntil([] { return gEntered.load(); }));

    e.SelectRow(e.ListView3, siHistogram);
    std::size_t stepsInside = 0, methodsInside = 0;
    QTimer::singleShot(20, [&] {
        e.Pidatmetodu1->trigger();
        e.reject();
        stepsInside = Core().Methods[0].Steps.size();
        methodsInside = Core().Methods.size();
        gRelease = true;
    });
    e.Pidatkrok1->trigger();  // waits for the run under way
    streaming.join();
    EXPECT_EQ(stepsInside, 1u);  // nothing changed inside the wait
    EXPECT_EQ(methodsInside, 1u);
    ASSERT_TRUE(PumpUntil([&] { return !e.isVisible(); }));
    EXPECT_EQ(Core().Methods[0].Steps.size(), 2u);
    EXPECT_EQ(Core().Methods.size(), 2u);
    // Closed after both: the main window's lists show them, the method runs again.
    EXPECT_FALSE(Core().RunningMethodChanged());
    EXPECT_EQ(Core().MethodList.RowCount(), 2);
    EXPECT_EQ(Core().StepList.RowCount(), 3);
    EXPECT_TRUE(Core().Processing.load());
}

}  // namespace
}  // namespace poloha
