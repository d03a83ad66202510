// Small lookups the dialog tests share.
#pragma once

#include "framework/Dialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <initializer_list>
#include <string>
#include <vector>

// The id of a control of dialog, 0 for a widget that is none of its numbered controls.
inline int idOf(const framework::Dialog& dialog, const QWidget* widget)
{
    for (int id : {1, 103, 104, 105, 106, 110, 111, 189, 190, 192, 193, 194, 195, 196, 197, 199, 200, 201,
                   202, 203, 204, 205, 206}) {
        if (widget != nullptr && dialog.GetDlgItem(id) == widget) return id;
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
    return qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
}

inline QLineEdit* editOf(const framework::Dialog& dialog, int id)
{
    return qobject_cast<QLineEdit*>(dialog.GetDlgItem(id));
}

constexpr int sensorButtons[] = {199, 200, 201, 202, 203, 204, 205, 206};

// The sensor buttons that carry a mark, in id order.
inline std::vector<int> markedSensors(const framework::Dialog& dialog)
{
    std::vector<int> ids;
    for (int id : sensorButtons) {
        if (buttonOf(dialog, id)->isChecked()) ids.push_back(id);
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
