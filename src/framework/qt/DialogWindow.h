// The toolkit window of a Dialog: turns the toolkit's events into the messages
// the dialog's maps dispatch.
#pragma once

#include <QDialog>

#include "QtDialogImpl.h"

namespace framework::qt {

class DialogWindow : public QDialog {
public:
    DialogWindow(Dialog::Impl& owner, QWidget* parent);

    // Escape (and the toolkit's own close path) is the cancel command.
    void reject() override;

    Dialog::Impl& Owner() const { return owner_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // On the edits: the Menu key opens the system menu, and X sends the
    // focused edit a context menu request for it besides.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Dialog::Impl& owner_;
};

}  // namespace framework::qt
