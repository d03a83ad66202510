// The template's font and its dialog base units on this machine's toolkit.
#pragma once

#include "framework/DialogTemplate.h"
#include "framework/DialogUnits.h"

#include <QFont>
#include <QRect>

namespace framework::qt {

DialogBaseUnits BaseUnitsOf(const QFont& font);

inline QRect ToQRect(const Rect& rect)
{
    return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// The template's font as this machine has it: the face by name through
// fontconfig, with metric-compatible stand-ins for the classic faces, at the
// pixel size the point size gives at 96 dots per inch.
QFont TemplateFont(const DialogTemplate& dialogTemplate);

}  // namespace framework::qt
