#include "ui/UPropertiesForm.h"

#include <QCloseEvent>

#include "app/Core.h"
#include "platform/Canvas.h"
#include "ui/Forms.h"
#include "ui/UMainWindow.h"

namespace poloha::ui {

TPropertiesForm::TPropertiesForm(TCore& core, TForms& forms, bool show)
    : QWidget(nullptr, Qt::Window), core_(core), forms_(forms) {
    setWindowTitle(QString::fromUtf8("Vlastnosti kroku"));
    resize(194 - TCanvas::FrameExtraWidth, 191 - TCanvas::FrameExtraHeight);
    setVisible(show);
}

void TPropertiesForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (const TMainWindow* main = forms_.MainWindow) {
        const QRect frame = main->frameGeometry();
        move(frame.left() + frame.width(), frame.top());
    }
}

void TPropertiesForm::closeEvent(QCloseEvent* event) {
    event->accept();
    if (forms_.MainWindow) forms_.MainWindow->CheckBox4->setChecked(false);
}

}  // namespace poloha::ui
