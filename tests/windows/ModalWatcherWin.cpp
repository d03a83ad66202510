// The modal watcher and the operator's actions on the system's dialog manager.
// Thread timers run inside every modal loop of the thread (a message box's, a
// dialog box's), so the watcher looks from one.
#include "ModalWatcher.h"

#include "WindowNames.h"
#include "framework/Dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace framework;

namespace {

// Thread timers by id: their procedure gets no other argument to find its work by.
std::map<UINT_PTR, std::function<void()>>& threadTimers()
{
    static std::map<UINT_PTR, std::function<void()>> timers;
    return timers;
}

void CALLBACK threadTimerProcedure(::HWND, UINT, UINT_PTR id, DWORD)
{
    auto found = threadTimers().find(id);
    if (found == threadTimers().end()) return;
    // The work may run a modal loop of its own, in which this timer fires again.
    std::function<void()> work = found->second;
    work();
}

class ThreadTimer {
public:
    ThreadTimer(UINT periodMs, std::function<void()> work) : id_(::SetTimer(nullptr, 0, periodMs, &threadTimerProcedure))
    {
        threadTimers()[id_] = std::move(work);
    }
    ~ThreadTimer() { stop(); }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    void stop()
    {
        if (id_ == 0) return;
        ::KillTimer(nullptr, id_);
        threadTimers().erase(id_);
        id_ = 0;
    }

private:
    UINT_PTR id_;
};

using windowstest::classOf;
using windowstest::windowText;

// The enabled, visible dialog-manager window of this thread that is not the
// operator's dialog: the box of the innermost modal loop.
HWND activeBox()
{
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](::HWND window, LPARAM result) -> BOOL {
            if (classOf(window) != "#32770" || !::IsWindowVisible(window) || !::IsWindowEnabled(window) ||
                isMainDialogTitle(windowText(window))) {
                return 1;
            }
            *reinterpret_cast<HWND*>(result) = window;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The message-box type's icon bits for the system icon a box shows, 0 for none
// of them.
UINT iconTypeOf(HWND box)
{
    struct SystemIcon {
        LPCSTR name;
        UINT type;
    };
    const SystemIcon icons[] = {{IDI_HAND, framework::MB_ICONSTOP},
                                {IDI_QUESTION, framework::MB_ICONQUESTION},
                                {IDI_EXCLAMATION, framework::MB_ICONEXCLAMATION},
                                {IDI_ASTERISK, framework::MB_ICONINFORMATION}};
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (classOf(child) != "Static" || (::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
        auto shown = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
        for (const SystemIcon& icon : icons) {
            if (shown != nullptr && shown == ::LoadIconA(nullptr, icon.name)) return icon.type;
        }
    }
    return 0;
}

// A message box's text is its one static text with the id the dialog manager
// gives it; a dialog's first static text stands in for it.
std::string boxText(HWND box)
{
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (classOf(child) == "Static" && (::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
            std::string text = windowText(child);
            if (!text.empty()) return text;
        }
    }
    return {};
}

int visibleButtons(HWND box)
{
    int count = 0;
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        count += classOf(child) == "Button" && ::IsWindowVisible(child);
    }
    return count;
}

}  // namespace

struct ModalWatcher::Impl {
    Impl(ModalWatcher& owner, std::function<void(HWND)> whileOpen)
        : owner(owner), whileOpen(std::move(whileOpen)), timer(5, [this] { look(); })
    {
    }

    void look()
    {
        HWND box = activeBox();
        if (box == nullptr || box == closing || busy) return;
        busy = true;  // no second look while the callback runs its own loops
        owner.seen.push_back({windowText(box), boxText(box), iconTypeOf(box), visibleButtons(box)});
        if (whileOpen) whileOpen(box);
        // The default button, as Enter would choose it.
        LRESULT defaultId = ::SendMessageA(box, DM_GETDEFID, 0, 0);
        int id = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : IDOK;
        closing = box;
        ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
        busy = false;
    }

    ModalWatcher& owner;
    std::function<void(HWND)> whileOpen;
    HWND closing = nullptr;
    bool busy = false;
    ThreadTimer timer;
};

ModalWatcher::ModalWatcher(std::function<void(HWND)> whileOpen)
    : impl_(std::make_unique<Impl>(*this, std::move(whileOpen)))
{
}

ModalWatcher::~ModalWatcher() = default;

bool waitUntil(const std::function<bool()>& done, int limitMs)
{
    ULONGLONG start = ::GetTickCount64();
    while (!done()) {
        if (::GetTickCount64() - start > static_cast<ULONGLONG>(limitMs)) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, 0, 5, QS_ALLINPUT);
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
    }
    return true;
}

long long runModal(framework::Dialog& dialog, const std::function<void()>& actions, int limitMs)
{
    bool started = false;
    ThreadTimer starter(5, [&] {
        HWND window = dialog.GetSafeHwnd();
        if (started || window == nullptr || !::IsWindowVisible(window) || !::IsWindowEnabled(window)) return;
        started = true;
        actions();
    });
    ThreadTimer guard(static_cast<UINT>(limitMs), [&] {
        if (dialog.GetSafeHwnd() == nullptr) return;
        ADD_FAILURE() << "the modal run did not end";
        dialog.EndDialog(-2);
    });
    return dialog.DoModal();
}

void click(framework::Dialog& dialog, int id)
{
    HWND item = dialog.GetDlgItem(id);
    ASSERT_NE(item, nullptr) << "no control " << id;
    ::SendMessageA(item, BM_CLICK, 0, 0);
}

namespace {

// Where a key goes: the focused control of the dialog, else the dialog.
HWND keyTarget(framework::Dialog& dialog)
{
    HWND focus = ::GetFocus();
    HWND window = dialog.GetSafeHwnd();
    return focus != nullptr && (focus == window || ::IsChild(window, focus)) ? focus : window;
}

void queueKey(framework::Dialog& dialog, UINT key)
{
    HWND target = keyTarget(dialog);
    UINT scan = ::MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
    ::PostMessageA(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
    ::PostMessageA(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | (3u << 30)));
}

}  // namespace

void queueClick(framework::Dialog& dialog, int id)
{
    HWND item = dialog.GetDlgItem(id);
    ASSERT_NE(item, nullptr) << "no control " << id;
    RECT rect;
    ::GetClientRect(item, &rect);
    LPARAM at = MAKELPARAM(rect.right / 2, rect.bottom / 2);
    ::PostMessageA(item, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageA(item, WM_LBUTTONUP, 0, at);
}

void queueEnding(framework::Dialog& dialog, EndBy how)
{
    switch (how) {
    case EndBy::EndButton:
        queueClick(dialog, framework::IDOK);
        break;
    case EndBy::Enter:
        queueKey(dialog, VK_RETURN);
        break;
    case EndBy::Escape:
        queueKey(dialog, VK_ESCAPE);
        break;
    case EndBy::CloseBox: {
        // A click on the close box, as the system reports it to the window.
        RECT frame;
        ::GetWindowRect(dialog.GetSafeHwnd(), &frame);
        LPARAM at = MAKELPARAM(frame.right - 8, frame.top + 8);
        ::PostMessageA(dialog.GetSafeHwnd(), WM_NCLBUTTONDOWN, HTCLOSE, at);
        ::PostMessageA(dialog.GetSafeHwnd(), WM_NCLBUTTONUP, HTCLOSE, at);
        break;
    }
    }
}

void queueTyping(framework::Dialog& dialog, const std::string& text)
{
    for (char c : text) {
        SHORT key = ::VkKeyScanA(c);
        HWND target = keyTarget(dialog);
        ::PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(key & 0xFF), 1);
        ::PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(key & 0xFF), static_cast<LPARAM>(1u | (3u << 30)));
    }
}

bool isShown(const framework::Dialog& dialog)
{
    return dialog.GetSafeHwnd() != nullptr && ::IsWindowVisible(dialog.GetSafeHwnd());
}

int focusedId(const framework::Dialog& dialog)
{
    HWND focus = ::GetFocus();
    if (focus == nullptr || dialog.GetSafeHwnd() == nullptr || ::GetParent(focus) != dialog.GetSafeHwnd()) return 0;
    return ::GetDlgCtrlID(focus);
}

void giveFocus(framework::Dialog& dialog, int id)
{
    HWND item = dialog.GetDlgItem(id);
    ASSERT_NE(item, nullptr) << "no control " << id;
    ::SendMessageA(dialog.GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
}
