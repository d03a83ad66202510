// Dialog units to pixels, as the classic dialog manager converts them: a
// horizontal unit is a quarter of the font's average character width, a vertical
// unit an eighth of its height.
#pragma once

#include "DialogTemplate.h"

#include <QFont>
#include <QRect>

namespace framework {

struct DialogBaseUnits {
    int x;  // average width of "A".."Z", "a".."z", rounded
    int y;  // font height
};

// number * numerator / denominator, rounded half away from zero, on 64 bits;
// -1 for a zero denominator or a result beyond int.
int MulDiv(int number, int numerator, int denominator);

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Position and size each converted on their own, as controls are created.
QRect DialogUnitsToPixels(int x, int y, int w, int h, DialogBaseUnits units);

// The template's font as this machine has it: the face by name through
// fontconfig, with metric-compatible stand-ins for the classic faces, at the
// pixel size the point size gives at 96 dots per inch.
QFont TemplateFont(const DialogTemplate& dialogTemplate);

}  // namespace framework
