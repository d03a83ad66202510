/*
 * Turns a dialog template's font fields into a QFont and measures a font for the dialog base
 * units. Dialog::Create puts the font on its window first and measures the window's font after, so
 * the dialog's size follows the font in use.
 */
#include "QtFont.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>
#include <cstring>

namespace framework::qt {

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

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The mean width of the 52 letters, rounded to nearest: 390 pixels give 416 / 52 = 8, 389 give
    // 7.
    return {(width + 26) / 52, metrics.height()};
}

QFont TemplateFont(const DialogTemplate& dialogTemplate)
{
    QStringList families;
    const char* face = dialogTemplate.typeface != nullptr ? dialogTemplate.typeface : "";
    families << QString::fromLatin1(face);
    for (const FaceSubstitute& substitute : faceSubstitutes) {
        // The match is exact, case included; a face outside the table goes on with its own name
        // alone.
        if (std::strcmp(substitute.face, face) != 0) continue;
        for (const char* family : substitute.substitutes) families << QString::fromLatin1(family);
    }
    QFont font;
    font.setFamilies(families);
    // 8 points come to 768 / 72 = 10.67, so 11 pixels. Qt rejects a pixel size below 1, hence the
    // floor.
    font.setPixelSize(std::max(1, MulDiv(dialogTemplate.pointSize, dotsPerInch, pointsPerInch)));
    font.setWeight(dialogTemplate.weight > 0 ? QFont::Weight(std::clamp(dialogTemplate.weight, 100, 900))
                                             : QFont::Normal);
    font.setItalic(dialogTemplate.italic);
    return font;
}

}  // namespace framework::qt
