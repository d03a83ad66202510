// A busy dialog's events on Qt Widgets: the toolkit's queue is run from inside
// the long call with a filter on the whole application in front of it, so that
// painting and the window system's own traffic go on while the operator's input
// waits, is dropped, or is kept as a request to end, and the dialogs' ticks wait,
// one of each timer for after the call.
#include "framework/Dialog.h"

#include "DialogWindow.h"
#include "QtDialogImpl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

namespace framework {

bool Dialog::Impl::replayingHeldInput = false;

namespace {

// Far more than an operator types in a wait; later ones are dropped.
constexpr std::size_t maxHeldEvents = 512;

// The top-level widget of a toolkit window, nullptr for none.
QWidget* widgetOf(QWindow* window)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window) return widget;
    }
    return nullptr;
}

// The window system's keys and clicks come to the toolkit window first, which
// routes them to its widgets: they are taken there, and held as they came.
class BusyFilter : public QObject {
public:
    explicit BusyFilter(Dialog::Impl& dialog) : dialog_(dialog) {}

    int request = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Timer:
            // A dialog's ticks run the program's code: one is owed for after the
            // wait. The toolkit's own timers (painting, the window system) keep running.
            if (auto* window = dynamic_cast<qt::DialogWindow*>(watched)) {
                owe(*window, static_cast<QTimerEvent*>(event)->timerId());
                return true;
            }
            return false;
        case QEvent::Close:
            if (watched != dialog_.window) return false;
            keep(IDCANCEL);
            event->ignore();
            return true;
        case QEvent::ShortcutOverride:
            // Taken by the widget: no shortcut runs its action (the system menu).
            event->accept();
            return true;
        case QEvent::Shortcut:
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (auto* window = qobject_cast<QWindow*>(watched); window != nullptr && !endRequest(window, *event)) {
                hold(window, *event);
            }
            return true;
        default:
            // Moves, wheels, touch, tablets, hovering, context menus: dropped.
            return dynamic_cast<QInputEvent*>(event) != nullptr;
        }
    }

private:
    void keep(int command)
    {
        if (request == 0) request = command;
    }

    // Owed by the dialog's id of the timer, which stays the same when the
    // timer is set again.
    void owe(qt::DialogWindow& window, int qtTimer)
    {
        for (const auto& [id, timer] : window.Owner().qtTimers) {
            if (timer != qtTimer) continue;
            for (const auto& [owner, owedId] : dialog_.owedTicks) {
                if (owner == &window && owedId == id) return;
            }
            dialog_.owedTicks.emplace_back(QPointer<QObject>(&window), id);
            return;
        }
    }

    void hold(QWindow* window, const QEvent& event)
    {
        if (dialog_.held.size() < maxHeldEvents) {
            dialog_.held.push_back({QPointer<QObject>(window), std::unique_ptr<QEvent>(event.clone())});
        }
    }

    QWidget* endButton() const
    {
        for (const Dialog::Impl::Control& control : dialog_.controls) {
            if (control.item->id == IDOK) return control.widget;
        }
        return nullptr;
    }

    // What ends the dialog when it is not busy: a click of "E N D"; Escape;
    // Enter, unless another push button has the focus and would take it; Space
    // on a focused "E N D".
    bool endRequest(QWindow* window, const QEvent& event)
    {
        if (dialog_.window == nullptr || window != dialog_.window->windowHandle()) return false;
        int command = 0;
        if (event.type() == QEvent::MouseButtonRelease) {
            const auto& mouse = static_cast<const QMouseEvent&>(event);
            QWidget* under = dialog_.window->childAt(mouse.position().toPoint());
            if (mouse.button() == Qt::LeftButton && under != nullptr && under == endButton()) command = IDOK;
        } else if (event.type() == QEvent::KeyPress) {
            QWidget* focus = dialog_.window->focusWidget();
            bool onEnd = focus != nullptr && focus == endButton();
            // Where the focus will be is known only once the keys held before
            // are delivered: after them, Enter and Space wait their turn too.
            bool focusKnown = dialog_.held.empty();
            switch (static_cast<const QKeyEvent&>(event).key()) {
            case Qt::Key_Escape:
                command = IDCANCEL;
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (focusKnown && (onEnd || qobject_cast<QPushButton*>(focus) == nullptr)) command = IDOK;
                break;
            case Qt::Key_Space:
                if (focusKnown && onEnd) command = IDOK;
                break;
            default:
                break;
            }
        }
        if (command != 0) keep(command);
        return command != 0;
    }

    Dialog::Impl& dialog_;
};

}  // namespace

int Dialog::PumpWhileBusy()
{
    Impl& d = *impl_;
    if (d.window == nullptr || d.busy) return endRequest_;
    d.busy = true;
    BusyFilter filter(d);
    QCoreApplication::instance()->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(&filter);
    d.busy = false;
    if (endRequest_ == 0) endRequest_ = filter.request;
    return endRequest_;
}

int Dialog::FinishBusy(bool runCommands)
{
    Impl& d = *impl_;
    std::vector<Impl::HeldEvent> held = std::move(d.held);
    d.held.clear();
    std::vector<std::pair<QPointer<QObject>, UINT_PTR>> owed = std::move(d.owedTicks);
    d.owedTicks.clear();
    int request = endRequest_;
    endRequest_ = 0;
    if (request != 0) return request;
    // The tick that fell due in the wait comes once the thread is free, as the
    // toolkit itself gives a late timer once; none for a timer killed since.
    // Queued before the held input runs: a command that input starts owes it
    // again, not a second one.
    for (const auto& [object, id] : owed) {
        auto* window = dynamic_cast<qt::DialogWindow*>(object.data());
        if (window == nullptr) continue;
        auto timer = window->Owner().qtTimers.find(id);
        if (timer != window->Owner().qtTimers.end()) QCoreApplication::postEvent(window, new QTimerEvent(timer->second));
    }
    Impl::replayingHeldInput = !runCommands;
    for (Impl::HeldEvent& item : held) {
        auto* window = qobject_cast<QWindow*>(item.receiver.data());
        if (window == nullptr) continue;
        // Without commands, no menu either: only the left button's clicks and the keys.
        if (!runCommands && dynamic_cast<QMouseEvent*>(item.event.get()) != nullptr &&
            static_cast<QMouseEvent*>(item.event.get())->button() != Qt::LeftButton) {
            continue;
        }
        // The toolkit moves the focus only for a click straight from the window
        // system; a held one moves it here.
        if (item.event->type() == QEvent::MouseButtonPress) {
            QWidget* top = widgetOf(window);
            QWidget* under = top != nullptr ? top->childAt(static_cast<QMouseEvent*>(item.event.get())->position().toPoint())
                                            : nullptr;
            if (under != nullptr && under->isEnabled() && (under->focusPolicy() & Qt::ClickFocus) != 0) {
                under->setFocus(Qt::MouseFocusReason);
            }
        }
        if (auto* mouse = dynamic_cast<QMouseEvent*>(item.event.get())) {
            // A held mouse event shares its scene and global points with the
            // device's live point, which later events move: a release replayed
            // after its press would land at the press's place, off the button,
            // and the click be lost. Only the window position is its own.
            QPointF at = mouse->position();
            QMouseEvent fresh(mouse->type(), at, at, window->mapToGlobal(at), mouse->button(), mouse->buttons(),
                              mouse->modifiers(), mouse->pointingDevice());
            fresh.setTimestamp(mouse->timestamp());
            QCoreApplication::sendEvent(window, &fresh);
            continue;
        }
        QCoreApplication::sendEvent(window, item.event.get());
    }
    Impl::replayingHeldInput = false;
    return 0;
}

}  // namespace framework
