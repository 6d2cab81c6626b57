#include "ui/UErrorReport.h"

namespace poloha::ui {

TOsetreniVyjimek::TOsetreniVyjimek() : QDialog(nullptr) {
    setWindowTitle(QString::fromUtf8("Hlášení o chybě"));
    setFixedSize(ClientWidth, ClientHeight);
}

}  // namespace poloha::ui
