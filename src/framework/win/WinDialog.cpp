// The dialog base on the system's dialog manager: the template goes to it as an
// in-memory DLGTEMPLATE, and the window it makes is taken over so that its
// messages pass through the program's maps, the rest to the dialog manager.
#include "framework/Dialog.h"

#include "TemplateBytes.h"
#include "WinDialogImpl.h"
#include "framework/Application.h"
#include "framework/Resource.h"

#include <utility>

namespace framework {

namespace {

HINSTANCE moduleInstance() { return ::GetModuleHandleA(nullptr); }

const DLGTEMPLATE* templateOf(const std::vector<std::uint16_t>& words)
{
    return reinterpret_cast<const DLGTEMPLATE*>(words.data());
}

}  // namespace

Dialog::Dialog(int templateId, Dialog* parent)
    : templateId_(templateId), parent_(parent), impl_(std::make_unique<Impl>(*this))
{
}

Dialog::~Dialog() { DestroyWindow(); }

HWND Dialog::Impl::OwnerWindow() const
{
    if (owner.parent_ != nullptr) return owner.parent_->GetSafeHwnd();
    // Without a parent the application's main window owns the dialog, so that
    // a box opened from it keeps it disabled until the box is closed.
    Application* application = Application::Current();
    if (application == nullptr || application->mainWindow == nullptr || application->mainWindow == &owner) {
        return nullptr;
    }
    return application->mainWindow->GetSafeHwnd();
}

bool Dialog::Impl::PrepareTemplate()
{
    dialogTemplate = FindDialogTemplate(owner.templateId_);
    if (dialogTemplate == nullptr) return false;
    templateWords = win::TemplateBytes(*dialogTemplate);
    return true;
}

void Dialog::Impl::FindControls()
{
    controls.clear();
    if (window == nullptr || dialogTemplate == nullptr) return;
    // The dialog manager made the controls in template order. Each step of this
    // walk is a round trip to the window server under Wine, so it is made once.
    HWND child = ::GetWindow(window, GW_CHILD);
    for (const ControlTemplate& item : dialogTemplate->controls) {
        if (child == nullptr) return;
        bool radio = item.kind == ControlKind::Button && (item.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
        controls.push_back({child, item.id, radio, static_cast<LONG>(item.style & WS_TABSTOP)});
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
}

HWND Dialog::Impl::ControlWindow(int id) const
{
    // The statics that no code addresses share one id: the system's search decides.
    if (id < 0) return nullptr;
    for (const MadeControl& control : controls) {
        if (control.id == id) return control.window;
    }
    return nullptr;
}

void Dialog::Impl::KeepTemplateTabStops()
{
    for (const MadeControl& control : controls) {
        if (!control.radio) continue;
        LONG style = ::GetWindowLongA(control.window, GWL_STYLE);
        LONG wanted = (style & ~static_cast<LONG>(WS_TABSTOP)) | control.templateTabStop;
        if (style != wanted) ::SetWindowLongA(control.window, GWL_STYLE, wanted);
    }
}

INT_PTR Dialog::Impl::DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG) return FALSE;
    Dialog& dialog = *reinterpret_cast<Dialog*>(lParam);
    Impl& d = *dialog.impl_;
    d.window = window;
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dialog));
    d.defaultProcedure = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Impl::WindowProcedure)));
    d.FindControls();
    dialog.ApplyIcons();
    // True asks the dialog manager for the focus on the first control with a tab stop.
    return dialog.WindowProc(WM_INITDIALOG, wParam, lParam) != 0;
}

LRESULT Dialog::Impl::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* dialog = reinterpret_cast<Dialog*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (dialog == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    Impl& d = *dialog->impl_;
    if (message == WM_NCDESTROY) {
        WNDPROC defaultProcedure = d.defaultProcedure;
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(defaultProcedure));
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        d.window = nullptr;
        d.defaultProcedure = nullptr;
        d.controls.clear();
        dialog->timerPeriods_.clear();
        dialog->systemMenu_.Attach(nullptr);
        return ::CallWindowProcA(defaultProcedure, window, message, wParam, lParam);
    }
    // A menu loop run from inside a busy call delivers the dialog's ticks: each
    // is owed for after the call.
    if (d.busy && message == WM_TIMER) {
        d.OweTick(window, wParam);
        return 0;
    }
    if (message == WM_ENTERMENULOOP) d.inMenuLoop = true;
    if (message == WM_EXITMENULOOP) d.inMenuLoop = false;
    // A held request to end still ends: only the other buttons' commands wait out.
    if (replayingHeldInput && message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) != IDOK &&
        LOWORD(wParam) != IDCANCEL) {
        return 0;
    }
    LRESULT result = dialog->WindowProc(message, wParam, lParam);
    // A click has marked an automatic radio button by the time its command comes.
    if (message == WM_COMMAND && d.window != nullptr) d.KeepTemplateTabStops();
    return result;
}

INT_PTR Dialog::DoModal()
{
    Impl& d = *impl_;
    if (d.window != nullptr || !d.PrepareTemplate()) return -1;
    ended_ = false;
    result_ = 0;
    d.modal = true;
    HWND parentWindow = d.OwnerWindow();
    // A box opened by held input is the operator's to use whole.
    bool replaying = std::exchange(Impl::replayingHeldInput, false);
    // The dialog manager destroys the window before it returns.
    INT_PTR result = ::DialogBoxIndirectParamA(moduleInstance(), templateOf(d.templateWords), parentWindow,
                                               &Impl::DialogProcedure, reinterpret_cast<LPARAM>(this));
    Impl::replayingHeldInput = replaying;
    d.modal = false;
    return result;
}

BOOL Dialog::Create()
{
    Impl& d = *impl_;
    if (d.window != nullptr) return TRUE;
    if (!d.PrepareTemplate()) return FALSE;
    ended_ = false;
    result_ = 0;
    HWND parentWindow = d.OwnerWindow();
    HWND window = ::CreateDialogIndirectParamA(moduleInstance(), templateOf(d.templateWords), parentWindow,
                                               &Impl::DialogProcedure, reinterpret_cast<LPARAM>(this));
    return window != nullptr ? TRUE : FALSE;
}

void Dialog::DestroyWindow()
{
    // A modal run's window belongs to the dialog manager until its loop ends.
    if (impl_->window != nullptr && !impl_->modal) ::DestroyWindow(impl_->window);
}

void Dialog::EndDialog(int result)
{
    ended_ = true;
    result_ = result;
    Impl& d = *impl_;
    if (d.window == nullptr) return;
    // A window of Create has no modal loop to end: it is hidden, as the end of a
    // modal run hides it.
    if (d.modal) ::EndDialog(d.window, result);
    else ::ShowWindow(d.window, SW_HIDE);
}

LRESULT Dialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (impl_->window == nullptr) return WindowProc(message, wParam, lParam);
    return ::SendMessageA(impl_->window, message, wParam, lParam);
}

LRESULT Dialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    Impl& d = *impl_;
    if (d.window == nullptr || d.defaultProcedure == nullptr) return 0;
    return ::CallWindowProcA(d.defaultProcedure, d.window, message, wParam, lParam);
}

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (impl_->window == nullptr) return 0;
    UINT_PTR result = ::SetTimer(impl_->window, id, elapseMs, nullptr);
    if (result != 0) timerPeriods_[id] = elapseMs;
    return result;
}

BOOL Dialog::KillTimer(UINT_PTR id)
{
    if (impl_->window == nullptr) return FALSE;
    timerPeriods_.erase(id);
    return ::KillTimer(impl_->window, id);
}

int Dialog::MessageBox(const char* text, const char* caption, UINT type)
{
    HWND owner = impl_->window != nullptr ? impl_->window : impl_->OwnerWindow();
    return ::MessageBoxA(owner, text, caption, type);
}

int Dialog::GetDlgItemText(int id, char* buffer, int capacity) const
{
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = '\0';
    HWND item = GetDlgItem(id);
    if (item == nullptr) return 0;
    return static_cast<int>(::SendMessageA(item, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(buffer)));
}

int Dialog::GetDlgItemTextLength(int id) const
{
    HWND item = GetDlgItem(id);
    return item != nullptr ? ::GetWindowTextLengthA(item) : 0;
}

void Dialog::SetDlgItemText(int id, const char* text)
{
    HWND item = GetDlgItem(id);
    if (item == nullptr) return;
    // Set each time, equal or not, as the toolkit backend does: it ends a
    // selection the operator left in the edit. Only an item that is already as
    // the write would leave it (the text, the caret at its start, nothing
    // selected or edited) is spared the write: under Wine each one is a dozen
    // round trips to the window server and a repaint, every second for each
    // polled item.
    const char* wanted = text != nullptr ? text : "";
    if (!Impl::AsWrittenAlready(item, wanted)) ::SetWindowTextA(item, wanted);
}

bool Dialog::Impl::AsWrittenAlready(HWND item, const char* text)
{
    DWORD start = 1, end = 1;
    ::SendMessageA(item, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (start != 0 || end != 0 || ::SendMessageA(item, EM_GETMODIFY, 0, 0) != 0) return false;
    std::string shown(static_cast<std::size_t>(::GetWindowTextLengthA(item)) + 1, '\0');
    shown.resize(static_cast<std::size_t>(::GetWindowTextA(item, shown.data(), static_cast<int>(shown.size()))));
    return shown == text;
}

void Dialog::SetWindowText(const char* text)
{
    if (impl_->window != nullptr) ::SetWindowTextA(impl_->window, text != nullptr ? text : "");
}

std::string Dialog::GetWindowText() const
{
    if (impl_->window == nullptr) return {};
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(impl_->window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(impl_->window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Dialog::CheckRadioButton(int firstId, int lastId, int checkedId)
{
    if (impl_->window == nullptr) return;
    // The system's own call walks every control of the dialog, and the button
    // makes itself a tab stop on every mark, each a round trip to the window
    // server under Wine: hundreds a poll. A button that shows its state already
    // is left alone, which is all that call would have changed.
    bool changed = false;
    for (const Impl::MadeControl& control : impl_->controls) {
        if (control.id < firstId || control.id > lastId || control.window != impl_->ControlWindow(control.id)) continue;
        WPARAM wanted = control.id == checkedId ? BST_CHECKED : BST_UNCHECKED;
        if (static_cast<WPARAM>(::SendMessageA(control.window, BM_GETCHECK, 0, 0)) == wanted) continue;
        ::SendMessageA(control.window, BM_SETCHECK, wanted, 0);
        changed = true;
    }
    if (changed) impl_->KeepTemplateTabStops();
}

UINT Dialog::IsDlgButtonChecked(int id) const
{
    return impl_->window != nullptr ? ::IsDlgButtonChecked(impl_->window, id) : 0;
}

void Dialog::ApplyIcons()
{
    HWND window = impl_->window;
    if (window == nullptr) return;
    ::SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    ::SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

BOOL Dialog::IsIconic() const { return impl_->window != nullptr && ::IsIconic(impl_->window); }

void Dialog::GetClientRect(Rect* rect) const
{
    if (rect == nullptr) return;
    *rect = {0, 0, 0, 0};
    if (impl_->window != nullptr) ::GetClientRect(impl_->window, rect);
}

Menu* Dialog::GetSystemMenu(BOOL revert)
{
    HMENU menu = impl_->window != nullptr ? ::GetSystemMenu(impl_->window, revert) : nullptr;
    systemMenu_.Attach(menu);
    return menu != nullptr ? &systemMenu_ : nullptr;
}

HWND Dialog::GetDlgItem(int id) const
{
    if (impl_->window == nullptr) return nullptr;
    // The system's search is a round trip to the window server under Wine.
    HWND control = impl_->ControlWindow(id);
    return control != nullptr ? control : ::GetDlgItem(impl_->window, id);
}

HWND Dialog::GetSafeHwnd() const { return impl_->window; }

DialogBaseUnits Dialog::GetBaseUnits() const
{
    // The dialog manager's own conversion of 4 x 8 units is one base unit each way.
    RECT units = {0, 0, 4, 8};
    if (impl_->window == nullptr || !::MapDialogRect(impl_->window, &units)) return {0, 0};
    return {static_cast<int>(units.right), static_cast<int>(units.bottom)};
}

}  // namespace framework
