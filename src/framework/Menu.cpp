/*
 * Appends items in call order; flags are compared whole, so MF_STRING combined with another flag
 * is refused.
 */
#include "Menu.h"

namespace framework {

BOOL Menu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    if (flags == MF_SEPARATOR) {
        items_.push_back({MF_SEPARATOR, 0, {}});
        return TRUE;
    }
    if (flags != MF_STRING) return FALSE;
    items_.push_back({MF_STRING, id, text != nullptr ? text : ""});
    return TRUE;
}

}  // namespace framework
