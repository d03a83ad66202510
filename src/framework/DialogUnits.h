// Dialog units to pixels, as the classic dialog manager converts them: a
// horizontal unit is a quarter of the font's average character width, a vertical
// unit an eighth of its height.
#pragma once

#include "WindowsTypes.h"

namespace framework {

struct DialogBaseUnits {
    int x;  // average width of "A".."Z", "a".."z", rounded
    int y;  // font height
};

#ifdef _WIN32
using ::MulDiv;
#else
// number * numerator / denominator, rounded half away from zero, on 64 bits;
// -1 for a zero denominator or a result beyond int.
int MulDiv(int number, int numerator, int denominator);
#endif

// Position and size each converted on their own, as controls are created.
Rect DialogUnitsToPixels(int x, int y, int w, int h, DialogBaseUnits units);

}  // namespace framework
