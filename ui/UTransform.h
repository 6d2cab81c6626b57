// The transformation view "Geometrická transformace": the calibration pairs,
// the ratio of the screen range to the eye range, and how the fitted mapping
// bends a grid of eye positions onto the screen (blue: the eye grid, red:
// where it lands, shrunk from the screen to the picture), with the targets of
// the last validation and where the pointer was.
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <QWidget>

#include "platform/Canvas.h"

namespace poloha {
class TCore;
}

namespace poloha::ui {

class TTransformPicture;

class TTransform : public QWidget {
public:
    // FormCreate: the nine default pairs are loaded and fitted.
    explicit TTransform(TCore& core);
    ~TTransform() override;

    // Refreshes the list, the label and the picture; "&Vložit" and "&Reset"
    // call it after changing the pairs, so the list is current even while the
    // window is hidden. ERangeError when a grid point does not map into 32
    // bits (the picture then stops there).
    void FormPaint();

    QLabel* Label1;
    QLabel* Label2;  // the last validation of the mapping in force
    QTreeWidget* ListView1;
    QWidget* PaintBox2;
    TCanvas& Picture() { return picture_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TCore& core_;
    TCanvas picture_;
};

}  // namespace poloha::ui
