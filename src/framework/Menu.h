// A menu by its handle: the system's menu on Windows, the backend's list of
// items elsewhere.
#pragma once

#include "WindowsTypes.h"

namespace framework {

class Menu {
public:
    explicit Menu(HMENU handle = nullptr) : handle_(handle) {}

    // MF_STRING and MF_SEPARATOR items; false for any other kind.
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    int GetMenuItemCount() const;
    // The command id of the item at position; 0 for a separator, -1 as unsigned
    // when there is no such item.
    UINT GetMenuItemID(int position) const;
    // At most capacity - 1 characters of the item's text, NUL-terminated; the
    // number of characters copied, 0 for a separator.
    int GetMenuString(int position, char* buffer, int capacity) const;

    HMENU GetSafeHmenu() const { return handle_; }
    void Attach(HMENU handle) { handle_ = handle; }

private:
    HMENU handle_;
};

}  // namespace framework
