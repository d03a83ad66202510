// The parts of the dialog base that every backend shares: the maps, the
// dispatch and the default handlers the program's own pass on to.
#include "Dialog.h"

#include "Application.h"
#include "DataExchange.h"

namespace framework {

// A derived class's entry for the same id is found before these, so it replaces them.
const MessageMapEntry Dialog::messageEntries[] = {
    ButtonClickedEntry(IDOK, &Dialog::OnOK),
    ButtonClickedEntry(IDCANCEL, &Dialog::OnCancel),
};

const MessageMap Dialog::messageMap = {&CommandTarget::messageMap, Dialog::messageEntries};

const MessageMap* Dialog::GetMessageMap() const { return &messageMap; }

BOOL Dialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void Dialog::OnOK()
{
    // Without a window there is nothing to read, and the dialog is not ended.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::DoDataExchange(DataExchange&) {}

BOOL Dialog::UpdateData(BOOL saveAndValidate)
{
    // Every exchange needs existing controls, so this fails before DoDataExchange can run.
    if (GetSafeHwnd() == nullptr) return FALSE;
    DataExchange exchange(*this, saveAndValidate != FALSE);
    DoDataExchange(exchange);
    return TRUE;
}

LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Initialisation skips the maps and reaches the derived class through the virtual call; a map
    // entry for it would never be used.
    if (message == WM_INITDIALOG) return OnInitDialog();
    // For wParam 0x00000001 the code is 0 (BN_CLICKED) and the id 1 (IDOK), which leads to OnOK.
    // Other messages search with zeros, which the lookup ignores.
    UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    int id = message == WM_COMMAND ? static_cast<int>(LOWORD(wParam)) : 0;
    if (const MessageMapEntry* entry = FindMessageEntry(message, code, id)) {
        return CallHandler(*entry, wParam, lParam);
    }
    // A command no map of the dialog takes goes on to the application's map.
    if (message == WM_COMMAND) {
        Application* application = Application::Current();
        // Returning 0 here keeps a command the application took from also getting the default
        // handling.
        if (application != nullptr && application->OnCmdMsg(id, code)) return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

void Dialog::OnSysCommand(UINT id, LPARAM param) { DefWindowProc(WM_SYSCOMMAND, id, param); }

void Dialog::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }

UINT Dialog::GetTimerElapse(UINT_PTR id) const
{
    auto found = timerPeriods_.find(id);
    return found == timerPeriods_.end() ? 0 : found->second;
}

HICON Dialog::SetIcon(HICON icon, BOOL big)
{
    HICON& slot = big ? bigIcon_ : smallIcon_;
    HICON before = slot;
    // The slot is stored before ApplyIcons, which shows what both slots hold.
    slot = icon;
    ApplyIcons();
    return before;
}

HICON Dialog::GetIcon(BOOL big) const { return big ? bigIcon_ : smallIcon_; }

std::string Dialog::GetDlgItemText(int id) const
{
    // One extra character makes room for the terminator: a text of 5 gets a buffer of 6, and the
    // resize to the 5 copied drops the NUL again.
    std::string text(static_cast<std::size_t>(GetDlgItemTextLength(id)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetDlgItemText(id, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace framework
