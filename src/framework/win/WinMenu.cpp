/*
 * Passes each menu call on to the system through handle_, and answers by itself when no menu is
 * attached: FALSE, -1, ~0u or an empty text.
 */
#include "framework/Menu.h"

namespace framework {

BOOL Menu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    // The flags are compared whole, so a combination such as MF_STRING | MF_GRAYED is refused.
    if (handle_ == nullptr || (flags != MF_STRING && flags != MF_SEPARATOR)) return FALSE;
    return ::AppendMenuA(handle_, flags, id, flags == MF_SEPARATOR ? nullptr : text);
}

int Menu::GetMenuItemCount() const { return handle_ != nullptr ? ::GetMenuItemCount(handle_) : -1; }

UINT Menu::GetMenuItemID(int position) const
{
    return handle_ != nullptr ? ::GetMenuItemID(handle_, position) : ~0u;
}

int Menu::GetMenuString(int position, char* buffer, int capacity) const
{
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = '\0';
    if (handle_ == nullptr) return 0;
    return ::GetMenuStringA(handle_, static_cast<UINT>(position), buffer, capacity, MF_BYPOSITION);
}

}  // namespace framework
