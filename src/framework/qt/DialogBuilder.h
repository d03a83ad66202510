// Controls made from template items, and their text as one call for every kind.
#pragma once

#include "framework/DialogTemplate.h"
#include "framework/DialogUnits.h"

#include <QString>

class QWidget;

namespace framework::qt {

// The widget for item on parent, placed and styled as the item says.
QWidget* CreateControl(const ControlTemplate& item, QWidget* parent, DialogBaseUnits units);

// Narrows the control's font, down to a limit, until its text fits the room the
// control leaves for it.
void FitText(QWidget* control);

bool IsAutoRadioButton(const ControlTemplate& item);

QString ControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);

}  // namespace framework::qt
