// The eight motion buttons: each sends its command from its own axis's Set Value,
// a rejected text sends nothing, and polling stays silent for the whole run.
#include "DialogFixture.h"
#include "DialogLookups.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "PirvSampleDlg.h"
#include "ValueTexts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adds a click by id alone to the fixture's dialog. The member hides the free function of the same
// name, which is why the call inside is qualified with ::.
class MotionButtons : public DialogFixture {
protected:
    void click(int id) { ::click(dialog, id); }
};

// One motion: the texts in both axes' Set Value, the first command expected, and the query that
// must follow it. Filling both axes shows which edit the handler reads.
struct Motion {
    int button;
    const char* setValueA;
    const char* setValueB;
    const char* command;
    const char* statusQuery;
};

void PrintTo(const Motion& motion, std::ostream* out) { *out << motion.command; }

// WithParamInterface adds only the parameter; the fixture already brings the test base class,
// which must not be inherited twice.
class MotionCommands : public MotionButtons, public testing::WithParamInterface<Motion> {};

}  // namespace

TEST_P(MotionCommands, SendsTheCommandThenWaitsForItsAxis)
{
    const Motion& motion = GetParam();
    dialog.SetDlgItemText(ids::setValueA, motion.setValueA);
    dialog.SetDlgItemText(ids::setValueB, motion.setValueB);
    // Set before the click, because the whole motion with its waiting runs inside that call.
    controller.busyStatusReplies = 2;
    // No box is expected, but if one appears the watcher closes it and the test fails instead of
    // hanging in the box's modal loop.
    ModalWatcher watcher;
    click(motion.button);
    EXPECT_TRUE(watcher.seen.empty());
    std::vector<std::string> sent = controller.commands();
    // Guards front() and the begin() + 1 below, which are undefined on an empty list.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), motion.command);
    // Status queries of the same axis until it reports idle: two busy, one idle.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), std::vector<std::string>(3, motion.statusQuery));
    EXPECT_EQ(dialog.commandInProgress, 0);
    // The edits keep what was typed; the current values are the poll's.
    EXPECT_EQ(textOf(dialog, ids::setValueA), motion.setValueA);
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "");
}

// The row with 123456789 shows the narrowing: floats of that size lie 8 apart, and the nearest
// multiple of 8 is 123456792.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MotionCommands,
    testing::Values(Motion{ids::absA, "1500", "", "AGO:A1500", "Q:A0"},
                    Motion{ids::absB, "junk", "250", "AGO:B250", "Q:B0"},           // reads Set Value B only
                    Motion{ids::absA, "12", "junk", "AGO:A12", "Q:A0"},             // reads Set Value A only
                    Motion{ids::relPlusA, "-5", "", "MGO:A-5", "Q:A0"},
                    Motion{ids::relPlusB, "", "7.6", "MGO:B8", "Q:B0"},             // rounded
                    Motion{ids::relMinusA, "-5", "", "MGO:A5", "Q:A0"},             // REL - by -5 moves +5
                    Motion{ids::relMinusB, "", "250", "MGO:B-250", "Q:B0"},
                    Motion{ids::relMinusA, "0", "", "MGO:A-0", "Q:A0"},             // REL - by 0
                    Motion{ids::absA, "123456789", "", "AGO:A123456792", "Q:A0"},   // narrowed to float
                    Motion{ids::absB, "", "000000000000001500", "AGO:B1500", "Q:B0"},  // 18 characters
                    Motion{ids::orgA, "", "", "H:A", "Q:A0"},                       // ORG needs no value
                    Motion{ids::orgB, "", "not a number", "H:B", "Q:B0"}),
    [](const testing::TestParamInfo<Motion>& info) {
        // The running index keeps the names unique even where button and command agree.
        return std::to_string(info.param.button) + "_" + caseName(info.param.command) + "_" + std::to_string(info.index);
    });

namespace {

// Splits the shared table by its accepted mark, so that the two suites below together run each row
// exactly once.
std::vector<ValueText> valueTextsAccepted(bool accepted)
{
    std::vector<ValueText> rows;
    for (const ValueText& row : valueTexts) {
        if (row.accepted == accepted) rows.push_back(row);
    }
    return rows;
}

std::string valueTextName(const testing::TestParamInfo<ValueText>& info)
{
    // The index comes first so that two rows with the same reason still get different names.
    return std::to_string(info.index) + "_" + caseName(info.param.why);
}

class AcceptedValue : public MotionButtons, public testing::WithParamInterface<ValueText> {};
class RejectedValue : public MotionButtons, public testing::WithParamInterface<ValueText> {};

}  // namespace

TEST_P(AcceptedValue, SendsTheNumberTyped)
{
    dialog.SetDlgItemText(ids::setValueA, GetParam().text);
    ModalWatcher watcher;
    click(ids::absA);
    EXPECT_TRUE(watcher.seen.empty());
    std::vector<std::string> sent = controller.commands();
    ASSERT_FALSE(sent.empty());
    // The text typed and the number expected come from the same row, so differently written texts
    // can stand for one value.
    EXPECT_EQ(sent.front(), "AGO:A" + commandNumber(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Texts, AcceptedValue, testing::ValuesIn(valueTextsAccepted(true)), valueTextName);

TEST_P(RejectedValue, ShowsTheWarningAndSendsNothing)
{
    const char* text = GetParam().text;
    dialog.SetDlgItemText(ids::setValueA, text);
    // This and the 99 below are values the checks do not accept, so a callback that never ran
    // cannot pass for one that saw the right state.
    int inProgressDuringBox = -1;
    std::size_t sentDuringBox = 99;
    // A tick inside the warning's modal loop finds the handler still running.
    ModalWatcher watcher([&](framework::HWND) {
        inProgressDuringBox = dialog.commandInProgress;
        // The tick is sent, not posted, so its handler has finished before the commands are
        // counted on the next line.
        dialog.SendMessage(framework::WM_TIMER, 1, 0);
        sentDuringBox = controller.commands().size();
    });
    // Returns only after the watcher has closed the warning; all the records below are complete by
    // then.
    click(ids::absA);
    // Exactly one warning, checked with ASSERT because the lines below index the first record.
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(watcher.seen[0].text, " Invalid value.");
    EXPECT_EQ(watcher.seen[0].caption, "WARNING");
    EXPECT_EQ(watcher.seen[0].icon, framework::MB_ICONEXCLAMATION);
    EXPECT_EQ(watcher.seen[0].buttons, 1);
    EXPECT_EQ(inProgressDuringBox, 1);
    EXPECT_EQ(sentDuringBox, 0u);
    EXPECT_TRUE(controller.commands().empty());
    EXPECT_EQ(dialog.commandInProgress, 0);
    // The rejected text stays in the edit, so the operator can correct it.
    EXPECT_EQ(textOf(dialog, ids::setValueA), text);
    // Polling goes on at the next tick.
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    // The same tick that sent nothing during the warning now sends its query, and only once.
    EXPECT_EQ(controller.count("Q:1"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Texts, RejectedValue, testing::ValuesIn(valueTextsAccepted(false)), valueTextName);

// Axis A holds a text that would be rejected, so a handler that checked both edits would show the
// warning here. The typed 20 goes out negated because the button is a REL - one.
TEST_F(MotionButtons, RejectedValueLeavesTheOtherAxisAlone)
{
    dialog.SetDlgItemText(ids::setValueA, "abc");
    dialog.SetDlgItemText(ids::setValueB, "20");
    ModalWatcher watcher;
    click(ids::relMinusB);
    EXPECT_TRUE(watcher.seen.empty());
    EXPECT_EQ(controller.commands().front(), "MGO:B-20");
}
