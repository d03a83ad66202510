// The Qt backend's state of a Dialog: its toolkit window, the controls built
// from the template, the toolkit's timers and the system menu's items.
#pragma once

#include "framework/Dialog.h"

#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace framework {

namespace qt {

class DialogWindow;

// What a menu handle points to: its items, which the toolkit shows as a popup.
struct MenuItems {
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;
    };
    std::vector<Item> items;
};

inline MenuItems* Items(HMENU menu) { return reinterpret_cast<MenuItems*>(menu); }
inline HMENU Handle(MenuItems* items) { return reinterpret_cast<HMENU>(items); }

// Fills the window's background on a paint context's handle.
void FillBackground(HDC dc);

}  // namespace qt

struct Dialog::Impl {
    explicit Impl(Dialog& owner) : owner(owner) {}

    struct Control {
        const ControlTemplate* item;
        QWidget* widget;
    };

    void BuildControls(const DialogTemplate& dialogTemplate);
    void ResetSystemMenu();
    void ShowSystemMenu(const QPoint& globalPos);
    void AutoRadioClicked(std::size_t index);
    void TimerFired(int qtTimer);

    Dialog& owner;
    qt::DialogWindow* window = nullptr;
    const DialogTemplate* dialogTemplate = nullptr;
    DialogBaseUnits units{};
    std::vector<Control> controls;
    std::map<UINT_PTR, int> qtTimers;
    std::unique_ptr<qt::MenuItems> systemMenu;
    bool inPaint = false;
    bool busy = false;  // inside PumpWhileBusy
    // The keys and clicks that came while busy, for FinishBusy.
    struct HeldEvent {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<HeldEvent> held;
    // The dialogs' timers whose ticks fell due while busy, each once: the
    // dialog's toolkit window and the timer's id there.
    std::vector<std::pair<QPointer<QObject>, UINT_PTR>> owedTicks;
    // While held input is delivered: a click changes its button, runs no command.
    static bool replayingHeldInput;
};

}  // namespace framework
