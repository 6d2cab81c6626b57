// The video-source dialog "Nastavení" and the wait window "Prosím čekejte...".
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <string>

namespace poloha {
class TVideoOptions;
}

namespace poloha::ui {

class TOptions : public QDialog {
public:
    static constexpr int ClientWidth = 435, ClientHeight = 296;

    // FormCreate: the source type and the file name of the settings.
    explicit TOptions(TVideoOptions& video);

    // What the main window takes into the settings when it closes.
    bool CameraChecked() const { return RadioButton1->isChecked(); }
    std::string FileLine() const;
    // The file becomes the source, as if chosen here.
    void SetFileSource(const std::string& path);

    QRadioButton* RadioButton1;  // "Kamera"
    QRadioButton* RadioButton2;  // "Soubor"
    QLineEdit* Memo1;            // the file's path

private:
    TVideoOptions& video_;
};

class TProgress : public QDialog {
public:
    static constexpr int ClientWidth = 266, ClientHeight = 47;
    TProgress();
    QLabel* Label1;
};

}  // namespace poloha::ui
