/*
 * Runs the dialogue around saving methods, settings and calibration. Each save is a loop: try the
 * usual file, and on failure build a question that names what stays unsaved, then act on the
 * button index Ask returns. Retrying starts the loop again, giving up returns NotSaved, and saving
 * elsewhere goes through ChooseSaveFile and ends only when that write succeeds. Settings and
 * calibration share one loop and pass it their own save function and texts; methods have their
 * own, because their file may also have been changed by another program.
 */
#include "ui/Saving.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cctype>

#include "app/CalibrationStore.h"
#include "app/Core.h"
#include "app/UAutoRegistry.h"
#include "engine/Files.h"
#include "engine/MethodFile.h"
#include "ui/Application.h"

namespace poloha::ui {

namespace {

// A count, not a flag: if a second question opens while one is waiting, Asking() stays true until
// both are answered.
int gAsking = 0;

// "A, B, C" of the first names, then how many more.
std::string NameList(const std::vector<std::string>& names) {
    constexpr std::size_t kListed = 10;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kListed; ++i) text += (i ? ", " : "") + names[i];
    // Twelve names give the first ten and " a dalších 2"; exactly ten give no tail, and an empty
    // list gives an empty text.
    if (names.size() > kListed) text += " a dalších " + std::to_string(names.size() - kListed);
    return text;
}

std::string MethodsNotSaved(const TCore& core) {
    std::vector<std::string> names;
    for (const TMetoda& m : core.Methods) names.push_back("\"" + m.Name + "\"");
    std::string text = names.empty() ? "Neuložen zůstal seznam metod (je prázdný)."
                                     : "Neuloženy zůstaly všechny metody (" + std::to_string(names.size()) +
                                           "): " + NameList(names) + ".";
    // Lines of the file kept in Unread belong to no method in the list, so they are counted
    // separately.
    if (!core.MethodFile.Unread.empty())
        text += " A také " + std::to_string(core.MethodFile.Unread.size()) + " nepřečtených řádků souboru.";
    return text;
}

// Puts the suffix before the extension and keeps the folder: "a.txt" with "-kopie" becomes
// "a-kopie.txt".
std::filesystem::path Elsewhere(const std::filesystem::path& file, const char* suffix) {
    std::filesystem::path other = file;
    other.replace_filename(file.stem().string() + suffix + file.extension().string());
    return other;
}

}  // namespace

int Ask(const std::string& text, const std::vector<std::string>& buttons, QWidget* parent) {
    ++gAsking;
    // The destructor lowers the count on every way out, including the hook's return and an
    // exception. A count left raised would make CloseOnSignal in Program.cpp put off closing for
    // ever.
    struct TDone {
        ~TDone() { --gAsking; }
    } done;
    if (AskHook) return AskHook(text, buttons);
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kAppTitle), QString::fromStdString(text),
                    QMessageBox::NoButton, parent);
    std::vector<QPushButton*> added;
    // All buttons get the same role, so the role tells nothing about the answer; the clicked
    // button is found by its pointer below.
    for (const std::string& b : buttons) added.push_back(box.addButton(QString::fromStdString(b), QMessageBox::AcceptRole));
    if (!added.empty()) {
        box.setDefaultButton(added.front());
        // Escape and the close button count as the last button, so callers must put the answer
        // that gives up last.
        box.setEscapeButton(added.back());
    }
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    // Reached when no added button was clicked. Three buttons give 2, the same answer as Escape;
    // an empty list gives -1.
    return static_cast<int>(buttons.size()) - 1;
}

bool Asking() { return gAsking > 0; }

std::filesystem::path ChooseSaveFile(const std::string& caption, const std::filesystem::path& suggested,
                                     QWidget* parent) {
    if (SaveFileHook) return SaveFileHook(caption, suggested);
    const QString chosen = QFileDialog::getSaveFileName(parent, QString::fromStdString(caption),
                                                        QString::fromStdString(suggested.string()));
    return chosen.isEmpty() ? std::filesystem::path() : std::filesystem::path(chosen.toStdString());
}

TSaveOutcome SaveMethodsAsking(TCore& core, QWidget* parent, bool closing) {
    const std::string file = core.MethodFilePath.string();
    // Once the user agrees to overwrite, this stays true for the later rounds, so a retry after a
    // write error does not drop that consent.
    bool overwrite = false;
    for (;;) {
        std::string question;
        bool changed = false;
        try {
            core.SaveMethods(overwrite);
            return TSaveOutcome::Saved;
        } catch (const TMethodFileChanged&) {
            // The handlers only note what happened; the question is asked after them, where
            // continue can start a new round.
            changed = true;
        } catch (const EInOutError& e) {
            // A message that already begins with "Soubor " is used as the whole sentence; another
            // one gets the file name and cause built around it.
            question = std::string(e.what()).starts_with("Soubor ")
                           ? std::string(e.what())
                           : "Metody se nepodařilo uložit do souboru " + file + ": " + DescribeIoError(e) + ".";
        }
        int choice;
        if (changed) {
            question = "Soubor s metodami " + file +
                       " se od načtení změnil: uložila do něj jiná spuštěná kopie programu Poloha nebo jiný "
                       "program.\n\n"
                       "\"Uložit jinam...\": metody tohoto okna se uloží do jiného souboru a tento zůstane, jak je.\n"
                       "\"Přepsat soubor\": soubor dostane metody tohoto okna; co do něj uložil jiný program, se "
                       "ztratí.\n"
                       "\"Ponechat soubor\": soubor zůstane, jak je, a metody tohoto okna se do něj neuloží" +
                       std::string(closing ? " (jejich změny se ztratí)." : ".");
            choice = Ask(question, {"Uložit jinam...", "Přepsat soubor", "Ponechat soubor"}, parent);
            if (choice == 1) {
                overwrite = true;
                continue;
            }
            // Choice 0 falls through to the file dialog below, which both kinds of question share.
            // In the other branch that is choice 1, since 0 there means try again.
            if (choice != 0) return TSaveOutcome::NotSaved;
        } else {
            question += "\n" + MethodsNotSaved(core) +
                        "\nZkuste to znovu (například po uvolnění místa na disku nebo po povolení zápisu do složky), "
                        "nebo metody uložte do jiného souboru.";
            if (closing) question += "\nKdyž metody neuložíte, ztratí se jejich změny od posledního uložení.";
            choice = Ask(question, {"Zkusit znovu", "Uložit jinam...", closing ? "Ukončit bez uložení" : "Neukládat"},
                         parent);
            if (choice == 0) continue;
            if (choice != 1) return TSaveOutcome::NotSaved;
        }
        const std::filesystem::path other =
            ChooseSaveFile("Uložit metody jinam", Elsewhere(core.MethodFilePath, "-kopie"), parent);
        // The new round tries the usual file before asking, so if the cause has gone in the
        // meantime, the methods are saved there without another question.
        if (other.empty()) continue;  // back to the question
        try {
            core.SaveMethodsAs(other);
            return TSaveOutcome::SavedElsewhere;
        } catch (const EInOutError& e) {
            // After this message the loop also starts again with the usual file, not with the one
            // that just failed.
            ShowMessage("Metody se nepodařilo uložit ani do souboru " + other.string() + ": " + DescribeIoError(e) + ".",
                        parent);
        }
    }
}

namespace {

// The question loop of a hive save: save(hive) until it works or the user
// gives up. what: the Czech name of what is saved, in the accusative
// ("Nastavení", "Kalibraci"); notSaved: the sentence that says what was not.
TSaveOutcome SaveIntoHiveAsking(const std::function<void(const std::filesystem::path&)>& save,
                                const std::filesystem::path& hive, const std::string& what,
                                const std::string& notSaved, const char* suffix, QWidget* parent) {
    std::string lower = what;
    // Lowers the first byte for use inside a sentence: "Kalibraci" becomes "kalibraci". what must
    // not be empty and must start with an ASCII letter, as both callers' texts do; the cast keeps
    // tolower's argument in its valid range.
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    for (;;) {
        std::string question;
        try {
            save(hive);
            return TSaveOutcome::Saved;
        } catch (const ERegistryError& e) {
            // The cause is added in brackets only when the error carries one.
            question = what + " se nepodařilo uložit do souboru " + hive.string() + ": " + e.what() +
                       (e.Cause.empty() ? std::string() : " (" + e.Cause + ")") + ".";
        }
        question += "\n" + notSaved + "\nZkuste to znovu, nebo " + lower +
                    " uložte do jiného souboru (ve stejném tvaru; později jím můžete soubor s nastavením "
                    "nahradit).";
        const int choice = Ask(question, {"Zkusit znovu", "Uložit jinam...", "Neukládat"}, parent);
        if (choice == 0) continue;
        if (choice != 1) return TSaveOutcome::NotSaved;
        const std::filesystem::path other = ChooseSaveFile("Uložit " + lower + " jinam", Elsewhere(hive, suffix), parent);
        if (other.empty()) continue;
        try {
            // The same function writes both the hive and the chosen file, so it must go by the
            // path it is given.
            save(other);
            return TSaveOutcome::SavedElsewhere;
        } catch (const EInOutError& e) {
            ShowMessage(what + " se nepodařilo uložit ani do souboru " + other.string() + ": " + DescribeIoError(e) + ".",
                        parent);
        } catch (const std::exception& e) {
            ShowMessage(what + " se nepodařilo uložit ani do souboru " + other.string() + ": " + e.what() + ".", parent);
        }
    }
}

}  // namespace

TSaveOutcome SaveSettingsAsking(TAutoRegistry& store, QWidget* parent) {
    std::vector<std::string> names;
    for (const TAutoRegistry::TBinding& b : store.Bindings) names.push_back("\"" + b.Name + "\"");
    return SaveIntoHiveAsking(
        [&store](const std::filesystem::path& file) {
            // The loop passes store.Hive() on the first try and on each retry, which leads to
            // Save(); another path chosen in the dialog leads to SaveTo().
            if (file == store.Hive())
                store.Save();
            else
                store.SaveTo(file);
        },
        store.Hive(), "Nastavení", "Neuloženy zůstaly hodnoty " + NameList(names) + " klíče " + store.KeyPath + ".",
        "-kopie", parent);
}

TSaveOutcome SaveCalibrationAsking(TCore& core, QWidget* parent) {
    // The lambda reads the calibration anew at each attempt, while the text of what is not saved
    // is built once, before the first. Nine pairs give "(9)", and the verification result is
    // mentioned only when there is one. The separate suffix keeps the suggested name apart from
    // that of a settings copy.
    return SaveIntoHiveAsking(
        [&core](const std::filesystem::path& file) { SaveCalibration(core.Aproximace, core.Mouse.Validation, file); },
        DefaultHivePath(), "Kalibraci",
        "Neuloženy zůstaly kalibrační páry (" + std::to_string(core.Aproximace.PairCount) + ")" +
            (core.Mouse.Validation ? " a výsledek ověření" : "") +
            "; bez uložení začne příští spuštění s kalibrací uloženou dříve.",
        "-kalibrace", parent);
}

}  // namespace poloha::ui
