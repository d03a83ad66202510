/*
 * Turns dialog-unit rectangles into pixels, with a rounding multiply-divide defined here for
 * platforms other than Windows.
 */
#include "DialogUnits.h"

#include <climits>
#include <cstdlib>

namespace framework {

#ifndef _WIN32
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    long long product = static_cast<long long>(number) * numerator;
    // Adding half the denominator rounds the magnitude: 7 * 6 / 4 gives (42 + 2) / 4 = 11, and -7
    // gives -11.
    long long magnitude = (std::llabs(product) + std::llabs(static_cast<long long>(denominator)) / 2) /
                          std::llabs(static_cast<long long>(denominator));
    bool negative = (product < 0) != (denominator < 0);
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) return -1;
    return static_cast<int>(result);
}
#endif

Rect DialogUnitsToPixels(int x, int y, int w, int h, DialogBaseUnits units)
{
    int left = MulDiv(x, units.x, 4);
    int top = MulDiv(y, units.y, 8);
    // With units.x 6, x 1 and w 1 each become 2, so right is 4; converting x + w at once would
    // give 3.
    return {left, top, left + MulDiv(w, units.x, 4), top + MulDiv(h, units.y, 8)};
}

}  // namespace framework
