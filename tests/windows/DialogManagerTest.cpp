// The dialogs on the system's dialog manager: the windows it builds from the
// in-memory templates, and what it does for the program: tab order, the default
// button, Enter and Escape, the system menu, message boxes and icons.
#include "DialogFixture.h"
#include "DialogLookups.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "AboutDlg.h"
#include "PirvSample.h"
#include "PirvSampleDlg.h"
#include "WindowNames.h"
#include "framework/Resource.h"
#include "resources/ResourceIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace framework;

namespace {

using windowstest::classOf;
using windowstest::windowText;

const char* classNameOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Button:
        return "Button";
    case ControlKind::Edit:
        return "Edit";
    case ControlKind::Static:
        break;
    }
    return "Static";
}

// Position and size each converted on their own, as the dialog manager places
// a control.
RECT dialogRect(HWND dialog, int x, int y, int w, int h)
{
    RECT place = {x, y, w, h};
    ::MapDialogRect(dialog, &place);
    return {place.left, place.top, place.left + place.right, place.top + place.bottom};
}

// A child's place in its dialog's client area.
RECT placeOf(HWND child)
{
    RECT rect;
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A rectangle as text, so that a mismatch reads at a glance.
std::string textOf(const RECT& rect)
{
    return "(" + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")-(" + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom) + ")";
}

std::unique_ptr<Dialog> dialogFor(int templateId, StageController& controller)
{
    if (templateId == ids::mainDialog) return std::make_unique<PirvSampleDlg>(controller);
    return std::make_unique<AboutDlg>();
}

class Templates : public testing::TestWithParam<int> {};

}  // namespace

// Every control of the template, in template order, is a window of the
// dialog manager's with the template's class, id, text, styles and place, the
// place converted by the dialog manager's own units.
TEST_P(Templates, TheDialogManagerBuildsEveryControlAsTheTemplateSays)
{
    FakeController controller;
    std::unique_ptr<Dialog> dialog = dialogFor(GetParam(), controller.stage);
    ASSERT_TRUE(dialog->Create());
    HWND window = dialog->GetSafeHwnd();
    const DialogTemplate& dialogTemplate = *FindDialogTemplate(GetParam());

    EXPECT_EQ(windowText(window), dialogTemplate.caption);
    RECT client;
    ::GetClientRect(window, &client);
    EXPECT_EQ(textOf(client), textOf(dialogRect(window, 0, 0, dialogTemplate.w, dialogTemplate.h)));
    LONG style = ::GetWindowLongA(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | DS_MODALFRAME), WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_EQ(::GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, dialogTemplate.exStyle & WS_EX_APPWINDOW);

    LOGFONTA font{};
    ASSERT_NE(::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(window, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
    EXPECT_STREQ(font.lfFaceName, dialogTemplate.typeface);
    HDC screen = ::GetDC(nullptr);
    EXPECT_EQ(font.lfHeight, -::MulDiv(dialogTemplate.pointSize, ::GetDeviceCaps(screen, LOGPIXELSY), 72));
    ::ReleaseDC(nullptr, screen);

    HWND child = ::GetWindow(window, GW_CHILD);
    for (const ControlTemplate& item : dialogTemplate.controls) {
        SCOPED_TRACE(testing::Message() << "id " << item.id << ", \"" << item.text << "\"");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(classOf(child), classNameOf(item.kind));
        // -1 fills the id field: 32 bits in an extended template, 16 in the other.
        EXPECT_EQ(::GetDlgCtrlID(child), item.id != -1 || dialogTemplate.extended ? item.id : 0xFFFF);
        auto childStyle = static_cast<std::uint32_t>(::GetWindowLongA(child, GWL_STYLE));
        // An edit draws its border as the sunken client edge of the 3-D look.
        if ((::GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) childStyle |= WS_BORDER;
        EXPECT_EQ(childStyle & item.style, item.style);
        if ((item.style & SS_TYPEMASK) == SS_LEFT && item.kind == ControlKind::Static) {
            EXPECT_EQ(childStyle & SS_TYPEMASK, SS_LEFTNOWORDWRAP) << "a one-line label never wraps its last word away";
        }
        if ((item.style & SS_TYPEMASK) == SS_ICON && item.kind == ControlKind::Static) {
            EXPECT_NE(::SendMessageA(child, STM_GETICON, 0, 0), 0) << "icon 128 from the program's resources";
        } else {
            EXPECT_EQ(windowText(child), item.text);
            EXPECT_EQ(textOf(placeOf(child)), textOf(dialogRect(window, item.x, item.y, item.w, item.h)));
        }
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "no control beyond the template's";
}

INSTANTIATE_TEST_SUITE_P(Ids, Templates, testing::Values(ids::mainDialog, ids::aboutBox),
                         [](const testing::TestParamInfo<int>& info) { return "Template" + std::to_string(info.param); });

// The template's tab stops, also once the poll and the operator have marked
// radio buttons, which the system would make tab stops of their own.
TEST_F(DialogFixture, TabOrderAndDefaultButtonAreTheDialogManagers)
{
    controller.sensors = "11110111100";
    dialog.SendMessage(WM_TIMER, 1, 0);
    ASSERT_EQ(markedSensors(dialog).size(), 8u);
    click(dialog, ids::originB);
    ASSERT_EQ(markedSensors(dialog), (std::vector<int>{ids::originB}));
    HWND window = dialog.GetSafeHwnd();
    std::vector<int> order;
    HWND item = ::GetDlgItem(window, IDOK);
    for (int i = 0; i < 12; ++i) {
        order.push_back(::GetDlgCtrlID(item));
        item = ::GetNextDlgTabItem(window, item, FALSE);
    }
    EXPECT_EQ(order, (std::vector<int>{IDOK, ids::orgA, ids::orgB, ids::absA, ids::absB, ids::relPlusA, ids::relPlusB,
                                       ids::relMinusA, ids::relMinusB, ids::setValueA, ids::setValueB, IDOK}));
    LRESULT defaultId = ::SendMessageA(window, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(defaultId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defaultId), static_cast<unsigned>(IDOK));
}

struct Ending {
    const char* name;
    void (*act)(PirvSampleDlg& dialog);
    int result;
    bool portClosed;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// A key as the keyboard delivers it to the control: through the modal loop,
// which hands it to the dialog manager first.
void press(PirvSampleDlg& dialog, int id, WPARAM key)
{
    ::PostMessageA(dialog.GetDlgItem(id), WM_KEYDOWN, key, 1);
    ::PostMessageA(dialog.GetDlgItem(id), WM_KEYUP, key, 0xC0000001);
}

const Ending endings[] = {
    {"EnterInSetValueA", [](PirvSampleDlg& d) { press(d, ids::setValueA, VK_RETURN); }, IDOK, true},
    {"EnterInSetValueB", [](PirvSampleDlg& d) { press(d, ids::setValueB, VK_RETURN); }, IDOK, true},
    {"ClickOnEnd", [](PirvSampleDlg& d) { click(d, IDOK); }, IDOK, true},
    {"EscapeInSetValueA", [](PirvSampleDlg& d) { press(d, ids::setValueA, VK_ESCAPE); }, IDCANCEL, false},
    {"CloseBox", [](PirvSampleDlg& d) { ::PostMessageA(d.GetSafeHwnd(), WM_CLOSE, 0, 0); }, IDCANCEL, false},
    {"SystemMenuClose", [](PirvSampleDlg& d) { ::PostMessageA(d.GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); },
     IDCANCEL, false},
};

class KeyboardEnding : public testing::TestWithParam<Ending> {};

// Enter ends with OK and the port closed, as "E N D" does; Escape and the
// window's Close take the cancel path and leave the port open.
TEST_P(KeyboardEnding, EndsTheModalRunAsTheOperatorExpects)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    long long result = runModal(dialog, [&] { GetParam().act(dialog); });
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(controller.backend.deviceOpen, !GetParam().portClosed);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardEnding, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct ItemText {
    const char* text;
    int capacity;
    const char* copied;
};

void PrintTo(const ItemText& item, std::ostream* out) { *out << '"' << item.copied << '"'; }

class ItemTexts : public DialogFixture, public testing::WithParamInterface<ItemText> {};

// The system's copy of an item's text stops at the capacity less one and
// terminates; nothing is written past the capacity, or at all without one.
TEST_P(ItemTexts, CopyAtMostCapacityLessOneCharactersAndTerminate)
{
    const ItemText& item = GetParam();
    dialog.SetDlgItemText(ids::setValueA, item.text);
    char buffer[40];
    std::memset(buffer, 'Z', sizeof buffer);
    int n = dialog.GetDlgItemText(ids::setValueA, buffer + 1, item.capacity);
    EXPECT_EQ(n, static_cast<int>(std::strlen(item.copied)));
    EXPECT_EQ(buffer[0], 'Z');
    if (item.capacity > 0) {
        EXPECT_STREQ(buffer + 1, item.copied);
    }
    for (int i = 1 + std::max(item.capacity, 0); i < static_cast<int>(sizeof buffer); ++i) ASSERT_EQ(buffer[i], 'Z') << i;
}

INSTANTIATE_TEST_SUITE_P(Texts, ItemTexts,
                         testing::Values(ItemText{"1500", 19, "1500"},
                                         ItemText{"12345678901234567890", 19, "123456789012345678"},
                                         ItemText{"12345678901234567890", 1, ""}, ItemText{"1500", 0, ""},
                                         ItemText{"1500", -5, ""}, ItemText{"", 19, ""}),
                         [](const testing::TestParamInfo<ItemText>& info) { return "Case" + std::to_string(info.index); });

// The system's CheckRadioButton over one id touches that button only; over a
// range it marks one and clears the rest.
TEST_F(DialogFixture, RadioMarkOverOneIdTouchesOnlyThatButton)
{
    dialog.CheckRadioButton(ids::limitCwA, ids::limitCwA, ids::limitCwA);
    dialog.CheckRadioButton(ids::originB, ids::originB, ids::originB);
    dialog.CheckRadioButton(ids::limitCcwA, ids::limitCcwA, ids::limitCcwA);
    dialog.CheckRadioButton(ids::limitCcwA, ids::limitCcwA, 0);
    EXPECT_EQ(markedSensors(dialog), (std::vector<int>{ids::limitCwA, ids::originB}));
    dialog.CheckRadioButton(ids::limitCcwA, ids::bOriginB, ids::bOriginA);
    EXPECT_EQ(markedSensors(dialog), (std::vector<int>{ids::bOriginA}));
}

// The messages that reach the sensor buttons: a mark, or a change of style
// (the button's own tab stop on a mark, and the dialog's taking it back).
struct ButtonMessages {
    static inline int marks = 0;
    static inline int styles = 0;
    static inline WNDPROC original = nullptr;
    static LRESULT CALLBACK Count(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == BM_SETCHECK) ++marks;
        if (message == WM_STYLECHANGING) ++styles;
        return ::CallWindowProcA(original, window, message, wParam, lParam);
    }
    explicit ButtonMessages(Dialog& dialog) : dialog(dialog)
    {
        marks = 0;
        styles = 0;
        for (int id : sensorButtons) {
            auto before = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(
                dialog.GetDlgItem(id), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonMessages::Count)));
            original = before;
        }
    }
    ~ButtonMessages()
    {
        for (int id : sensorButtons) {
            ::SetWindowLongPtrA(dialog.GetDlgItem(id), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        }
    }
    Dialog& dialog;
};

// Under Wine every message to a button and every walk over the controls is a
// round trip to the window server: a poll that finds the sensors as the
// buttons show them leaves the buttons alone, and one changed sensor reaches
// its own button only.
TEST_F(DialogFixture, APollThatChangesNoSensorLeavesTheButtonsAlone)
{
    controller.sensors = "10100101100";
    dialog.SendMessage(WM_TIMER, 1, 0);
    std::vector<int> marked = markedSensors(dialog);
    ButtonMessages messages(dialog);
    dialog.SendMessage(WM_TIMER, 1, 0);
    EXPECT_EQ(ButtonMessages::marks, 0);
    EXPECT_EQ(ButtonMessages::styles, 0);
    EXPECT_EQ(markedSensors(dialog), marked);
    controller.sensors = "00100101100";
    dialog.SendMessage(WM_TIMER, 1, 0);
    EXPECT_EQ(ButtonMessages::marks, 1) << "the mark taken off the one sensor that changed";
    EXPECT_EQ(markedSensors(dialog).size(), marked.size() - 1);
}

// The poll writes the same text every second: each write is the system's, so
// a selection the operator left in an edit goes, as on the toolkit backend.
TEST_F(DialogFixture, SettingAnItemsTextEndsItsSelectionEvenWhenEqual)
{
    HWND edit = dialog.GetDlgItem(ids::setValueA);
    dialog.SetDlgItemText(ids::setValueA, "1500");
    ::SendMessageA(edit, EM_SETSEL, 0, -1);
    DWORD start = 0, end = 0;
    ::SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    ASSERT_EQ(end - start, 4u);
    dialog.SetDlgItemText(ids::setValueA, "1500");
    ::SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, end) << "the selection is gone";
    EXPECT_EQ(textOf(dialog, ids::setValueA), "1500");
}

// An equal text is written whenever the edit is not as a write leaves it (a
// selection, the caret elsewhere, an edit of the operator's); one that is
// settled already gets no write, which under Wine is a repaint and a dozen
// round trips to the window server each second.
TEST_F(DialogFixture, AnEqualTextIsWrittenUnlessTheEditIsSettled)
{
    HWND edit = dialog.GetDlgItem(ids::setValueA);
    static int writes = 0;
    static WNDPROC original = nullptr;
    original = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(
        edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_SETTEXT) ++writes;
            return ::CallWindowProcA(original, window, message, wParam, lParam);
        })));
    const std::vector<std::pair<const char*, void (*)(HWND)>> unsettled = {
        {"a selection", [](HWND e) { ::SendMessageA(e, EM_SETSEL, 0, -1); }},
        {"the caret inside", [](HWND e) { ::SendMessageA(e, EM_SETSEL, 2, 2); }},
        {"an edit", [](HWND e) { ::SendMessageA(e, EM_SETMODIFY, TRUE, 0); }},
    };
    dialog.SetDlgItemText(ids::setValueA, "1500");
    for (const auto& [name, unsettle] : unsettled) {
        SCOPED_TRACE(name);
        unsettle(edit);
        writes = 0;
        dialog.SetDlgItemText(ids::setValueA, "1500");
        EXPECT_EQ(writes, 1);
        DWORD start = 9, end = 9;
        ::SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 0u);
        EXPECT_EQ(::SendMessageA(edit, EM_GETMODIFY, 0, 0), 0);
        writes = 0;
        dialog.SetDlgItemText(ids::setValueA, "1500");
        EXPECT_EQ(writes, 0) << "settled by the write before";
    }
    dialog.SetDlgItemText(ids::setValueA, "1501");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(textOf(dialog, ids::setValueA), "1501");
    ::SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
}

// Command 1 reaches the program's OnOK through the dialog base's map entry.
TEST_F(DialogFixture, CommandOneReachesTheProgramsOk)
{
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_FALSE(controller.backend.deviceOpen);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.GetResult(), IDOK);
}

struct SysCommand {
    UINT id;
    bool opensAbout;
};

void PrintTo(const SysCommand& command, std::ostream* out) { *out << command.id; }

class SystemCommands : public DialogFixture, public testing::WithParamInterface<SysCommand> {};

// Only the About id, its low four bits masked off, opens the About box; the
// system's own commands go to the dialog manager.
TEST_P(SystemCommands, OnlyTheAboutIdOpensTheAboutBox)
{
    ModalWatcher watcher;
    dialog.SendMessage(WM_SYSCOMMAND, GetParam().id, 0);
    ASSERT_EQ(watcher.seen.size(), GetParam().opensAbout ? 1u : 0u);
    if (GetParam().opensAbout) {
        EXPECT_EQ(watcher.seen[0].caption, "About PirvSample");
    }
    EXPECT_FALSE(dialog.IsEnded());
}

INSTANTIATE_TEST_SUITE_P(Ids, SystemCommands,
                         testing::Values(SysCommand{16, true}, SysCommand{17, true}, SysCommand{31, true},
                                         SysCommand{15, false}, SysCommand{32, false}),
                         [](const testing::TestParamInfo<SysCommand>& info) { return "Id" + std::to_string(info.param.id); });

// The About entry is an item of the window's real system menu: choosing it
// sends the system command that opens the box.
TEST_F(DialogFixture, TheSystemMenusAboutItemIsTheSystemsOwn)
{
    HMENU menu = ::GetSystemMenu(dialog.GetSafeHwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    int count = ::GetMenuItemCount(menu);
    ASSERT_GE(count, 3);
    char text[64] = "";
    ::GetMenuStringA(menu, static_cast<UINT>(count - 1), text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&About PirvSample...");
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), 16u);
    EXPECT_NE(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_NE(::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1)) << "the system's Close stays";
    ModalWatcher watcher;
    ::PostMessageA(dialog.GetSafeHwnd(), WM_SYSCOMMAND, ::GetMenuItemID(menu, count - 1), 0);
    EXPECT_TRUE(waitUntil([&] { return !watcher.seen.empty(); }));
}

// The About box has no parent of its own: the application's main window owns
// it and stays disabled while it is open, as the owner of a modal box does.
TEST_F(DialogFixture, TheAboutBoxIsOwnedByTheMainWindowAndDisablesIt)
{
    struct MainWindow {
        explicit MainWindow(Dialog* dialog) { theApp.mainWindow = dialog; }
        ~MainWindow() { theApp.mainWindow = nullptr; }
    } mainWindow(&dialog);
    HWND owner = nullptr;
    BOOL mainEnabled = TRUE;
    ModalWatcher watcher([&](HWND box) {
        owner = ::GetWindow(box, GW_OWNER);
        mainEnabled = ::IsWindowEnabled(dialog.GetSafeHwnd());
    });
    dialog.SendMessage(WM_SYSCOMMAND, 16, 0);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(owner, dialog.GetSafeHwnd());
    EXPECT_FALSE(mainEnabled);
    EXPECT_TRUE(::IsWindowEnabled(dialog.GetSafeHwnd())) << "enabled again once the box is closed";
}

// SetTimer's ticks reach the main dialog through the About box's modal loop.
TEST(AboutBox, TicksArriveWhileItIsOpen)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    ASSERT_TRUE(dialog.Create());
    bool polled = false;
    ModalWatcher watcher([&](HWND) { polled = waitUntil([&] { return controller.count("I:") > 0; }, 5000); });
    dialog.SendMessage(WM_SYSCOMMAND, 16, 0);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_TRUE(polled);
}

struct BoxIcon {
    UINT type;
    UINT icon;
};

void PrintTo(const BoxIcon& box, std::ostream* out) { *out << box.type; }

class MessageBoxIcons : public DialogFixture, public testing::WithParamInterface<BoxIcon> {};

TEST_P(MessageBoxIcons, ShowTheSystemIconTheTypeNamesWithOneOkButton)
{
    ModalWatcher watcher;
    EXPECT_EQ(dialog.MessageBox("text", "caption", GetParam().type), IDOK);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].icon, GetParam().icon);
    EXPECT_EQ(watcher.seen[0].buttons, 1);
    EXPECT_EQ(watcher.seen[0].text, "text");
    EXPECT_EQ(watcher.seen[0].caption, "caption");
}

INSTANTIATE_TEST_SUITE_P(Types, MessageBoxIcons,
                         testing::Values(BoxIcon{0x00, 0}, BoxIcon{0x10, MB_ICONSTOP}, BoxIcon{0x20, MB_ICONQUESTION},
                                         BoxIcon{0x30, MB_ICONEXCLAMATION}, BoxIcon{0x40, MB_ICONINFORMATION}),
                         [](const testing::TestParamInfo<BoxIcon>& info) { return "Type" + std::to_string(info.param.type); });

// Icon 128 of the program's module is the window's big and small icon and the
// drag icon.
TEST_F(DialogFixture, IconsAreResource128OfTheModule)
{
    ASSERT_NE(dialog.icon, nullptr);
    EXPECT_EQ(dialog.icon, ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(ids::mainIcon)));
    HWND window = dialog.GetSafeHwnd();
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(window, WM_GETICON, ICON_BIG, 0)), dialog.icon);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(window, WM_GETICON, ICON_SMALL, 0)), dialog.icon);
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageA(window, WM_QUERYDRAGICON, 0, 0)), dialog.icon);
    EXPECT_EQ(LoadString(ids::aboutMenuText), "&About PirvSample...");
}

// The dialog manager's own arithmetic of units, where the program leans on it.
TEST(DialogUnits, MulDivRoundsHalfAwayFromZero)
{
    EXPECT_EQ(framework::MulDiv(3, 3, 2), 5);
    EXPECT_EQ(framework::MulDiv(-3, 3, 2), -5);
    EXPECT_EQ(framework::MulDiv(7, 1, 0), -1);
    EXPECT_EQ(framework::MulDiv(0x40000000, 4, 2), -1);
}
