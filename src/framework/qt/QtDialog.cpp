// The dialog base on Qt Widgets: the template's controls as widgets, the
// toolkit's events turned into the messages the maps dispatch.
#include "framework/Dialog.h"

#include "AnsiText.h"
#include "DialogBuilder.h"
#include "DialogWindow.h"
#include "QtFont.h"
#include "Palette.h"
#include "QtHandles.h"
#include "framework/PaintContext.h"
#include "framework/Resource.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QSpacerItem>
#include <algorithm>
#include <utility>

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

// The keys that open the system menu. A window manager may keep Alt+Space for
// its own menu; the others still reach the dialog.
const QKeySequence systemMenuKeys[] = {
    QKeySequence(Qt::ALT | Qt::Key_Space),
    QKeySequence(Qt::SHIFT | Qt::Key_F10),
    QKeySequence(Qt::Key_Menu),
};

// As wide as a title bar needs to be to show caption whole: the text in the
// desktop's title font, and room for the window's icon and buttons.
int captionWidth(const QString& caption)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    QFontMetrics metrics(font);
    return metrics.horizontalAdvance(caption) + 6 * metrics.height();
}

}  // namespace

Dialog::Dialog(int templateId, Dialog* parent)
    : templateId_(templateId), parent_(parent), impl_(std::make_unique<Impl>(*this))
{
}

Dialog::~Dialog() { DestroyWindow(); }

INT_PTR Dialog::DoModal()
{
    if (!Create()) return -1;
    // EndDialog during the initialisation ends the run before it starts.
    // A box opened by held input is the operator's to use whole.
    bool replaying = std::exchange(Impl::replayingHeldInput, false);
    INT_PTR result = ended_ ? result_ : impl_->window->exec();
    Impl::replayingHeldInput = replaying;
    DestroyWindow();
    return result;
}

BOOL Dialog::Create()
{
    Impl& d = *impl_;
    if (d.window != nullptr) return TRUE;
    d.dialogTemplate = FindDialogTemplate(templateId_);
    if (d.dialogTemplate == nullptr) return FALSE;
    const DialogTemplate& dialogTemplate = *d.dialogTemplate;
    QWidget* parentWindow = parent_ != nullptr ? qt::Widget(parent_->GetSafeHwnd()) : nullptr;
    d.window = new qt::DialogWindow(d, parentWindow);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((dialogTemplate.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if ((dialogTemplate.style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    d.window->setWindowFlags(flags);
    d.window->setWindowTitle(qt::FromAnsi(dialogTemplate.caption));
    d.window->setFont(qt::TemplateFont(dialogTemplate));
    d.window->setObjectName(templateWindowName);
    d.window->setStyleSheet(compactControls);
    d.units = qt::BaseUnitsOf(d.window->font());
    d.window->setFixedSize(qt::ToQRect(DialogUnitsToPixels(0, 0, dialogTemplate.w, dialogTemplate.h, d.units)).size());
    d.BuildControls(dialogTemplate);
    // The style sheet gives each control it styles a palette of its own when it
    // polishes it, so the readable one goes on after that.
    for (const Impl::Control& control : d.controls) {
        control.widget->ensurePolished();
        control.widget->setPalette(qt::WithReadableDisabledText(control.widget->palette()));
        if ((dialogTemplate.style & WS_SYSMENU) != 0 && qobject_cast<QLineEdit*>(control.widget) != nullptr) {
            control.widget->installEventFilter(d.window);
        }
    }
    d.ResetSystemMenu();
    if (d.systemMenu != nullptr) {
        for (const QKeySequence& keys : systemMenuKeys) {
            auto* shortcut = new QShortcut(keys, d.window);
            QObject::connect(shortcut, &QShortcut::activated, d.window,
                             [&d] { d.ShowSystemMenu(d.window->mapToGlobal(QPoint(0, 0))); });
        }
    }
    ApplyIcons();
    ended_ = false;
    result_ = 0;
    BOOL focusFirst = static_cast<BOOL>(SendMessage(WM_INITDIALOG));
    // A true result asks for the focus on the first control with a tab stop.
    if (focusFirst && !ended_ && d.window != nullptr) {
        for (const Impl::Control& control : d.controls) {
            if ((control.item->style & WS_TABSTOP) != 0 && control.widget->isEnabled()) {
                control.widget->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    return TRUE;
}

void Dialog::Impl::BuildControls(const DialogTemplate& dialogTemplate)
{
    controls.clear();
    for (const ControlTemplate& item : dialogTemplate.controls) {
        QWidget* widget = qt::CreateControl(item, window, units);
        std::size_t index = controls.size();
        controls.push_back({&item, widget});
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button == nullptr) continue;
        QObject::connect(button, &QAbstractButton::clicked, window, [this, index] {
            if (qt::IsAutoRadioButton(*controls[index].item)) AutoRadioClicked(index);
            // A held request to end still ends: only the other buttons' commands wait out.
            if (replayingHeldInput && controls[index].item->id != IDOK) return;
            WPARAM command = MAKEWPARAM(static_cast<unsigned>(controls[index].item->id), BN_CLICKED);
            owner.SendMessage(WM_COMMAND, command, 0);
        });
    }
}

void Dialog::Impl::AutoRadioClicked(std::size_t index)
{
    // The group runs from the last control with WS_GROUP up to the next one.
    std::size_t first = index;
    while (first > 0 && (controls[first].item->style & WS_GROUP) == 0) --first;
    std::size_t end = index + 1;
    while (end < controls.size() && (controls[end].item->style & WS_GROUP) == 0) ++end;
    for (std::size_t i = first; i < end; ++i) {
        if (!qt::IsAutoRadioButton(*controls[i].item)) continue;
        static_cast<QAbstractButton*>(controls[i].widget)->setChecked(i == index);
    }
}

void Dialog::DestroyWindow()
{
    Impl& d = *impl_;
    if (d.window == nullptr) return;
    qt::DialogWindow* window = d.window;
    d.window = nullptr;
    d.controls.clear();
    d.qtTimers.clear();
    timerPeriods_.clear();
    d.systemMenu.reset();
    systemMenu_.Attach(nullptr);
    delete window;
}

void Dialog::EndDialog(int result)
{
    ended_ = true;
    result_ = result;
    if (impl_->window != nullptr) impl_->window->done(result);
}

LRESULT Dialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return WindowProc(message, wParam, lParam);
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
        if (wParam != 0) qt::FillBackground(reinterpret_cast<HDC>(wParam));
        return 1;
    default:
        return 0;
    }
}

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT elapseMs)
{
    Impl& d = *impl_;
    if (d.window == nullptr) return 0;
    KillTimer(id);
    // The toolkit's timers skip the periods that passed while the thread was
    // busy, so ticks never pile up.
    int qtTimer = d.window->startTimer(static_cast<int>(std::min<UINT>(elapseMs, 0x7FFFFFFF)));
    if (qtTimer == 0) return 0;
    d.qtTimers[id] = qtTimer;
    timerPeriods_[id] = elapseMs;
    return id == 0 ? 1 : id;
}

BOOL Dialog::KillTimer(UINT_PTR id)
{
    Impl& d = *impl_;
    auto found = d.qtTimers.find(id);
    if (found == d.qtTimers.end()) return FALSE;
    if (d.window != nullptr) d.window->killTimer(found->second);
    d.qtTimers.erase(found);
    timerPeriods_.erase(id);
    return TRUE;
}

void Dialog::Impl::TimerFired(int qtTimer)
{
    for (const auto& [id, timer] : qtTimers) {
        if (timer == qtTimer) {
            owner.SendMessage(WM_TIMER, id, 0);
            return;
        }
    }
}

int Dialog::MessageBox(const char* text, const char* caption, UINT type)
{
    QWidget* owner = impl_->window != nullptr ? impl_->window
                     : parent_ != nullptr     ? qt::Widget(parent_->GetSafeHwnd())
                                              : nullptr;
    QMessageBox box(messageBoxIcon(type), qt::FromAnsi(caption), qt::FromAnsi(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // A title and a close box, as the classic box has: nothing to minimize or
    // maximize, and room for the whole caption.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(captionWidth(box.windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
    return IDOK;
}

void Dialog::SetWindowText(const char* text)
{
    if (impl_->window != nullptr) impl_->window->setWindowTitle(qt::FromAnsi(text));
}

std::string Dialog::GetWindowText() const
{
    return impl_->window != nullptr ? qt::ToAnsi(impl_->window->windowTitle()).toStdString() : std::string();
}

HWND Dialog::GetDlgItem(int id) const
{
    for (const Impl::Control& control : impl_->controls) {
        if (control.item->id == id) return qt::Handle(control.widget);
    }
    return nullptr;
}

int Dialog::GetDlgItemText(int id, char* buffer, int capacity) const
{
    QWidget* control = qt::Widget(GetDlgItem(id));
    return qt::CopyAnsi(control != nullptr ? qt::ControlText(control) : QString(), buffer, capacity);
}

int Dialog::GetDlgItemTextLength(int id) const
{
    QWidget* control = qt::Widget(GetDlgItem(id));
    return control != nullptr ? static_cast<int>(qt::ToAnsi(qt::ControlText(control)).size()) : 0;
}

void Dialog::SetDlgItemText(int id, const char* text)
{
    if (QWidget* control = qt::Widget(GetDlgItem(id))) qt::SetControlText(control, qt::FromAnsi(text));
}

void Dialog::CheckRadioButton(int firstId, int lastId, int checkedId)
{
    for (const Impl::Control& control : impl_->controls) {
        int id = control.item->id;
        if (id < firstId || id > lastId || control.item->kind != ControlKind::Button) continue;
        auto* button = static_cast<QAbstractButton*>(control.widget);
        if (button->isCheckable()) button->setChecked(id == checkedId);
    }
}

UINT Dialog::IsDlgButtonChecked(int id) const
{
    auto* button = qobject_cast<QAbstractButton*>(qt::Widget(GetDlgItem(id)));
    return button != nullptr && button->isChecked() ? 1 : 0;
}

void Dialog::ApplyIcons()
{
    qt::DialogWindow* window = impl_->window;
    if (window == nullptr) return;
    // The toolkit keeps one icon with several sizes: the big icon gives the
    // 32-pixel image, the small one the 16-pixel image.
    QIcon icon;
    if (bigIcon_ != nullptr) icon.addPixmap(qt::Icon(bigIcon_)->pixmap(QSize(32, 32), 1.0));
    if (smallIcon_ != nullptr) icon.addPixmap(qt::Icon(smallIcon_)->pixmap(QSize(16, 16), 1.0));
    window->setWindowIcon(icon);
}

BOOL Dialog::IsIconic() const { return impl_->window != nullptr && impl_->window->isMinimized(); }

void Dialog::GetClientRect(Rect* rect) const
{
    if (rect == nullptr) return;
    *rect = {0, 0, 0, 0};
    if (impl_->window != nullptr) *rect = {0, 0, impl_->window->width(), impl_->window->height()};
}

DialogBaseUnits Dialog::GetBaseUnits() const { return impl_->units; }

HWND Dialog::GetSafeHwnd() const { return qt::Handle(impl_->window); }

void Dialog::Impl::ResetSystemMenu()
{
    systemMenu.reset();
    owner.systemMenu_.Attach(nullptr);
    if (dialogTemplate == nullptr || (dialogTemplate->style & WS_SYSMENU) == 0) return;
    systemMenu = std::make_unique<qt::MenuItems>();
    owner.systemMenu_.Attach(qt::Handle(systemMenu.get()));
    owner.systemMenu_.AppendMenu(MF_STRING, SC_CLOSE, "&Close");
}

Menu* Dialog::GetSystemMenu(BOOL revert)
{
    if (revert) {
        impl_->ResetSystemMenu();
        return nullptr;
    }
    return systemMenu_.GetSafeHmenu() != nullptr ? &systemMenu_ : nullptr;
}

void Dialog::Impl::ShowSystemMenu(const QPoint& globalPos)
{
    if (systemMenu == nullptr || window == nullptr) return;
    QMenu menu(window);
    for (const qt::MenuItems::Item& item : systemMenu->items) {
        if (item.flags == MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(qt::FromAnsi(item.text.c_str()));
        action->setData(QVariant::fromValue<qulonglong>(item.id));
    }
    QAction* chosen = menu.exec(globalPos);
    // The command runs after the menu has closed, as a posted system command would.
    if (chosen != nullptr && window != nullptr) {
        owner.SendMessage(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
    }
}

}  // namespace framework
