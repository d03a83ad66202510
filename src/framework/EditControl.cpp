#include "EditControl.h"

#include "AnsiText.h"
#include "Dialog.h"
#include "DialogBuilder.h"

#include <QLineEdit>

namespace framework {

EditControl::EditControl() = default;

EditControl::~EditControl() = default;

bool EditControl::Attach(const Dialog& dialog, int id)
{
    auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(id));
    if (edit == nullptr) return false;
    edit_ = edit;
    id_ = id;
    return true;
}

void EditControl::SetWindowText(const char* text)
{
    if (!edit_.isNull()) SetControlText(edit_.data(), FromAnsi(text));
}

int EditControl::GetWindowText(char* buffer, int capacity) const
{
    return CopyAnsi(edit_.isNull() ? QString() : ControlText(edit_.data()), buffer, capacity);
}

}  // namespace framework
