#include "ModalWatcher.h"

#include "DialogIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <gtest/gtest.h>

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> whileOpen) : whileOpen_(std::move(whileOpen))
{
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(5);
}

void ModalWatcher::look()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal->windowTitle() == "PirvSample") return;
    timer_.stop();  // no second look while the callback runs its own loops
    Seen record{modal->windowTitle(), {}, QMessageBox::NoIcon, 0};
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box != nullptr) {
        record.text = box->text();
        record.icon = box->icon();
        record.buttons = static_cast<int>(box->buttons().size());
    }
    seen.push_back(record);
    if (whileOpen_) whileOpen_(modal);
    if (box != nullptr) {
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
    timer_.start(5);
}

bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

long long runModal(framework::Dialog& dialog, const std::function<void()>& actions, int limitMs)
{
    bool started = false;
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        if (started || windowOf(dialog) == nullptr || !windowOf(dialog)->isVisible() ||
            QApplication::activeModalWidget() != windowOf(dialog)) {
            return;
        }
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
