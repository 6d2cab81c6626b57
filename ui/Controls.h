// Small helpers the windows share to build their controls in pixels.
#pragma once

#include <QLabel>
#include <QString>

namespace poloha::ui {

inline QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// A label at (x, y), as wide as its text.
inline QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(Text(text), parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

}  // namespace poloha::ui
