// The About box and the system menu that opens it, and the minimized dialog's
// icon painting.
#include "DialogFixture.h"
#include "DialogIds.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "AboutDlg.h"
#include "PirvSample.h"
#include "PirvSampleDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

class MainDialog : public DialogFixture {};

struct SysCommand {
    framework::UINT id;
    bool opensAbout;
    int endsWith;  // 0: the dialog goes on
};

void PrintTo(const SysCommand& command, std::ostream* out) { *out << command.id; }

class SystemCommands : public MainDialog, public testing::WithParamInterface<SysCommand> {};

// Watches for the next popup menu; records its entries and presses key in it.
struct MenuWatcher {
    explicit MenuWatcher(Qt::Key key) : key(key)
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            timer.stop();
            for (QAction* action : menu->actions()) entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
            QTest::keyClick(menu, this->key);
        });
        timer.start(5);
    }
    Qt::Key key;
    QTimer timer;
    std::vector<std::string> entries;
};

}  // namespace

TEST_P(SystemCommands, OnlyTheAboutIdOpensTheAboutBox)
{
    ModalWatcher watcher;
    dialog.SendMessage(framework::WM_SYSCOMMAND, GetParam().id, 0);
    ASSERT_EQ(watcher.seen.size(), GetParam().opensAbout ? 1u : 0u);
    if (GetParam().opensAbout) {
        EXPECT_EQ(watcher.seen[0].caption, "About PirvSample");
    }
    bool ended = !windowOf(dialog)->isVisible() && windowOf(dialog)->result() != 0;
    EXPECT_EQ(ended ? windowOf(dialog)->result() : 0, GetParam().endsWith);
    // Close is the cancel path: the port stays open.
    EXPECT_TRUE(controller.backend.deviceOpen);
}

INSTANTIATE_TEST_SUITE_P(Ids, SystemCommands,
                         testing::Values(SysCommand{16, true, 0}, SysCommand{17, true, 0}, SysCommand{31, true, 0},
                                         SysCommand{15, false, 0}, SysCommand{32, false, 0},
                                         SysCommand{0, false, 0}, SysCommand{0xF010, false, 0},
                                         SysCommand{framework::SC_CLOSE, false, framework::IDCANCEL}),
                         [](const testing::TestParamInfo<SysCommand>& info) { return "Id" + std::to_string(info.param.id); });

TEST(AboutBox, EndsWithOkOrTheCancelPath)
{
    AboutDlg byOk;
    EXPECT_EQ(runModal(byOk, [&] { QTest::keyClick(windowOf(byOk)->focusWidget(), Qt::Key_Return); }), framework::IDOK);
    AboutDlg byEscape;
    EXPECT_EQ(runModal(byEscape, [&] { QTest::keyClick(windowOf(byEscape), Qt::Key_Escape); }), framework::IDCANCEL);
    EXPECT_EQ(windowOf(byEscape), nullptr);
}

struct MenuKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int focus;  // the control that has the focus
};

void PrintTo(const MenuKey& key, std::ostream* out) { *out << key.name; }

class SystemMenuKeys : public MainDialog, public testing::WithParamInterface<MenuKey> {};

// Each key opens the system menu wherever the focus is, an edit included; a
// window manager that keeps Alt+Space to itself leaves the other two.
TEST_P(SystemMenuKeys, OfferTheSystemMenuAndItsAboutEntryOpensTheBox)
{
    // The shortcuts belong to the active window.
    windowOf(dialog)->show();
    windowOf(dialog)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(windowOf(dialog)));
    QWidget* focus = itemOf(dialog, GetParam().focus);
    focus->setFocus();
    ModalWatcher watcher;
    MenuWatcher menu(Qt::Key_A);  // the entry's mnemonic
    QTest::keyClick(focus, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(menu.entries, (std::vector<std::string>{"&Close", "-", "&About PirvSample..."}));
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].caption, "About PirvSample");
    EXPECT_TRUE(windowOf(dialog)->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Keys, SystemMenuKeys,
                         testing::Values(MenuKey{"AltSpaceInSetValueA", Qt::Key_Space, Qt::AltModifier, ids::setValueA},
                                         MenuKey{"AltSpaceOnEnd", Qt::Key_Space, Qt::AltModifier, framework::IDOK},
                                         MenuKey{"ShiftF10InSetValueA", Qt::Key_F10, Qt::ShiftModifier, ids::setValueA},
                                         MenuKey{"ShiftF10OnEnd", Qt::Key_F10, Qt::ShiftModifier, framework::IDOK},
                                         MenuKey{"MenuKeyInSetValueB", Qt::Key_Menu, Qt::NoModifier, ids::setValueB},
                                         MenuKey{"MenuKeyOnOrgA", Qt::Key_Menu, Qt::NoModifier, ids::orgA}),
                         [](const testing::TestParamInfo<MenuKey>& info) { return std::string(info.param.name); });

struct RightClick {
    const char* name;
    int control;  // 0: the dialog's own background; -1: the first label, "Axis A"
    bool offersSystemMenu;
};

void PrintTo(const RightClick& click, std::ostream* out) { *out << click.name; }

class RightClicks : public MainDialog, public testing::WithParamInterface<RightClick> {};

// The click goes where the toolkit sends it, to the control under the pointer,
// and on from there to the dialog unless the control takes it.
TEST_P(RightClicks, OfferTheSystemMenuAnywhereButInAnEdit)
{
    QDialog* window = windowOf(dialog);
    QWidget* control = GetParam().control != 0 ? itemOf(dialog, GetParam().control) : window;
    QPoint at = control != window ? control->geometry().center() : QPoint(2, 2);
    QWidget* target = window->childAt(at) != nullptr ? window->childAt(at) : window;
    ASSERT_EQ(target, control);
    MenuWatcher menu(Qt::Key_Escape);
    QContextMenuEvent click(QContextMenuEvent::Mouse, target->mapFrom(window, at), window->mapToGlobal(at));
    QApplication::sendEvent(target, &click);
    waitUntil([&] { return !menu.timer.isActive(); }, 200);
    bool offered = !menu.entries.empty() && menu.entries.back() == "&About PirvSample...";
    EXPECT_EQ(offered, GetParam().offersSystemMenu);
}

INSTANTIATE_TEST_SUITE_P(Places, RightClicks,
                         testing::Values(RightClick{"Background", 0, true}, RightClick{"OrgA", ids::orgA, true},
                                         RightClick{"End", framework::IDOK, true},
                                         RightClick{"LimitCwA", ids::limitCwA, true},
                                         RightClick{"AxisALabel", -1, true},
                                         RightClick{"SetValueA", ids::setValueA, false},
                                         RightClick{"DisabledCurrentValueA", ids::currentValueA, false},
                                         RightClick{"ReadOnlyPositionReply", ids::positionReply, false}),
                         [](const testing::TestParamInfo<RightClick>& info) { return std::string(info.param.name); });

// X follows the Menu key with a context menu request to the focused control.
// The key has opened the system menu already: an edit must not pop up its
// own menu over it.
TEST_F(MainDialog, TheMenuKeysRequestOpensNoEditMenu)
{
    for (int id : {ids::setValueA, ids::currentValueA, ids::positionReply}) {
        QWidget* edit = itemOf(dialog, id);
        MenuWatcher menu(Qt::Key_Escape);
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(1, 1), edit->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(edit, &request);
        waitUntil([&] { return !menu.timer.isActive(); }, 200);
        EXPECT_TRUE(menu.entries.empty()) << id;
    }
}

// The poll goes on while the About box is open.
TEST(AboutBox, TicksArriveWhileItIsOpen)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    ASSERT_TRUE(dialog.Create());
    bool polled = false;
    ModalWatcher watcher([&](framework::HWND) { polled = waitUntil([&] { return controller.count("I:") > 0; }, 5000); });
    dialog.SendMessage(framework::WM_SYSCOMMAND, ids::aboutCommand, 0);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_TRUE(polled);
}

TEST_F(MainDialog, IconsAreResource128InBothSizes)
{
    ASSERT_NE(dialog.icon, nullptr);
    EXPECT_EQ(dialog.icon, theApp.LoadIcon(ids::mainIcon));
    EXPECT_EQ(dialog.GetIcon(framework::TRUE), dialog.icon);
    EXPECT_EQ(dialog.GetIcon(framework::FALSE), dialog.icon);
    EXPECT_EQ(reinterpret_cast<framework::HCURSOR>(dialog.SendMessage(framework::WM_QUERYDRAGICON)), dialog.icon);
    QList<QSize> sizes = windowOf(dialog)->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

struct IconPlace {
    bool minimized;
    int width, height;
    int x, y;  // where the icon's top-left corner lands
};

void PrintTo(const IconPlace& place, std::ostream* out) { *out << place.x << "," << place.y; }

class IconPainting : public MainDialog, public testing::WithParamInterface<IconPlace> {};

// Minimized, the dialog draws its icon centred by (extent - 32 + 1) / 2, the
// division truncating toward zero; otherwise it draws none of its own.
TEST_P(IconPainting, DrawsTheIconCentredOnlyWhenMinimized)
{
    const IconPlace& place = GetParam();
    QDialog* window = windowOf(dialog);
    window->setFixedSize(place.width, place.height);
    if (place.minimized) window->setWindowState(Qt::WindowMinimized);
    ASSERT_EQ(dialog.IsIconic(), place.minimized);
    // The window's own painting, without the controls over it.
    QImage shot(window->size(), QImage::Format_ARGB32);
    window->render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    QImage icon = framework::qt::Icon(dialog.icon)->pixmap(QSize(32, 32), 1.0).toImage();
    int visible = 0, matching = 0;
    for (int iy = 0; iy < 32; ++iy) {
        for (int ix = 0; ix < 32; ++ix) {
            QPoint at(place.x + ix, place.y + iy);
            if (qAlpha(icon.pixel(ix, iy)) != 255 || !shot.rect().contains(at)) continue;
            ++visible;
            matching += shot.pixel(at) == icon.pixel(ix, iy);
        }
    }
    ASSERT_GT(visible, 0);
    if (place.minimized) {
        EXPECT_EQ(matching, visible);
    } else {
        EXPECT_LT(matching, visible / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconPainting,
                         testing::Values(IconPlace{true, 40, 40, 4, 4},     // 9 / 2
                                         IconPlace{true, 41, 33, 5, 1},
                                         IconPlace{true, 10, 20, -10, -5},  // -21 / 2 and -11 / 2, toward zero
                                         IconPlace{false, 40, 40, 4, 4}),
                         [](const testing::TestParamInfo<IconPlace>& info) {
                             const IconPlace& p = info.param;
                             return std::string(p.minimized ? "Minimized" : "Normal") + std::to_string(p.width) + "x" +
                                    std::to_string(p.height);
                         });
