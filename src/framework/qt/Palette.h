// Colours the dialogs draw with, kept readable whatever the desktop's palette.
#pragma once

#include <QColor>
#include <QPalette>

namespace framework::qt {

// The contrast ratio of two colours as the accessibility guidelines (WCAG 2)
// define it: 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b);

// The least a text must stand out from what it is drawn on to be read.
constexpr double readableContrast = 4.5;

// palette with its disabled texts drawn on the window's face, as the classic
// look draws a disabled edit, in a colour that keeps readableContrast to it.
QPalette WithReadableDisabledText(QPalette palette);

}  // namespace framework::qt
