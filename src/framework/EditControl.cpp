/*
 * Forwards text calls to the dialog by a stored pointer and id, holding no window handle itself.
 */
#include "EditControl.h"

#include "Dialog.h"

namespace framework {

bool EditControl::Attach(Dialog& dialog, int id)
{
    // Checked before anything is stored, so a failed attach keeps the earlier binding.
    if (dialog.GetDlgItem(id) == nullptr) return false;
    dialog_ = &dialog;
    id_ = id;
    return true;
}

void EditControl::SetWindowText(const char* text)
{
    if (dialog_ != nullptr) dialog_->SetDlgItemText(id_, text);
}

int EditControl::GetWindowText(char* buffer, int capacity) const
{
    if (dialog_ != nullptr) return dialog_->GetDlgItemText(id_, buffer, capacity);
    // An unattached control still yields a terminated empty string when the buffer has room.
    if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
    return 0;
}

HWND EditControl::GetSafeHwnd() const { return dialog_ != nullptr ? dialog_->GetDlgItem(id_) : nullptr; }

}  // namespace framework
