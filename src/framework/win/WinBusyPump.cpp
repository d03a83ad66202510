// A busy dialog's messages on the system's dialog manager: the thread's queue is
// emptied from inside the long call. Painting and the system's own messages are
// dispatched; the operator's keys and clicks are held, or kept as a request to
// end; a window's timer ticks wait, one of each timer for after the call.
#include "framework/Dialog.h"

#include "WinDialogImpl.h"

#include <algorithm>
#include <utility>

namespace framework {

bool Dialog::Impl::replayingHeldInput = false;

namespace {

// Enough for any burst of input; a queue that never empties cannot hold the call.
constexpr int maxMessagesPerPump = 1000;

bool isInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCLBUTTONDOWN && message <= WM_NCXBUTTONDBLCLK);
}

// Far more than an operator types in a wait; later ones are dropped.
constexpr std::size_t maxHeldMessages = 512;

// Keys and clicks in windows' client areas: held for after the wait.
bool isHeld(UINT message)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        return true;
    default:
        return false;
    }
}

bool isPushButton(HWND window)
{
    char name[16] = {};
    if (window == nullptr || ::GetClassNameA(window, name, sizeof name) == 0 || ::lstrcmpiA(name, "Button") != 0) {
        return false;
    }
    LONG type = ::GetWindowLongA(window, GWL_STYLE) & static_cast<LONG>(BS_TYPEMASK);
    return type == static_cast<LONG>(BS_PUSHBUTTON) || type == static_cast<LONG>(BS_DEFPUSHBUTTON);
}

// The system menu's choice, made in its menu loop, 0 for none; the loop runs
// the dialog's painting but, the dialog being busy, none of its ticks.
UINT systemMenuChoice(HWND window, LPARAM at)
{
    HMENU menu = ::GetSystemMenu(window, FALSE);
    if (menu == nullptr) return 0;
    POINT point = {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == 0) {
        RECT frame;
        ::GetWindowRect(window, &frame);
        point = {frame.left, frame.top + ::GetSystemMetrics(SM_CYCAPTION)};
    }
    return static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, point.x, point.y,
                                              0, window, nullptr));
}

// Whether a tick is still owed to the window's timer: none for a dialog's timer
// killed since; another window's timers are its own affair.
bool timerStands(HWND window, WPARAM id)
{
    if (!::IsWindow(window)) return false;
    if (::GetWindowLongPtrA(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&Dialog::Impl::WindowProcedure)) {
        return true;
    }
    const auto* dialog = reinterpret_cast<const Dialog*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    return dialog == nullptr || dialog->GetTimerElapse(id) != 0;
}

}  // namespace

void Dialog::Impl::OweTick(HWND window, WPARAM id)
{
    const std::pair<HWND, WPARAM> tick(window, id);
    if (std::find(owedTicks.begin(), owedTicks.end(), tick) == owedTicks.end()) owedTicks.push_back(tick);
}

int Dialog::PumpWhileBusy()
{
    Impl& d = *impl_;
    if (d.window == nullptr || d.busy) return endRequest_;
    d.busy = true;
    auto keep = [this](int command) {
        if (endRequest_ == 0) endRequest_ = command;
    };
    HWND endButton = ::GetDlgItem(d.window, IDOK);
    // A tick inside the system menu's own loop leaves the keys and clicks to
    // that loop, whose menu they are for.
    const UINT taken = d.inMenuLoop ? PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE : PM_REMOVE;
    MSG message;
    for (int n = 0; n < maxMessagesPerPump && ::PeekMessageA(&message, nullptr, 0, 0, taken); ++n) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        const bool ours = message.hwnd == d.window || ::IsChild(d.window, message.hwnd);
        const UINT kind = message.message;
        const WPARAM w = message.wParam;
        if (ours) {
            // A key is for the window that had the focus when it was pressed, as
            // the dialog manager reads it; the thread's focus now may be none
            // (another program's window active).
            HWND focus = kind >= WM_KEYFIRST && kind <= WM_KEYLAST ? message.hwnd : ::GetFocus();
            const int before = endRequest_;
            if (kind == WM_KEYDOWN && w == VK_ESCAPE) keep(IDCANCEL);
            // Where the focus will be is known only once the keys held before are
            // delivered: after them, Enter and Space wait their turn too.
            const bool focusKnown = d.held.empty();
            if (kind == WM_KEYDOWN && w == VK_RETURN && focusKnown && (focus == endButton || !isPushButton(focus))) {
                keep(IDOK);
            }
            if (kind == WM_KEYDOWN && w == VK_SPACE && focusKnown && focus == endButton) keep(IDOK);
            if (kind == WM_SYSKEYDOWN && w == VK_F4) keep(IDCANCEL);  // the system menu's Close, by its keys
            if (kind == WM_LBUTTONUP && message.hwnd == endButton) keep(IDOK);
            if ((kind == WM_NCLBUTTONDOWN || kind == WM_NCLBUTTONUP) && w == HTCLOSE) keep(IDCANCEL);
            if (message.hwnd == d.window && (kind == WM_CLOSE || (kind == WM_SYSCOMMAND && (w & 0xFFF0) == SC_CLOSE))) {
                keep(IDCANCEL);
            }
            if (message.hwnd == d.window && kind == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
                keep(static_cast<int>(LOWORD(w)));
            }
            const bool menuKey = kind == WM_SYSKEYDOWN && w == VK_SPACE;
            const bool menuClick = (kind == WM_NCLBUTTONDOWN && w == HTSYSMENU) ||
                                   (kind == WM_NCRBUTTONUP && (w == HTCAPTION || w == HTSYSMENU));
            if (menuKey || menuClick) {
                // Close ends now; any other choice (About) runs after the wait.
                UINT choice = systemMenuChoice(d.window, menuKey ? 0 : message.lParam);
                if ((choice & 0xFFF0) == SC_CLOSE) {
                    keep(IDCANCEL);
                } else if (choice != 0 && d.held.size() < maxHeldMessages) {
                    d.held.push_back({{d.window, WM_SYSCOMMAND, choice, 0, message.time, message.pt}, false});
                }
                continue;
            }
            if (endRequest_ != before) continue;
        }
        if (isHeld(kind)) {
            if (d.held.size() < maxHeldMessages) {
                d.held.push_back({message, ::GetKeyState(VK_SHIFT) < 0});
                // Its characters as the keyboard stands now, Shift and all, held
                // right after it.
                if (kind == WM_KEYDOWN && ::TranslateMessage(&message)) {
                    MSG typed;
                    while (d.held.size() < maxHeldMessages &&
                           ::PeekMessageA(&typed, message.hwnd, WM_CHAR, WM_DEADCHAR, PM_REMOVE)) {
                        d.held.push_back({typed, false});
                    }
                }
            }
            continue;
        }
        // A window's tick runs the program's code: one is owed for after the wait.
        if (kind == WM_TIMER && message.hwnd != nullptr) {
            d.OweTick(message.hwnd, w);
            continue;
        }
        // No posted command of a dialog's runs either: it would be a second one.
        if (isInput(kind) || (ours && kind == WM_COMMAND)) continue;
        ::DispatchMessageA(&message);
    }
    d.busy = false;
    return endRequest_;
}

int Dialog::FinishBusy(bool runCommands)
{
    Impl& d = *impl_;
    std::vector<Impl::HeldMessage> held = std::move(d.held);
    d.held.clear();
    std::vector<std::pair<HWND, WPARAM>> owed = std::move(d.owedTicks);
    d.owedTicks.clear();
    int request = endRequest_;
    endRequest_ = 0;
    if (request != 0) return request;
    // The tick that fell due in the wait comes once the thread is free, as the
    // system's queue gives a late timer once. Posted before the held input runs:
    // a command that input starts owes it again, not a second one.
    for (const auto& [window, timer] : owed) {
        if (timerStands(window, timer)) ::PostMessageA(window, WM_TIMER, timer, 0);
    }
    Impl::replayingHeldInput = !runCommands;
    for (Impl::HeldMessage& item : held) {
        MSG& message = item.message;
        // A key goes where the focus is now, which a held click may have moved,
        // as the system gives it to the focus when the queue is read.
        if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST && ::GetFocus() != nullptr) {
            message.hwnd = ::GetFocus();
        }
        if (message.hwnd == nullptr || !::IsWindow(message.hwnd)) continue;
        // Without commands, no menu either: only the left button's clicks and the keys.
        if (!runCommands && (message.message == WM_RBUTTONDOWN || message.message == WM_RBUTTONUP)) continue;
        // The dialog manager's keys as its loop would have taken them: Tab (with
        // Shift as it was) moves the focus, Enter presses the default button,
        // the arrows move in a group. The characters were made when held.
        HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
        const WPARAM key = message.wParam;
        if (message.message == WM_KEYDOWN && key == VK_TAB && root != nullptr) {
            ::SendMessageA(root, WM_NEXTDLGCTL, item.shift ? 1 : 0, FALSE);
            continue;
        }
        const bool dialogKey = key == VK_RETURN || key == VK_ESCAPE || (key >= VK_LEFT && key <= VK_DOWN);
        if (message.message == WM_KEYDOWN && dialogKey && root != nullptr && ::IsDialogMessageA(root, &message)) {
            continue;
        }
        ::DispatchMessageA(&message);
    }
    Impl::replayingHeldInput = false;
    return 0;
}

}  // namespace framework
