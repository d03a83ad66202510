// Small lookups the dialog tests share, through the framework's own calls, so
// that they hold on either backend.
#pragma once

#include "framework/Dialog.h"
#include "resources/ResourceIds.h"

#include <string>
#include <vector>

inline std::string textOf(const framework::Dialog& dialog, int id)
{
    char buffer[128];
    dialog.GetDlgItemText(id, buffer, sizeof buffer);
    return buffer;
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
