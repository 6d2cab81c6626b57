// The step properties window "Vlastnosti kroku", beside the main window.
#pragma once

#include <QWidget>

namespace poloha {
class TCore;
}

namespace poloha::ui {

struct TForms;

class TPropertiesForm : public QWidget {
public:
    // FormCreate: shown when the main window's "Zobrazit vlastnosti" is checked.
    TPropertiesForm(TCore& core, TForms& forms, bool show);

protected:
    void showEvent(QShowEvent* event) override;   // FormShow: beside the main window
    void closeEvent(QCloseEvent* event) override;  // FormClose: the box is unchecked

private:
    TCore& core_;
    TForms& forms_;
};

}  // namespace poloha::ui
