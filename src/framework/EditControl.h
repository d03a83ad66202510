// An edit control object: attached to an edit of a dialog by id, it reaches
// that edit directly.
#pragma once

#include <QLineEdit>
#include <QPointer>

namespace framework {

class Dialog;

class EditControl {
public:
    EditControl();
    ~EditControl();

    // Attaches to the edit with id on dialog; false when there is none.
    bool Attach(const Dialog& dialog, int id);
    bool IsAttached() const { return !edit_.isNull(); }
    int GetDlgCtrlID() const { return id_; }

    // Nothing happens while the object is not attached.
    void SetWindowText(const char* text);
    int GetWindowText(char* buffer, int capacity) const;

    QLineEdit* widget() const { return edit_.data(); }

private:
    QPointer<QLineEdit> edit_;
    int id_ = 0;
};

}  // namespace framework
