// Small lookups the dialog tests share.
#pragma once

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

inline std::string textOf(const framework::Dialog& dialog, int id)
{
    char buffer[128];
    dialog.GetDlgItemText(id, buffer, sizeof buffer);
    return buffer;
}

inline QAbstractButton* buttonOf(const framework::Dialog& dialog, int id)
{
    return qobject_cast<QAbstractButton*>(itemOf(dialog, id));
}

inline QLineEdit* editOf(const framework::Dialog& dialog, int id)
{
    return qobject_cast<QLineEdit*>(itemOf(dialog, id));
}

constexpr int sensorButtons[] = {ids::limitCcwA, ids::limitCwA, ids::originA, ids::bOriginA,
                                 ids::limitCcwB, ids::limitCwB, ids::originB,  ids::bOriginB};

// The sensor buttons that carry a mark, in id order.
inline std::vector<int> markedSensors(const framework::Dialog& dialog)
{
    std::vector<int> ids;
    for (int id : sensorButtons) {
        if (dialog.IsDlgButtonChecked(id) != 0) ids.push_back(id);
    }
    return ids;
}

// A test-case name from any text: letters and digits kept, the rest '_'.
inline std::string caseName(const std::string& text)
{
    std::string name;
    for (char c : text) name += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
    return name.empty() ? "empty" : name;
}
