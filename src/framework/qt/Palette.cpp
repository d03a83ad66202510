/*
 * Measures the contrast between colours and shifts disabled text that falls short of it.
 * WithReadableDisabledText passes each text role through readableOn, which blends the colour
 * toward black or white in steps of one percent until ContrastRatio is high enough. The ratio
 * rests on luminance, summed from channels with their sRGB gamma undone.
 */
#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace framework::qt {

namespace {

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// colour moved toward black or white, whichever can stand out more from
// background, just far enough to be readable on it.
QColor readableOn(const QColor& colour, const QColor& background)
{
    if (ContrastRatio(colour, background) >= readableContrast) return colour;
    double light = luminance(background);
    // Weighs black's contrast against white's: a luminance of 0.5 gives 0.55 / 0.05 = 11 for
    // black, 1.05 / 0.55 = 1.9 for white.
    QColor end = (light + 0.05) / 0.05 >= 1.05 / (light + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
    QColor from = colour.toRgb();
    for (int step = 1; step <= 100; ++step) {
        double t = step / 100.0;
        QColor mixed = QColor::fromRgbF(static_cast<float>(from.redF() + (end.redF() - from.redF()) * t),
                                        static_cast<float>(from.greenF() + (end.greenF() - from.greenF()) * t),
                                        static_cast<float>(from.blueF() + (end.blueF() - from.blueF()) * t));
        if (ContrastRatio(mixed, background) >= readableContrast) return mixed;
    }
    // The better end reaches at least about 4.58, the square root of 21, so step 100 should
    // already have passed.
    return end;
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    double la = luminance(a);
    double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette WithReadableDisabledText(QPalette palette)
{
    QColor face = palette.color(QPalette::Disabled, QPalette::Window);
    // Edits fill their background with Base, so it must be the colour the text is measured
    // against.
    palette.setColor(QPalette::Disabled, QPalette::Base, face);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, readableOn(palette.color(QPalette::Disabled, role), face));
    }
    return palette;
}

}  // namespace framework::qt
