// Closes the modal boxes a test provokes, as the operator would, and records
// what each one showed. It looks every few milliseconds for the active modal
// widget; the main dialog's own modal run is left alone.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class ModalWatcher {
public:
    struct Seen {
        QString caption;
        QString text;
        QMessageBox::Icon icon;  // NoIcon for a dialog that is no message box
        int buttons;
    };

    // whileOpen runs once for each box, before the box is closed.
    explicit ModalWatcher(std::function<void(QWidget* box)> whileOpen = {});

    std::vector<Seen> seen;

private:
    void look();

    QTimer timer_;
    std::function<void(QWidget*)> whileOpen_;
};

// Runs dialog modally; actions run inside its modal loop once the dialog is
// shown. A run that has not ended after limitMs fails the test and is ended.
namespace framework {
class Dialog;
}
long long runModal(framework::Dialog& dialog, const std::function<void()>& actions, int limitMs = 10000);

// Lets the event loop run until done() or limitMs; whether done() came true.
bool waitUntil(const std::function<bool()>& done, int limitMs = 5000);
