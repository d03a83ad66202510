// The modal watcher and the operator's actions on Qt Widgets.
#include "ModalWatcher.h"

#include "DialogIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// The message-box type bits that ask for each of the toolkit's icons.
framework::UINT typeOfIcon(QMessageBox::Icon icon)
{
    // A box without an icon falls to the default and gives 0, the value Seen keeps for none.
    switch (icon) {
    case QMessageBox::Critical:
        return framework::MB_ICONSTOP;
    case QMessageBox::Question:
        return framework::MB_ICONQUESTION;
    case QMessageBox::Warning:
        return framework::MB_ICONEXCLAMATION;
    case QMessageBox::Information:
        return framework::MB_ICONINFORMATION;
    default:
        return 0;
    }
}

}  // namespace

// Keeps the toolkit's timer out of the header. The reference to the owner stays valid because the
// watcher owns this object and can be neither copied nor moved. Destroying the watcher destroys
// the timer, and the looks end with it.
struct ModalWatcher::Impl {
    Impl(ModalWatcher& owner, std::function<void(framework::HWND)> whileOpen)
        : owner(owner), whileOpen(std::move(whileOpen))
    {
        // Capturing this is sound because the object lives at one heap address and the connection
        // ends with the timer, its own member.
        QObject::connect(&timer, &QTimer::timeout, [this] { look(); });
        timer.start(5);
    }

    void look();

    ModalWatcher& owner;
    QTimer timer;
    std::function<void(framework::HWND)> whileOpen;
};

ModalWatcher::ModalWatcher(std::function<void(framework::HWND)> whileOpen)
    : impl_(std::make_unique<Impl>(*this, std::move(whileOpen)))
{
}

// Defined here, where Impl is complete; the header only declares it, and unique_ptr needs the full
// type to delete it.
ModalWatcher::~ModalWatcher() = default;

void ModalWatcher::Impl::look()
{
    QWidget* modal = QApplication::activeModalWidget();
    // Without the title test the watcher would press the main dialog's own default button and end
    // the run under test.
    if (modal == nullptr || !modal->isVisible() || isMainDialogTitle(modal->windowTitle().toStdString())) return;
    timer.stop();  // no second look while the callback runs its own loops
    // These defaults stand for a dialog that is no message box: only its caption is recorded.
    Seen record{modal->windowTitle().toStdString(), {}, 0, 0};
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box != nullptr) {
        record.text = box->text().toStdString();
        record.icon = typeOfIcon(box->icon());
        record.buttons = static_cast<int>(box->buttons().size());
    }
    // Recorded before the callback runs, so whileOpen already finds this box in seen. The callback
    // must leave the box alive, since it is used again below to close it.
    owner.seen.push_back(record);
    if (whileOpen) whileOpen(framework::qt::Handle(modal));
    if (box != nullptr) {
        // A box without an OK button is dismissed instead, as Escape would do it.
        box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click() : box->reject();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        // The default button, as Enter would choose it.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isDefault()) {
                button->click();
                break;
            }
        }
    }
    // Looking resumes after the closing, so a box opened next gets its own record. One that is
    // still active at the next look is recorded again.
    timer.start(5);
}

bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event, even with a limit of 0.
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// DoModal() blocks, so both timers are started before it and fire inside its loop. Their lambdas
// hold references to locals here, which is sound because the function does not return before the
// modal run has ended.
long long runModal(framework::Dialog& dialog, const std::function<void()>& actions, int limitMs)
{
    bool started = false;
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        // Waits until the dialog itself is the active modal widget, so the actions do not start
        // while another box is on top of it.
        if (started || windowOf(dialog) == nullptr || !windowOf(dialog)->isVisible() ||
            QApplication::activeModalWidget() != windowOf(dialog)) {
            return;
        }
        // Marked and stopped before the actions, which may run event loops of their own; a tick in
        // there would otherwise start them a second time.
        started = true;
        starter.stop();
        actions();
    });
    starter.start(5);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (windowOf(dialog) == nullptr) return;
        ADD_FAILURE() << "the modal run did not end";
        dialog.EndDialog(-2);
    });
    guard.start(limitMs);
    return dialog.DoModal();
}

// Sent at once, not queued: the handler, with any modal box it opens, has finished when this
// returns.
void click(framework::Dialog& dialog, int id) { QTest::mouseClick(itemOf(dialog, id), Qt::LeftButton); }

namespace {

// The toolkit window of the dialog, made without showing it when need be.
QWindow* windowHandleOf(framework::Dialog& dialog)
{
    QDialog* window = windowOf(dialog);
    if (window == nullptr) return nullptr;
    // Asking for the id forces the native window into being; before that windowHandle() can be
    // null for a dialog not yet shown.
    window->winId();
    return window->windowHandle();
}

void queueKey(framework::Dialog& dialog, int key, const QString& text)
{
    QWindow* window = windowHandleOf(dialog);
    ASSERT_NE(window, nullptr);
    // The key goes to the window, not to a control, so the focus at the time of delivery decides
    // who gets it. The event queue takes ownership of posted events, hence the bare new.
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

}  // namespace

void queueClick(framework::Dialog& dialog, int id)
{
    QWindow* window = windowHandleOf(dialog);
    QWidget* item = itemOf(dialog, id);
    ASSERT_TRUE(window != nullptr && item != nullptr) << "no control " << id;
    // The event is addressed to the window, so the centre is mapped into its coordinates: an item
    // of 40 by 10 at (10, 20) has its centre at (19, 4) and is hit at (29, 24).
    QPointF at = item->mapTo(windowOf(dialog), item->rect().center());
    QPointF global = item->mapToGlobal(item->rect().center());
    QCoreApplication::postEvent(
        window, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // The release names the left button as its cause but none as still held down, unlike the
    // press.
    QCoreApplication::postEvent(
        window, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void queueEnding(framework::Dialog& dialog, EndBy how)
{
    switch (how) {
    case EndBy::EndButton:
        queueClick(dialog, framework::IDOK);
        break;
    case EndBy::Enter:
        queueKey(dialog, Qt::Key_Return, "\r");
        break;
    case EndBy::Escape:
        queueKey(dialog, Qt::Key_Escape, QString(QChar(27)));
        break;
    case EndBy::CloseBox:
        // The window manager's request, as the toolkit window receives it.
        QCoreApplication::postEvent(windowHandleOf(dialog), new QCloseEvent);
        break;
    }
}

void queueTyping(framework::Dialog& dialog, const std::string& text)
{
    // The key code is the same for both cases of a letter; the text passed along carries the
    // character as typed.
    for (char c : text) queueKey(dialog, QKeySequence(QString(QChar(c)))[0].key(), QString(QChar(c)));
}

bool isShown(const framework::Dialog& dialog) { return windowOf(dialog) != nullptr && windowOf(dialog)->isVisible(); }

int focusedId(const framework::Dialog& dialog)
{
    // focusWidget() answers for the window even while it is not the active one, so the result does
    // not depend on the desktop's activation.
    return windowOf(dialog) != nullptr ? idOf(dialog, windowOf(dialog)->focusWidget()) : 0;
}

void giveFocus(framework::Dialog& dialog, int id)
{
    QWidget* item = itemOf(dialog, id);
    ASSERT_NE(item, nullptr) << "no control " << id;
    // With the Tab reason a line edit selects its whole text, so characters typed next replace it.
    item->setFocus(Qt::TabFocusReason);
}
