// The dialog base: a window built from a dialog template, run modally, with its
// messages dispatched through the message maps of the program's dialog class.
#pragma once

#include "CommandTarget.h"
#include "DialogTemplate.h"
#include "DialogUnits.h"

#include <map>
#include <memory>
#include <vector>

class QDialog;
class QPoint;
class QWidget;

namespace framework {

class DataExchange;
class DialogWindow;
class Menu;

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

    // Modal box owned by the dialog: text, caption, one OK button and the icon of
    // type's icon bits. Returns IDOK.
    int MessageBox(const char* text, const char* caption, UINT type = MB_OK);

    // At most capacity - 1 characters of the item's text, NUL-terminated; the
    // number of characters copied.
    int GetDlgItemText(int id, char* buffer, int capacity) const;
    // The length of the item's whole text, as a GetDlgItemText with room enough copies it.
    int GetDlgItemTextLength(int id) const;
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
    QWidget* GetDlgItem(int id) const;
    DialogBaseUnits GetBaseUnits() const;
    // The window while it exists (between Create and DestroyWindow), else nullptr.
    QDialog* window() const;
    int templateId() const { return templateId_; }

protected:
    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    friend class DialogWindow;
    struct Control {
        const ControlTemplate* item;
        QWidget* widget;
    };
    struct Timer {
        int qtTimer;
        UINT elapseMs;
    };

    void BuildControls(const DialogTemplate& dialogTemplate);
    void ApplyIcons();
    void ResetSystemMenu();
    void ShowSystemMenu(const QPoint& globalPos);
    void AutoRadioClicked(std::size_t index);
    void TimerFired(int qtTimer);

    static const MessageMapEntry messageEntries[];

    int templateId_;
    Dialog* parent_;
    DialogWindow* window_ = nullptr;
    const DialogTemplate* template_ = nullptr;
    DialogBaseUnits units_{};
    std::vector<Control> controls_;
    std::map<UINT_PTR, Timer> timers_;
    std::unique_ptr<Menu> systemMenu_;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
    bool inPaint_ = false;
    friend class PaintContext;
};

}  // namespace framework
