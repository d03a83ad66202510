// The dialog's start: with the link, polling every second with the focus on
// "E N D"; without it, the "Error" box and no timer, but a usable dialog.
#include "DialogLookups.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "PirvSampleDlg.h"
#include "framework/Menu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Keeps what OnInitDialog returned.
class ProbedDialog : public PirvSampleDlg {
public:
    using PirvSampleDlg::PirvSampleDlg;
    framework::BOOL OnInitDialog() override { return initResult = PirvSampleDlg::OnInitDialog(); }
    framework::BOOL initResult = -1;
};

void expectEmptyDisplay(const framework::Dialog& dialog)
{
    for (int id : {ids::currentValueA, ids::currentValueB, ids::positionReply, ids::sensorReply, ids::setValueA,
                   ids::setValueB}) {
        EXPECT_EQ(textOf(dialog, id), "") << "edit " << id;
    }
    for (int id : sensorButtons) EXPECT_EQ(dialog.IsDlgButtonChecked(id), 0u) << "button " << id;
}

}  // namespace

struct OpenFailure {
    const char* name;
    void (*arrange)(comm::ScriptedBackend& backend);
    const char* detail;  // the line on standard error
    const char* box;     // the box's text: the same words, the cause on a line of its own
};

void PrintTo(const OpenFailure& failure, std::ostream* out) { *out << failure.name; }

const OpenFailure openFailures[] = {
    {"NoDevice",
     [](comm::ScriptedBackend& b) {
         b.deviceExists = false;
         b.openFailure = {"/dev/ttyUSB0", "no such device"};
     },
     "pirvsample: Can not open COM1 port. (/dev/ttyUSB0: no such device)\n",
     "Can not open COM1 port.\n/dev/ttyUSB0: no such device"},
    {"CauseUnknown", [](comm::ScriptedBackend& b) { b.deviceExists = false; },
     "pirvsample: Can not open COM1 port.\n", "Can not open COM1 port."},
    {"LineSettingsRefused", [](comm::ScriptedBackend& b) { b.force("SetCommState", {}); },
     "pirvsample: Can not open COM1 port. (the line settings were refused)\n",
     "Can not open COM1 port.\nthe line settings were refused"},
};

class FailedOpen : public testing::TestWithParam<OpenFailure> {};

TEST_P(FailedOpen, ShowsTheErrorBoxWithItsCauseAndPollsForTheDeviceInAUsableDialog)
{
    FakeController controller;
    GetParam().arrange(controller.backend);
    ProbedDialog dialog(controller.stage);
    bool dialogShownUnderTheBox = true;
    ModalWatcher watcher([&](framework::HWND) { dialogShownUnderTheBox = isShown(dialog); });
    framework::UINT timerPeriod = 1;
    testing::internal::CaptureStderr();
    bool lineOpen = true;
    std::string title;
    long long result = runModal(dialog, [&] {
        timerPeriod = dialog.GetTimerElapse(1);
        lineOpen = controller.stage.LineOpen();
        title = dialog.GetWindowText();
        expectEmptyDisplay(dialog);
        // A move with no line gives up at once: once it froze the dialog for 5.5 minutes.
        dialog.SetDlgItemText(ids::setValueA, "100");
        click(dialog, ids::absA);
        click(dialog, ids::orgB);
        click(dialog, framework::IDOK);
    });
    std::string said = testing::internal::GetCapturedStderr();
    // Standard error gets the same words as the box.
    EXPECT_NE(said.find(GetParam().detail), std::string::npos) << said;
    if (!lineOpen) {
        EXPECT_EQ(controller.backend.written, "") << "nothing is written on a line that is not open";
        EXPECT_EQ(controller.backend.nowMs, 0u) << "no attempts and no pauses";
    }
    EXPECT_EQ(dialog.commandInProgress, 0);

    ASSERT_EQ(watcher.seen.size(), 1u) << watcher.seen.back().caption << ": " << watcher.seen.back().text;
    EXPECT_EQ(watcher.seen[0].text, GetParam().box);
    EXPECT_EQ(watcher.seen[0].caption, "Error");
    EXPECT_EQ(watcher.seen[0].icon, framework::MB_ICONQUESTION);
    EXPECT_EQ(watcher.seen[0].buttons, 1);
    EXPECT_FALSE(dialogShownUnderTheBox);
    EXPECT_EQ(dialog.initResult, 0);
    EXPECT_EQ(timerPeriod, 1000u) << "the ticks look for the device";
    EXPECT_EQ(title, "PirvSample - no line");
    // "E N D" still closes whatever the failed open left attached.
    EXPECT_EQ(result, framework::IDOK);
    EXPECT_EQ(controller.stage.port, nullptr);
    EXPECT_FALSE(controller.backend.deviceOpen);
}

INSTANTIATE_TEST_SUITE_P(Open, FailedOpen, testing::ValuesIn(openFailures),
                         [](const testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST(InitDialog, WithTheLinkStartsTimer1At1000MsWithTheFocusOnEnd)
{
    FakeController controller;
    ProbedDialog dialog(controller.stage);
    ModalWatcher watcher;
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.initResult, 1);
    EXPECT_TRUE(watcher.seen.empty());
    EXPECT_TRUE(controller.backend.deviceOpen);
    EXPECT_EQ(dialog.commandInProgress, 0);
    EXPECT_EQ(dialog.timerId, 1u);
    EXPECT_EQ(dialog.GetTimerElapse(1), 1000u);
    EXPECT_EQ(focusedId(dialog), framework::IDOK);
    EXPECT_TRUE(dialog.positionReplyBox.IsAttached());
    EXPECT_TRUE(dialog.sensorReplyBox.IsAttached());
    expectEmptyDisplay(dialog);
    // Nothing is asked before the first tick.
    EXPECT_TRUE(controller.commands().empty());
}

// The program's two items come last, after the system's own entries, Close
// among them; a separator is an item with id 0.
TEST(InitDialog, SystemMenuGetsASeparatorAndTheAboutEntry)
{
    FakeController controller;
    PirvSampleDlg dialog(controller.stage);
    ASSERT_TRUE(dialog.Create());
    framework::Menu* menu = dialog.GetSystemMenu(framework::FALSE);
    ASSERT_NE(menu, nullptr);
    std::vector<std::pair<framework::UINT, std::string>> items;
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
        char text[64];
        menu->GetMenuString(i, text, sizeof text);
        items.emplace_back(menu->GetMenuItemID(i), text);
    }
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(std::vector(items.end() - 2, items.end()),
              (std::vector<std::pair<framework::UINT, std::string>>{{0, ""}, {16, "&About PirvSample..."}}));
    auto close = std::find_if(items.begin(), items.end() - 2, [](const auto& item) { return item.first == framework::SC_CLOSE; });
    EXPECT_NE(close, items.end() - 2) << "no Close before the program's items";
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& item) { return item.first == 16; }), 1);
}

// The real timer, through the real modal loop: the first poll comes about a
// second after the start, and fills the display.
TEST(InitDialog, TheTimerPollsInsideTheModalRun)
{
    FakeController controller;
    controller.positions = FakeController::positionsReply("1500", "-250");
    PirvSampleDlg dialog(controller.stage);
    bool polled = false;
    std::string shown;
    runModal(dialog, [&] {
        polled = waitUntil([&] { return controller.count("I:") > 0; }, 5000);
        shown = textOf(dialog, ids::currentValueA) + " " + textOf(dialog, ids::currentValueB);
        dialog.EndDialog(framework::IDCANCEL);
    });
    EXPECT_TRUE(polled);
    EXPECT_EQ(shown, "1500 -250");
}
