// The dialog inside a wait for the line, on the fake controller's virtual clock:
// the operator's request to end stops the wait at its next attempt and ends the
// dialog as the same request does outside a wait; nothing else the operator
// does runs inside the wait, and a click made during a long one never runs.
#include "DialogFixture.h"
#include "DialogLookups.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "PirvSampleDlg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct EndingCase {
    const char* name;
    EndBy how;
    int result;  // IDOK runs OnOK, which closes the port; IDCANCEL leaves it as the cancel path does
};

void PrintTo(const EndingCase& ending, std::ostream* out) { *out << ending.name; }

const EndingCase endings[] = {
    {"EndButton", EndBy::EndButton, framework::IDOK},
    {"Enter", EndBy::Enter, framework::IDOK},
    {"Escape", EndBy::Escape, framework::IDCANCEL},
    {"CloseBox", EndBy::CloseBox, framework::IDCANCEL},
};

// The operator asks to end while the nth line of one kind is on its way.
class EndDuringAWait : public DialogFixture, public testing::WithParamInterface<EndingCase> {
protected:
    void endAtLine(const std::string& line, int nth)
    {
        controller.script = [this, line, nth, seen = 0](const std::string& written) mutable {
            if (written == line && ++seen == nth) {
                queueEnding(dialog, GetParam().how);
                askedAtMs = controller.backend.nowMs;
                linesWhenAsked = controller.lines.size();
            }
            return false;
        };
    }

    void expectEndedAtTheNextAttempt()
    {
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(dialog.GetResult(), GetParam().result);
        EXPECT_EQ(controller.stage.port == nullptr, GetParam().result == framework::IDOK);
        EXPECT_EQ(controller.lines.size(), linesWhenAsked) << "nothing is written after the request";
        // The attempt on its way runs out: its 100 ms wait and its 10 ms drain.
        EXPECT_LE(controller.backend.nowMs - askedAtMs, 110u);
        EXPECT_EQ(controller.stage.LastOutcome(), StageController::Outcome::stopped);
        EXPECT_EQ(dialog.commandInProgress, 0);
    }

    std::uint64_t askedAtMs = 0;
    std::size_t linesWhenAsked = 0;
};

}  // namespace

// The controller is there but silent: the query would go on for 330 s.
TEST_P(EndDuringAWait, ASilentQueryEndsTheDialogAtTheNextAttempt)
{
    controller.answerPositions = false;
    endAtLine("Q:1\r\n", 5);
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    EXPECT_EQ(controller.count("Q:1"), 5u);
    EXPECT_EQ(controller.count("I:"), 0u) << "the tick ends with the query";
    expectEndedAtTheNextAttempt();
}

TEST_P(EndDuringAWait, AMoveEndsTheDialogAtTheNextStatusQuery)
{
    controller.busyStatusReplies = 1000;
    dialog.SetDlgItemText(ids::setValueA, "1500");
    endAtLine("Q:A0\r\n", 10);
    // Started by its command, so the focus stays on "E N D", whose Enter it is;
    // a motion button that has the focus takes Enter itself, as outside a wait.
    dialog.SendMessage(framework::WM_COMMAND, framework::MAKEWPARAM(ids::absA, framework::BN_CLICKED), 0);
    EXPECT_EQ(controller.commands().front(), "AGO:A1500");
    EXPECT_EQ(controller.count("Q:A0"), 10u);
    expectEndedAtTheNextAttempt();
}

INSTANTIATE_TEST_SUITE_P(Endings, EndDuringAWait, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

namespace {

class InputDuringAWait : public DialogFixture {
protected:
    // Lets the queue run as the modal loop would, after the handler returned.
    void settle()
    {
        waitUntil([] { return false; }, 50);
    }
};

}  // namespace

// During a move: the clicks go nowhere, now or later, and the typing lands in
// the edit the click chose only once the move is over.
TEST_F(InputDuringAWait, AMoveTakesNoClickAndRunsNoneAfterwards)
{
    controller.busyStatusReplies = 20;
    dialog.SetDlgItemText(ids::setValueA, "1500");
    dialog.SetDlgItemText(ids::setValueB, "");
    std::string setValueBDuringTheMove = "unread";
    controller.script = [&, seen = 0](const std::string& written) mutable {
        if (written != "Q:A0\r\n") return false;
        ++seen;
        if (seen == 3) {
            queueClick(dialog, ids::orgB);
            queueClick(dialog, ids::setValueB);
            queueTyping(dialog, "250");
            queueClick(dialog, ids::absB);
        }
        if (seen == 15) setValueBDuringTheMove = textOf(dialog, ids::setValueB);
        return false;
    };
    click(dialog, ids::absA);
    settle();
    std::vector<std::string> sent = controller.commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "AGO:A1500");
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), std::vector<std::string>(21, "Q:A0"))
        << "no second command inside the move, and none after it";
    EXPECT_EQ(setValueBDuringTheMove, "") << "the edits are inert during the move";
    EXPECT_EQ(textOf(dialog, ids::setValueB), "250") << "what was typed is not lost";
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(dialog.commandInProgress, 0);
}

// A query that had to ask again is a long wait: a click in it never runs.
TEST_F(InputDuringAWait, AQueryThatAskedAgainRunsNoClickAfterwards)
{
    controller.script = [&, seen = 0](const std::string& written) mutable {
        if (written != "Q:1\r\n") return false;
        if (++seen == 1) queueClick(dialog, ids::orgA);
        return seen <= 2;  // silent twice, then answered
    };
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    settle();
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "Q:1", "Q:1", "I:"}));
}

// As during a move: a click there presses no button, then or later, but one
// into an edit puts the typing that follows into it, as a Tab there moves the
// focus for the keys after it.
TEST_F(InputDuringAWait, AQueryThatAskedAgainPutsTheTypingInTheEditClickedInIt)
{
    dialog.SetDlgItemText(ids::setValueA, "");
    dialog.SetDlgItemText(ids::setValueB, "");
    controller.script = [&, seen = 0](const std::string& written) mutable {
        if (written != "Q:1\r\n") return false;
        if (++seen == 1) {
            queueClick(dialog, ids::setValueB);
            queueTyping(dialog, "250");
            queueClick(dialog, ids::absB);
        }
        return seen <= 2;  // silent twice, then answered
    };
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    settle();
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "Q:1", "Q:1", "I:"}));
    EXPECT_EQ(textOf(dialog, ids::setValueB), "250");
    EXPECT_EQ(textOf(dialog, ids::setValueA), "");
    EXPECT_FALSE(dialog.IsEnded());
}

namespace {

// A long wait started with the focus on a motion button, as a click on it leaves it.
struct FocusedWait {
    const char* name;
    void (*start)(PirvSampleDlg& dialog);
    const char* lineAtEnter;  // the line on whose third write Enter is pressed
    std::vector<std::string> commands;
};

void PrintTo(const FocusedWait& wait, std::ostream* out) { *out << wait.name; }

const FocusedWait focusedWaits[] = {
    {"AMove",
     [](PirvSampleDlg& d) { d.SendMessage(framework::WM_COMMAND, framework::MAKEWPARAM(ids::absA, framework::BN_CLICKED), 0); },
     "Q:A0\r\n", {"AGO:A1500", "Q:A0", "Q:A0", "Q:A0", "Q:A0", "Q:A0", "Q:A0"}},
    {"APollThatAskedAgain", [](PirvSampleDlg& d) { d.SendMessage(framework::WM_TIMER, 1, 0); }, "Q:1\r\n",
     {"Q:1", "Q:1", "Q:1", "Q:1", "I:"}},
};

class EnterOnAMotionButton : public DialogFixture, public testing::WithParamInterface<FocusedWait> {};

}  // namespace

// The focused push button takes Enter inside a wait as outside one: the wait
// runs on to its end, the dialog stays, and the button, pressed after a long
// wait, runs no command.
TEST_P(EnterOnAMotionButton, DuringAWaitNeitherEndsTheDialogNorRunsTheButton)
{
    const FocusedWait& wait = GetParam();
    controller.busyStatusReplies = 5;
    dialog.SetDlgItemText(ids::setValueA, "1500");
    giveFocus(dialog, ids::absA);
    int focusAtEnter = 0;
    controller.script = [&, seen = 0](const std::string& written) mutable {
        if (written != wait.lineAtEnter) return false;
        if (++seen == 3) {
            // Again: another program's window on a shared test desktop may
            // have taken the focus meanwhile, which an operator's key never meets.
            giveFocus(dialog, ids::absA);
            focusAtEnter = focusedId(dialog);
            queueEnding(dialog, EndBy::Enter);
        }
        return written == "Q:1\r\n" && seen <= 3;  // a poll asks four times
    };
    wait.start(dialog);
    waitUntil([] { return false; }, 50);
    ASSERT_EQ(focusAtEnter, ids::absA);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_NE(controller.stage.port, nullptr) << "the port stays open";
    EXPECT_EQ(controller.commands(), wait.commands);
    EXPECT_EQ(dialog.commandInProgress, 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, EnterOnAMotionButton, testing::ValuesIn(focusedWaits),
                         [](const testing::TestParamInfo<FocusedWait>& info) { return std::string(info.param.name); });

// A poll answered at once lasts about 0.3 s, as it always did: a click made in
// it runs when the tick is over, and none runs inside it.
TEST_F(InputDuringAWait, APromptPollRunsAClickMadeInItWhenTheTickIsOver)
{
    controller.script = [&](const std::string& written) {
        if (written == "Q:1\r\n") queueClick(dialog, ids::orgA);
        return false;
    };
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    controller.script = nullptr;
    settle();
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "I:", "H:A", "Q:A0"}));
}

// The operator's whole entry inside one prompt poll: a click into Set Value A,
// the value, a click on ABS. Each held click lands where it was made once the
// tick is over, so the move is made, to the value typed.
TEST_F(InputDuringAWait, APromptPollKeepsEachOfItsClicksWhereItWasMade)
{
    dialog.SetDlgItemText(ids::setValueA, "");
    controller.script = [&](const std::string& written) {
        if (written == "Q:1\r\n") {
            queueClick(dialog, ids::setValueA);
            queueTyping(dialog, "1500");
            queueClick(dialog, ids::absA);
        }
        return false;
    };
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    controller.script = nullptr;
    settle();
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "I:", "AGO:A1500", "Q:A0"}));
}

// No request and no input: the wire carries what it always did, at the same
// times, though every attempt now looks at the queue first.
TEST_F(InputDuringAWait, WithoutInputAWaitKeepsItsBytesAndTimes)
{
    controller.answerPositions = false;
    std::vector<std::uint64_t> sentAtMs;
    controller.script = [&](const std::string& written) {
        if (written == "Q:1\r\n") sentAtMs.push_back(controller.backend.nowMs);
        return false;
    };
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    ASSERT_EQ(sentAtMs.size(), 3002u);
    for (std::size_t i = 1; i < sentAtMs.size(); ++i) ASSERT_EQ(sentAtMs[i] - sentAtMs[i - 1], 110u) << "send " << i;
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(controller.count("I:"), 1u);
}
