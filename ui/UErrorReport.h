// The error report dialog "Hlášení o chybě".
#pragma once

#include <QDialog>

namespace poloha::ui {

class TOsetreniVyjimek : public QDialog {
public:
    static constexpr int ClientWidth = 296, ClientHeight = 126;
    TOsetreniVyjimek();
};

}  // namespace poloha::ui
