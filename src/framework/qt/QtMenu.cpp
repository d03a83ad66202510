/*
 * Adds and reads menu entries through handle_, which points to a MenuItems list. The dialog's Impl
 * owns the system menu's list and attaches it here; with no list attached, each call reports
 * failure or gives empty text.
 */
#include "framework/Menu.h"

#include "AnsiText.h"
#include "QtDialogImpl.h"

namespace framework {

BOOL Menu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    qt::MenuItems* menu = qt::Items(handle_);
    if (menu == nullptr) return FALSE;
    if (flags == MF_SEPARATOR) {
        menu->items.push_back({MF_SEPARATOR, 0, {}});
        return TRUE;
    }
    // Flags are compared whole, so a string item combined with any other flag is refused.
    if (flags != MF_STRING) return FALSE;
    menu->items.push_back({MF_STRING, id, text != nullptr ? text : ""});
    return TRUE;
}

int Menu::GetMenuItemCount() const
{
    const qt::MenuItems* menu = qt::Items(handle_);
    // -1 tells a missing menu from an empty one, which gives 0.
    return menu != nullptr ? static_cast<int>(menu->items.size()) : -1;
}

UINT Menu::GetMenuItemID(int position) const
{
    const qt::MenuItems* menu = qt::Items(handle_);
    // A separator answers 0, the id it was stored with.
    if (menu == nullptr || position < 0 || position >= static_cast<int>(menu->items.size())) return ~0u;
    return static_cast<UINT>(menu->items[static_cast<std::size_t>(position)].id);
}

int Menu::GetMenuString(int position, char* buffer, int capacity) const
{
    const qt::MenuItems* menu = qt::Items(handle_);
    bool exists = menu != nullptr && position >= 0 && position < static_cast<int>(menu->items.size());
    const char* text = exists ? menu->items[static_cast<std::size_t>(position)].text.c_str() : "";
    return qt::CopyAnsi(QString::fromLatin1(text), buffer, capacity);
}

}  // namespace framework
