#include "ui/UOptionsForm.h"

#include "video/UOptions.h"

namespace poloha::ui {

TOptions::TOptions(TVideoOptions& video) : QDialog(nullptr), video_(video) {
    setWindowTitle(QString::fromUtf8("Nastavení"));
    setFixedSize(ClientWidth, ClientHeight);
    RadioButton1 = new QRadioButton(QString::fromUtf8("Kamera"), this);
    RadioButton1->setGeometry(16, 24, 113, 17);
    RadioButton2 = new QRadioButton(QString::fromUtf8("Soubor"), this);
    RadioButton2->setGeometry(16, 152, 113, 17);
    Memo1 = new QLineEdit(this);
    Memo1->setGeometry(16 + 8, 171 + 32, 313, 25);
    // The dialog's choices are the source of the next start, also from "Hrát".
    connect(Memo1, &QLineEdit::textChanged, this, [this](const QString& text) { video_.SourceFilename = text.toStdString(); });
    Memo1->setText(QString::fromStdString(video_.SourceFilename));
    (video_.SourceType ? RadioButton1 : RadioButton2)->setChecked(true);
}

std::string TOptions::FileLine() const { return Memo1->text().section('\n', 0, 0).toStdString(); }

void TOptions::SetFileSource(const std::string& path) {
    RadioButton2->setChecked(true);
    video_.SourceType = false;
    Memo1->setText(QString::fromStdString(path));
}

TProgress::TProgress() : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QString::fromUtf8("Prosím čekejte..."));
    setFixedSize(ClientWidth, ClientHeight);
    Label1 = new QLabel(QString::fromUtf8("Spouštím video..."), this);
    Label1->move(96, 16);
    Label1->adjustSize();
}

}  // namespace poloha::ui
