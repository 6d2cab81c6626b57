#include "ui/UEdit.h"

#include "app/Core.h"
#include "platform/Canvas.h"

namespace poloha::ui {

TEdit::TEdit(TCore& core) : QDialog(nullptr), core_(core) {
    setWindowTitle(QString::fromUtf8("Editace metod"));
    resize(718 - TCanvas::FrameExtraWidth, 370 - TCanvas::FrameExtraHeight);
}

}  // namespace poloha::ui
