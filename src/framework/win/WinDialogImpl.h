// The Windows backend's state of a Dialog: the system's window and the template
// it was made from. The dialog manager owns everything else: controls, focus,
// keyboard, timers, menus.
#pragma once

#include "framework/Dialog.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace framework {

struct Dialog::Impl {
    explicit Impl(Dialog& owner) : owner(owner) {}

    // The dialog procedure: it takes the window over at WM_INITDIALOG and leaves
    // every other message to the dialog manager.
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The window procedure of a dialog taken over: every message goes through
    // the maps first.
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The window that owns the dialog and its message boxes.
    HWND OwnerWindow() const;
    // The template as the dialog manager reads it; false when there is none.
    bool PrepareTemplate();
    // The controls the dialog manager made from the template, found once.
    void FindControls();
    // The first control of the template with id, nullptr when there is none.
    HWND ControlWindow(int id) const;
    // Whether the edit shows text with the caret at its start and nothing
    // selected or edited: what writing text would leave.
    static bool AsWrittenAlready(HWND item, const char* text);
    // The system makes a radio button a tab stop while it is checked; the
    // dialog's tab order stays the template's, in which no radio button is one.
    void KeepTemplateTabStops();

    Dialog& owner;
    HWND window = nullptr;
    WNDPROC defaultProcedure = nullptr;
    const DialogTemplate* dialogTemplate = nullptr;
    std::vector<std::uint16_t> templateWords;
    bool modal = false;
    struct MadeControl {
        HWND window;
        int id;
        bool radio;
        LONG templateTabStop;
    };
    std::vector<MadeControl> controls;
    bool busy = false;  // inside PumpWhileBusy
    bool inMenuLoop = false;  // the system's menu loop runs for the window (its system menu)
    // The keys and clicks that came while busy, for FinishBusy; a key with
    // whether Shift was down when it was taken from the queue (Shift+Tab).
    struct HeldMessage {
        MSG message;
        bool shift;
    };
    std::vector<HeldMessage> held;
    // The timers whose ticks fell due while busy, each once: window and timer id.
    std::vector<std::pair<HWND, WPARAM>> owedTicks;
    void OweTick(HWND window, WPARAM id);
    // While held input is delivered: a click changes its button, runs no command.
    static bool replayingHeldInput;
};

}  // namespace framework
