// Closes the modal boxes a test provokes, as the operator would, and records
// what each one showed. It looks every few milliseconds for the active modal
// box, from a timer that the box's own modal loop runs; the main dialog's own
// modal run is left alone. Each backend's test support implements it on its
// toolkit.
#pragma once

#include "framework/WindowsTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {
class Dialog;
}

class ModalWatcher {
public:
    struct Seen {
        std::string caption;
        std::string text;
        framework::UINT icon;  // the message-box type's icon bits; 0 for none, or for a box that is no message box
        int buttons;
    };

    // whileOpen runs once for each box, before the box is closed.
    explicit ModalWatcher(std::function<void(framework::HWND box)> whileOpen = {});
    ~ModalWatcher();
    ModalWatcher(const ModalWatcher&) = delete;
    ModalWatcher& operator=(const ModalWatcher&) = delete;

    std::vector<Seen> seen;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The operator's dialog by its title: "PirvSample", or "PirvSample - no line".
inline bool isMainDialogTitle(const std::string& title)
{
    return title == "PirvSample" || title.rfind("PirvSample - ", 0) == 0;
}

// Runs dialog modally; actions run inside its modal loop once the dialog is
// shown. A run that has not ended after limitMs fails the test and is ended.
long long runModal(framework::Dialog& dialog, const std::function<void()>& actions, int limitMs = 10000);

// Lets the event loop run until done() or limitMs; whether done() came true.
bool waitUntil(const std::function<bool()>& done, int limitMs = 5000);

// A mouse click on control id, as the operator makes it: an automatic radio
// button marks itself, and the dialog gets the click's command.
void click(framework::Dialog& dialog, int id);

// The operator's input as the window system brings it: queued, not sent, so
// that the program finds it where it next looks, which inside a wait is the
// next attempt. An ending is one of the requests to end the dialog.
enum class EndBy { EndButton, Enter, Escape, CloseBox };
void queueEnding(framework::Dialog& dialog, EndBy how);
// A left click on control id.
void queueClick(framework::Dialog& dialog, int id);
// The characters typed on the keyboard into whatever has the focus.
void queueTyping(framework::Dialog& dialog, const std::string& text);

// Whether the dialog's window is on screen, and the id of the control that has
// the focus (0 for none of the dialog's).
bool isShown(const framework::Dialog& dialog);
int focusedId(const framework::Dialog& dialog);
// Puts the focus on control id, as Tab would.
void giveFocus(framework::Dialog& dialog, int id);
