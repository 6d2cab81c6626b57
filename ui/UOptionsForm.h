// The video-source dialog "Nastavení" and the wait window "Prosím čekejte...".
//
// The dialog shows the capture device list taken at start, the media types of
// the chosen device and the file line; what its buttons do is TVideoOptions'
// (video/UOptions.h). Opening it prepares the chosen device, which stops the
// running video; "Storno" brings that video back.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <optional>
#include <string>

#include "video/UOptions.h"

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

    // Handlers (UI thread); errors go to the caller.
    void FormShow();        // the lists filled, the chosen device prepared
    void ComboBox1Change(); // another device: its media types
    void Button1Click();    // "Ok": the choices taken, the video started, the dialog closed
    void Button2Click();    // "Storno"
    void Button3Click();    // "Otevřít...": a file chosen in OpenDialog1

    QGroupBox* RadioGroup1;      // "Zdroj"
    QRadioButton* RadioButton1;  // "Kamera"
    QGroupBox* GroupBox1;        // the device settings
    QLabel* Label2;
    QComboBox* ComboBox1;        // the capture devices
    QLabel* Label4;
    QComboBox* ComboBox2;        // the media types of the chosen device
    QRadioButton* RadioButton2;  // "Soubor"
    QGroupBox* GroupBox2;        // the file settings
    QLabel* Label3;
    QLineEdit* Memo1;            // the file's path
    QPushButton* Button3;        // "Otevřít..."
    QPushButton* Button2;        // "Storno"
    QPushButton* Button1;        // "Ok"
    QFileDialog* OpenDialog1 = nullptr;  // made by the first "Otevřít..."

    // The file dialog's filters: video files first, then every file.
    static QStringList FileFilters();

    // Closing the dialog other than with "Ok" (also Esc or the title bar) is "Storno".
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillResolutions(int selected);

    TVideoOptions& video_;
    std::optional<TVideoSnapshot> beforeShow_;  // the video when the dialog opened, until it closes
};

class TProgress : public QDialog {
public:
    static constexpr int ClientWidth = 266, ClientHeight = 47;
    TProgress();
    QLabel* Label1;
};

}  // namespace poloha::ui
