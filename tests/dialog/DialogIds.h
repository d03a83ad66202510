// Lookups of the dialog tests that work on the Qt backend's widgets.
#pragma once

#include "DialogLookups.h"
#include "framework/Dialog.h"
#include "framework/Resource.h"
#include "framework/WindowsTypes.h"
#include "framework/qt/QtHandles.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <initializer_list>
#include <string>
#include <vector>

// The dialog's toolkit window and the widget of one of its controls.
inline QDialog* windowOf(const framework::Dialog& dialog) { return framework::qt::Window(dialog); }
inline QWidget* itemOf(const framework::Dialog& dialog, int id) { return framework::qt::Item(dialog, id); }

// The id of a control of the operator dialog, 0 for a widget that is none of its
// numbered controls.
inline int idOf(const framework::Dialog& dialog, const QWidget* widget)
{
    if (widget == nullptr) return 0;
    for (const framework::ControlTemplate& control : framework::FindDialogTemplate(ids::mainDialog)->controls) {
        if (control.id > 0 && itemOf(dialog, control.id) == widget) return control.id;
    }
    return 0;
}

inline QAbstractButton* buttonOf(const framework::Dialog& dialog, int id)
{
    return qobject_cast<QAbstractButton*>(itemOf(dialog, id));
}

inline QLineEdit* editOf(const framework::Dialog& dialog, int id)
{
    return qobject_cast<QLineEdit*>(itemOf(dialog, id));
}
