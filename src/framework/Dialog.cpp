#include "Dialog.h"

#include "AnsiText.h"
#include "Application.h"
#include "DataExchange.h"
#include "DialogBuilder.h"
#include "DialogWindow.h"
#include "Menu.h"
#include "PaintContext.h"
#include "Resource.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>

namespace framework {

namespace {

QMessageBox::Icon messageBoxIcon(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONSTOP:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Glyphs sit closer to the frame than the toolkit's own margins allow, so that
// a label fits the height the template gives it. Only the template's own
// controls: the message boxes the dialog owns keep the toolkit's look.
constexpr const char* templateWindowName = "templateDialog";
constexpr const char* compactControls =
    "QDialog#templateDialog > QPushButton { padding: 0px 1px; }"
    "QDialog#templateDialog > QLineEdit { padding: 0px; margin: 0px; }";

}  // namespace

const MessageMapEntry Dialog::messageEntries[] = {
    ButtonClickedEntry(IDOK, &Dialog::OnOK),
    ButtonClickedEntry(IDCANCEL, &Dialog::OnCancel),
};

const MessageMap Dialog::messageMap = {&CommandTarget::messageMap, Dialog::messageEntries};

const MessageMap* Dialog::GetMessageMap() const { return &messageMap; }

Dialog::Dialog(int templateId, Dialog* parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() { DestroyWindow(); }

INT_PTR Dialog::DoModal()
{
    if (!Create()) return -1;
    // EndDialog during the initialisation ends the run before it starts.
    INT_PTR result = ended_ ? result_ : window_->exec();
    DestroyWindow();
    return result;
}

BOOL Dialog::Create()
{
    if (window_ != nullptr) return TRUE;
    template_ = FindDialogTemplate(templateId_);
    if (template_ == nullptr) return FALSE;
    QWidget* parentWindow = parent_ != nullptr ? parent_->window() : nullptr;
    window_ = new DialogWindow(*this, parentWindow);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((template_->style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if ((template_->style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    window_->setWindowFlags(flags);
    window_->setWindowTitle(FromAnsi(template_->caption));
    window_->setFont(TemplateFont(*template_));
    window_->setObjectName(templateWindowName);
    window_->setStyleSheet(compactControls);
    units_ = BaseUnitsOf(window_->font());
    window_->setFixedSize(DialogUnitsToPixels(0, 0, template_->w, template_->h, units_).size());
    BuildControls(*template_);
    ResetSystemMenu();
    if (systemMenu_ != nullptr) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), window_);
        QObject::connect(shortcut, &QShortcut::activated, window_,
                         [this] { ShowSystemMenu(window_->mapToGlobal(QPoint(0, 0))); });
    }
    ApplyIcons();
    ended_ = false;
    result_ = 0;
    BOOL focusFirst = static_cast<BOOL>(SendMessage(WM_INITDIALOG));
    // A true result asks for the focus on the first control with a tab stop.
    if (focusFirst && !ended_ && window_ != nullptr) {
        for (const Control& control : controls_) {
            if ((control.item->style & WS_TABSTOP) != 0 && control.widget->isEnabled()) {
                control.widget->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    return TRUE;
}

void Dialog::BuildControls(const DialogTemplate& dialogTemplate)
{
    controls_.clear();
    for (const ControlTemplate& item : dialogTemplate.controls) {
        QWidget* widget = CreateControl(item, window_, units_);
        std::size_t index = controls_.size();
        controls_.push_back({&item, widget});
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button == nullptr) continue;
        QObject::connect(button, &QAbstractButton::clicked, window_, [this, index] {
            if (IsAutoRadioButton(*controls_[index].item)) AutoRadioClicked(index);
            WPARAM command = MAKEWPARAM(static_cast<unsigned>(controls_[index].item->id), BN_CLICKED);
            SendMessage(WM_COMMAND, command, 0);
        });
    }
}

void Dialog::AutoRadioClicked(std::size_t index)
{
    // The group runs from the last control with WS_GROUP up to the next one.
    std::size_t first = index;
    while (first > 0 && (controls_[first].item->style & WS_GROUP) == 0) --first;
    std::size_t end = index + 1;
    while (end < controls_.size() && (controls_[end].item->style & WS_GROUP) == 0) ++end;
    for (std::size_t i = first; i < end; ++i) {
        if (!IsAutoRadioButton(*controls_[i].item)) continue;
        static_cast<QAbstractButton*>(controls_[i].widget)->setChecked(i == index);
    }
}

void Dialog::DestroyWindow()
{
    if (window_ == nullptr) return;
    DialogWindow* window = window_;
    window_ = nullptr;
    controls_.clear();
    timers_.clear();
    systemMenu_.reset();
    delete window;
}

BOOL Dialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void Dialog::OnOK()
{
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::DoDataExchange(DataExchange&) {}

BOOL Dialog::UpdateData(BOOL saveAndValidate)
{
    if (window_ == nullptr) return FALSE;
    DataExchange exchange(*this, saveAndValidate != FALSE);
    DoDataExchange(exchange);
    return TRUE;
}

void Dialog::EndDialog(int result)
{
    ended_ = true;
    result_ = result;
    if (window_ != nullptr) window_->done(result);
}

LRESULT Dialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return WindowProc(message, wParam, lParam);
}

LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) return OnInitDialog();
    UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    int id = message == WM_COMMAND ? static_cast<int>(LOWORD(wParam)) : 0;
    if (const MessageMapEntry* entry = FindMessageEntry(message, code, id)) {
        return CallHandler(*entry, wParam, lParam);
    }
    // A command no map of the dialog takes goes on to the application's map.
    if (message == WM_COMMAND) {
        Application* application = Application::Current();
        if (application != nullptr && application->OnCmdMsg(id, code)) return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT Dialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
        return 0;
    case WM_CLOSE:
        // A dialog closes by its cancel command.
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_ICONERASEBKGND:
        if (wParam != 0) reinterpret_cast<PaintContext*>(wParam)->FillBackground();
        return 1;
    default:
        return 0;
    }
}

void Dialog::OnSysCommand(UINT id, LPARAM param) { DefWindowProc(WM_SYSCOMMAND, id, param); }

void Dialog::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (window_ == nullptr) return 0;
    KillTimer(id);
    // The toolkit's timers skip the periods that passed while the thread was
    // busy, so ticks never pile up.
    int qtTimer = window_->startTimer(static_cast<int>(std::min<UINT>(elapseMs, 0x7FFFFFFF)));
    if (qtTimer == 0) return 0;
    timers_[id] = {qtTimer, elapseMs};
    return id == 0 ? 1 : id;
}

BOOL Dialog::KillTimer(UINT_PTR id)
{
    auto found = timers_.find(id);
    if (found == timers_.end()) return FALSE;
    if (window_ != nullptr) window_->killTimer(found->second.qtTimer);
    timers_.erase(found);
    return TRUE;
}

UINT Dialog::GetTimerElapse(UINT_PTR id) const
{
    auto found = timers_.find(id);
    return found == timers_.end() ? 0 : found->second.elapseMs;
}

void Dialog::TimerFired(int qtTimer)
{
    for (const auto& [id, timer] : timers_) {
        if (timer.qtTimer == qtTimer) {
            SendMessage(WM_TIMER, id, 0);
            return;
        }
    }
}

int Dialog::MessageBox(const char* text, const char* caption, UINT type)
{
    QWidget* owner = window_ != nullptr ? window_ : (parent_ != nullptr ? parent_->window() : nullptr);
    QMessageBox box(messageBoxIcon(type), FromAnsi(caption), FromAnsi(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return IDOK;
}

QWidget* Dialog::GetDlgItem(int id) const
{
    for (const Control& control : controls_) {
        if (control.item->id == id) return control.widget;
    }
    return nullptr;
}

int Dialog::GetDlgItemText(int id, char* buffer, int capacity) const
{
    QWidget* control = GetDlgItem(id);
    return CopyAnsi(control != nullptr ? ControlText(control) : QString(), buffer, capacity);
}

int Dialog::GetDlgItemTextLength(int id) const
{
    QWidget* control = GetDlgItem(id);
    return control != nullptr ? static_cast<int>(ToAnsi(ControlText(control)).size()) : 0;
}

void Dialog::SetDlgItemText(int id, const char* text)
{
    if (QWidget* control = GetDlgItem(id)) SetControlText(control, FromAnsi(text));
}

void Dialog::CheckRadioButton(int firstId, int lastId, int checkedId)
{
    for (const Control& control : controls_) {
        int id = control.item->id;
        if (id < firstId || id > lastId || control.item->kind != ControlKind::Button) continue;
        auto* button = static_cast<QAbstractButton*>(control.widget);
        if (button->isCheckable()) button->setChecked(id == checkedId);
    }
}

UINT Dialog::IsDlgButtonChecked(int id) const
{
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return button != nullptr && button->isChecked() ? 1 : 0;
}

HICON Dialog::SetIcon(HICON icon, BOOL big)
{
    HICON& slot = big ? bigIcon_ : smallIcon_;
    HICON before = slot;
    slot = icon;
    ApplyIcons();
    return before;
}

HICON Dialog::GetIcon(BOOL big) const { return big ? bigIcon_ : smallIcon_; }

void Dialog::ApplyIcons()
{
    if (window_ == nullptr) return;
    // The toolkit keeps one icon with several sizes: the big icon gives the
    // 32-pixel image, the small one the 16-pixel image.
    QIcon icon;
    if (bigIcon_ != nullptr) icon.addPixmap(bigIcon_->pixmap(QSize(32, 32), 1.0));
    if (smallIcon_ != nullptr) icon.addPixmap(smallIcon_->pixmap(QSize(16, 16), 1.0));
    window_->setWindowIcon(icon);
}

BOOL Dialog::IsIconic() const { return window_ != nullptr && window_->isMinimized(); }

void Dialog::GetClientRect(Rect* rect) const
{
    if (rect == nullptr) return;
    *rect = {0, 0, 0, 0};
    if (window_ != nullptr) *rect = {0, 0, window_->width(), window_->height()};
}

DialogBaseUnits Dialog::GetBaseUnits() const { return units_; }

QDialog* Dialog::window() const { return window_; }

void Dialog::ResetSystemMenu()
{
    systemMenu_.reset();
    if (template_ == nullptr || (template_->style & WS_SYSMENU) == 0) return;
    systemMenu_ = std::make_unique<Menu>();
    systemMenu_->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
}

Menu* Dialog::GetSystemMenu(BOOL revert)
{
    if (revert) {
        ResetSystemMenu();
        return nullptr;
    }
    return systemMenu_.get();
}

void Dialog::ShowSystemMenu(const QPoint& globalPos)
{
    if (systemMenu_ == nullptr || window_ == nullptr) return;
    QMenu menu(window_);
    for (const Menu::Item& item : systemMenu_->items()) {
        if (item.flags == MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(FromAnsi(item.text.c_str()));
        action->setData(QVariant::fromValue<qulonglong>(item.id));
    }
    QAction* chosen = menu.exec(globalPos);
    // The command runs after the menu has closed, as a posted system command would.
    if (chosen != nullptr && window_ != nullptr) {
        SendMessage(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
    }
}

}  // namespace framework
