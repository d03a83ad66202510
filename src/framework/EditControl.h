// An edit control object: attached to an edit of a dialog by id, it reaches
// that edit directly. The dialog outlives the objects attached to it, as the
// program's dialog holds its own.
#pragma once

#include "WindowsTypes.h"

namespace framework {

class Dialog;

class EditControl {
public:
    // Attaches to the edit with id on dialog; false when there is none.
    bool Attach(Dialog& dialog, int id);
    bool IsAttached() const { return dialog_ != nullptr; }
    int GetDlgCtrlID() const { return id_; }

    // Nothing happens while the object is not attached or its dialog has no window.
    void SetWindowText(const char* text);
    int GetWindowText(char* buffer, int capacity) const;
    HWND GetSafeHwnd() const;

private:
    Dialog* dialog_ = nullptr;
    int id_ = 0;
};

}  // namespace framework
