// The method editor "Editace metod".
#pragma once

#include <QDialog>

namespace poloha {
class TCore;
}

namespace poloha::ui {

class TEdit : public QDialog {
public:
    explicit TEdit(TCore& core);

private:
    TCore& core_;
};

}  // namespace poloha::ui
