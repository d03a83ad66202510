// The dialog base: a window built from a dialog template, run modally, with its
// messages dispatched through the message maps of the program's dialog class.
// The window itself is the backend's: the system's dialog manager on Windows, a
// toolkit window elsewhere.
#pragma once

#include "CommandTarget.h"
#include "DialogTemplate.h"
#include "DialogUnits.h"
#include "Menu.h"

#include <map>
#include <memory>
#include <string>

namespace framework {

class DataExchange;

class Dialog : public CommandTarget {
public:
    Dialog(int templateId, Dialog* parent);
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Builds the window, initialises it and runs it until EndDialog; the window is
    // destroyed before this returns. -1 when the template is missing.
    virtual INT_PTR DoModal();
    // Builds and initialises the window without running it (a test or a
    // modeless use); DestroyWindow ends it.
    BOOL Create();
    void DestroyWindow();

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(DataExchange& exchange);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result);
    // Whether the dialog was ended since it was created, and with what result.
    bool IsEnded() const { return ended_; }
    int GetResult() const { return result_; }

    // Through the window, as the system delivers a message, when there is one.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The default handlers that a program's own handlers pass on to.
    void OnSysCommand(UINT id, LPARAM param);
    void OnPaint();

    // Starts (or restarts) timer id: WM_TIMER every elapseMs. Ticks that fall due
    // while the thread is busy merge into one. 0 when there is no window.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(UINT_PTR id);
    // The period of a running timer, 0 when it is not running.
    UINT GetTimerElapse(UINT_PTR id) const;

    // Modal box owned by the dialog: text, caption and type as the system's
    // message box takes them. Returns the id of the button that closed it.
    int MessageBox(const char* text, const char* caption, UINT type = MB_OK);

    // For a long call on the one thread, such as a wait for the line: handles
    // what waits in the thread's queue as a busy window must. Windows paint;
    // the operator's request to end this dialog is kept, as the command it would
    // have given (IDOK: "E N D", Enter; IDCANCEL: Escape, the close box, the
    // system menu's Close). Keys and clicks are held for FinishBusy; the rest of
    // the input is dropped, and a timer's ticks wait, so that nothing of the
    // program's runs inside the call. Returns the request kept so far.
    int PumpWhileBusy();
    // The request PumpWhileBusy kept so far, 0 for none.
    int EndRequest() const { return endRequest_; }
    // After the long call: the keys and clicks held meanwhile reach their
    // windows now, in order; a click runs its command only with runCommands,
    // else it only changes its control, so that no command starts late. Each
    // timer whose ticks fell due meanwhile gets one, queued, for when the thread
    // is free. All are dropped when the dialog is to end. Returns the request to
    // end, handed over once; 0 for none.
    int FinishBusy(bool runCommands);

    // The window's title.
    void SetWindowText(const char* text);
    std::string GetWindowText() const;

    // At most capacity - 1 characters of the item's text, NUL-terminated; the
    // number of characters copied.
    int GetDlgItemText(int id, char* buffer, int capacity) const;
    // The length of the item's whole text, as a GetDlgItemText with room enough copies it.
    int GetDlgItemTextLength(int id) const;
    // The item's whole text; empty when there is no such item.
    std::string GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const char* text);
    // Marks checkedId and clears every other radio button with an id from firstId
    // to lastId; with firstId == lastId it touches that one button only.
    void CheckRadioButton(int firstId, int lastId, int checkedId);
    UINT IsDlgButtonChecked(int id) const;

    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    BOOL IsIconic() const;
    void GetClientRect(Rect* rect) const;
    // The window's menu of system commands; nullptr without WS_SYSMENU, or after
    // a revert to the default items.
    Menu* GetSystemMenu(BOOL revert);

    // The first control with id, nullptr when there is none.
    HWND GetDlgItem(int id) const;
    // The window while it exists (between Create and DestroyWindow), else nullptr.
    HWND GetSafeHwnd() const;
    DialogBaseUnits GetBaseUnits() const;
    int templateId() const { return templateId_; }

    // The backend's own state for the window; complete in the backend only.
    struct Impl;
    Impl& impl() const { return *impl_; }

protected:
    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    static const MessageMapEntry messageEntries[];

    // The backend's part of SetIcon: shows both icons on the window, when there is one.
    void ApplyIcons();

    int templateId_;
    Dialog* parent_;
    std::unique_ptr<Impl> impl_;
    std::map<UINT_PTR, UINT> timerPeriods_;
    Menu systemMenu_;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
    int endRequest_ = 0;
};

}  // namespace framework
