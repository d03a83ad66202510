#include "DialogWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTimerEvent>

namespace framework::qt {

DialogWindow::DialogWindow(Dialog::Impl& owner, QWidget* parent) : QDialog(parent), owner_(owner) {}

void DialogWindow::reject() { owner_.owner.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

void DialogWindow::closeEvent(QCloseEvent* event)
{
    if (isVisible()) owner_.owner.SendMessage(WM_CLOSE);
    // The window closes only if the dialog ended on the way.
    event->setAccepted(!isVisible());
}

void DialogWindow::timerEvent(QTimerEvent* event) { owner_.TimerFired(event->timerId()); }

void DialogWindow::paintEvent(QPaintEvent*)
{
    owner_.inPaint = true;
    owner_.owner.SendMessage(WM_PAINT);
    owner_.inPaint = false;
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // X11 window managers keep the title bar's menu to themselves, so a right
    // click anywhere on the dialog offers the system menu instead; an edit keeps
    // its own menu of cut, copy and paste, also a disabled one.
    if (event->reason() == QContextMenuEvent::Mouse && qobject_cast<QLineEdit*>(childAt(event->pos())) == nullptr) {
        owner_.ShowSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace framework::qt
