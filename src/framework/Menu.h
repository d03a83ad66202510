// A menu as a list of items, shown by the toolkit when it pops up.
#pragma once

#include "WindowsTypes.h"

#include <string>
#include <vector>

namespace framework {

class Menu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;
    };

    // MF_STRING and MF_SEPARATOR items; false for any other kind.
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    const std::vector<Item>& items() const { return items_; }

private:
    std::vector<Item> items_;
};

}  // namespace framework
