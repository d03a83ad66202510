#include "DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace framework {

namespace {

constexpr int dotsPerInch = 96;
constexpr int pointsPerInch = 72;

struct FaceSubstitute {
    const char* face;
    const char* substitutes[2];
};

// Liberation's faces keep the metrics of the faces they stand in for; MS Sans
// Serif has no such twin, so the nearest sans faces stand in.
constexpr FaceSubstitute faceSubstitutes[] = {
    {"Times New Roman", {"Liberation Serif", "DejaVu Serif"}},
    {"MS Sans Serif", {"Liberation Sans", "DejaVu Sans"}},
    {"MS Shell Dlg", {"Liberation Sans", "DejaVu Sans"}},
    {"Arial", {"Liberation Sans", "DejaVu Sans"}},
    {"Courier New", {"Liberation Mono", "DejaVu Sans Mono"}},
};

}  // namespace

int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long magnitude = (std::llabs(product) + std::llabs(static_cast<long long>(denominator)) / 2) /
                          std::llabs(static_cast<long long>(denominator));
    bool negative = (product < 0) != (denominator < 0);
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) return -1;
    return static_cast<int>(result);
}

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(width + 26) / 52, metrics.height()};
}

QRect DialogUnitsToPixels(int x, int y, int w, int h, DialogBaseUnits units)
{
    return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(w, units.x, 4), MulDiv(h, units.y, 8));
}

QFont TemplateFont(const DialogTemplate& dialogTemplate)
{
    QStringList families;
    const char* face = dialogTemplate.typeface != nullptr ? dialogTemplate.typeface : "";
    families << QString::fromLatin1(face);
    for (const FaceSubstitute& substitute : faceSubstitutes) {
        if (std::strcmp(substitute.face, face) != 0) continue;
        for (const char* family : substitute.substitutes) families << QString::fromLatin1(family);
    }
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(std::max(1, MulDiv(dialogTemplate.pointSize, dotsPerInch, pointsPerInch)));
    font.setWeight(dialogTemplate.weight > 0 ? QFont::Weight(std::clamp(dialogTemplate.weight, 100, 900))
                                             : QFont::Normal);
    font.setItalic(dialogTemplate.italic);
    return font;
}

}  // namespace framework
