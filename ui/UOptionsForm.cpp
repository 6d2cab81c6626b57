#include "ui/UOptionsForm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileInfo>
#include <QShowEvent>

#include "ui/Application.h"

namespace poloha::ui {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(Text(text), parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* button = new QPushButton(Text(text), parent);
    button->setGeometry(x, y, w, h);
    return button;
}

QGroupBox* MakeGroup(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* group = new QGroupBox(Text(text), parent);
    group->setGeometry(x, y, w, h);
    return group;
}

// While an operation waits for the video (and keeps processing events), the
// dialog takes no clicks or keys, so that no second one starts inside it.
class TDialogBusy {
public:
    explicit TDialogBusy(QWidget* dialog) : dialog_(dialog), wasEnabled_(dialog->isEnabled()) {
        dialog_->setEnabled(false);
    }
    ~TDialogBusy() { dialog_->setEnabled(wasEnabled_); }

private:
    QWidget* dialog_;
    bool wasEnabled_;
};

}  // namespace

TOptions::TOptions(TVideoOptions& video) : QDialog(nullptr), video_(video) {
    setWindowTitle(Text("Nastavení"));
    setFixedSize(ClientWidth, ClientHeight);

    // The frames first, so that they lie under the controls placed over them.
    RadioGroup1 = MakeGroup(this, "Zdroj", 8, 8, 417, 249);
    RadioButton1 = new QRadioButton(Text("Kamera"), this);
    RadioButton1->setGeometry(16, 24, 113, 17);
    GroupBox1 = MakeGroup(this, "Nastavení", 16, 40, 401, 105);
    Label2 = MakeLabel(GroupBox1, "Digitalizační zařízení:", 8, 16);
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setGeometry(8, 32, 385, 21);
    Label4 = MakeLabel(GroupBox1, "Rozlišení:", 8, 56);
    ComboBox2 = new QComboBox(GroupBox1);
    ComboBox2->setGeometry(8, 72, 385, 21);
    RadioButton2 = new QRadioButton(Text("Soubor"), this);
    RadioButton2->setGeometry(16, 152, 113, 17);
    GroupBox2 = MakeGroup(this, "Nastavení", 16, 171, 401, 70);
    Label3 = MakeLabel(GroupBox2, "Umístění souboru:", 8, 16);
    Memo1 = new QLineEdit(GroupBox2);
    Memo1->setGeometry(8, 32, 313, 25);
    Button3 = MakeButton(GroupBox2, "Otevřít...", 328, 32, 67, 25);
    Button2 = MakeButton(this, "Storno", 272, 264, 75, 25);
    Button1 = MakeButton(this, "Ok", 352, 264, 75, 25);
    Button1->setDefault(true);  // Enter in the file line is "Ok"

    // The file line is the source of every start, also from "Hrát"; the
    // radio buttons count only once "Ok" takes them.
    connect(Memo1, &QLineEdit::textChanged, this,
            [this](const QString& text) { video_.SourceFilename = text.section('\n', 0, 0).toStdString(); });
    // The user's choice only: filling the list selects without a change.
    connect(ComboBox1, &QComboBox::activated, this, [this] {
        Guarded([this] {
            TDialogBusy busy(this);
            ComboBox1Change();
        });
    });
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });

    // FormCreate: the file of the settings into the file line.
    Memo1->setText(QString::fromStdString(video_.SourceFilename));
    (video_.SourceType ? RadioButton1 : RadioButton2)->setChecked(true);
}

QStringList TOptions::FileFilters() {
    // Linux names are case-sensitive: both spellings a camera or a program writes.
    const char* const extensions[] = {"avi", "mp4", "mkv", "mov", "mjpeg", "mjpg", "m4v",
                                      "ogv", "webm", "mpg", "mpeg", "wmv"};
    QStringList patterns;
    for (const char* e : extensions) patterns << "*." + QString(e);
    for (const char* e : extensions) patterns << "*." + QString(e).toUpper();
    return {Text("Videosoubory (") + patterns.join(' ') + ")", Text("Všechny soubory (*)")};
}

std::string TOptions::FileLine() const { return Memo1->text().section('\n', 0, 0).toStdString(); }

void TOptions::SetFileSource(const std::string& path) {
    RadioButton2->setChecked(true);
    video_.SourceType = false;
    Memo1->setText(QString::fromStdString(path));
}

void TOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;  // brought back from the task bar: not opened anew
    Guarded([this] {
        TDialogBusy busy(this);
        FormShow();
    });
}

void TOptions::FormShow() {
    beforeShow_ = video_.Snapshot();
    (video_.SourceType ? RadioButton1 : RadioButton2)->setChecked(true);
    ComboBox1->clear();
    for (const std::string& name : video_.DeviceNames()) ComboBox1->addItem(QString::fromStdString(name));
    if (ComboBox1->count() == 0) return;  // the running video is not touched
    ComboBox1->setCurrentIndex(video_.DeviceIndex < ComboBox1->count() ? video_.DeviceIndex : -1);
    ComboBox1Change();
}

void TOptions::ComboBox1Change() {
    // A device that cannot be opened throws here: the resolution list keeps its entries.
    FillResolutions(video_.ChooseDevice(ComboBox1->currentIndex()));
}

void TOptions::FillResolutions(int selected) {
    ComboBox2->clear();
    for (const std::string& d : video_.ResolutionList()) ComboBox2->addItem(QString::fromStdString(d));
    ComboBox2->setCurrentIndex(selected);  // -1: an index past the end selects nothing
}

void TOptions::Button1Click() {
    {
        TDialogBusy busy(this);
        // A failing start leaves the dialog open, with the choices taken over.
        video_.Accept(ComboBox1->currentIndex(), ComboBox2->currentIndex(), RadioButton1->isChecked());
    }
    beforeShow_.reset();
    accept();
}

void TOptions::Button2Click() { reject(); }

void TOptions::reject() {
    QDialog::reject();
    if (!beforeShow_) return;
    const TVideoSnapshot before = *beforeShow_;
    beforeShow_.reset();
    Guarded([&] { video_.Restore(before); });
}

void TOptions::Button3Click() {
    if (OpenDialog1 == nullptr) {
        // Made when first needed: a file dialog watches the file system from a thread of its own.
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setNameFilters(FileFilters());
    }
    const QString current = Memo1->text().section('\n', 0, 0);
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        OpenDialog1->setDirectory(info.absolutePath());
        OpenDialog1->selectFile(info.fileName());
    }
    const int result = OpenDialog1->exec();
    // Enter in the file name box can close the dialog while its completion
    // list is still up; left open, that list would take the next click (on
    // "Storno", say) only to close itself.
    for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>())
        if (completer->popup() != nullptr) completer->popup()->hide();
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    if (result != QDialog::Accepted) return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (!chosen.isEmpty()) Memo1->setText(chosen.first());
}

TProgress::TProgress() : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(Text("Prosím čekejte..."));
    setFixedSize(ClientWidth, ClientHeight);
    Label1 = new QLabel(Text("Spouštím video..."), this);
    Label1->move(96, 16);
    Label1->adjustSize();
}

}  // namespace poloha::ui
