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
    if (buffer == nullptr || capacity <= 0) return 0;
    QByteArray text = edit_.isNull() ? QByteArray() : ToAnsi(edit_->text());
    int n = 0;
    while (n < capacity - 1 && n < text.size() && text[n] != '\0') {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = '\0';
    return n;
}

}  // namespace framework
