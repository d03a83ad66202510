// One tick of the status polling, on the fake controller: the reply lines, the
// current values and the sensor marks, what a tick leaves alone, and the tick
// that follows a busy spell.
#include "DialogFixture.h"
#include "DialogLookups.h"
#include "FakeController.h"
#include "ModalWatcher.h"
#include "PirvSampleDlg.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class Polling : public DialogFixture {
protected:
    void tick() { dialog.SendMessage(framework::WM_TIMER, 1, 0); }

    std::vector<int> marked() const { return markedSensors(dialog); }

    void markAll()
    {
        for (int id : sensorButtons) dialog.CheckRadioButton(id, id, id);
    }
};

}  // namespace

TEST_F(Polling, TickShowsBothRepliesAndThePositionsAsWholeNumbers)
{
    controller.positions = FakeController::positionsReply("12.6", "-12.6");
    controller.sensors = "10010000000";
    tick();
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "I:"}));
    EXPECT_EQ(textOf(dialog, ids::positionReply), "Position:" + controller.positions);
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "13");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "-13");
    EXPECT_EQ(textOf(dialog, ids::sensorReply), "Sensor:10010000000");
    // One 100 ms wait in each query and the pause between them.
    std::size_t pauses = 0;
    for (const auto& call : controller.backend.callsOf("Sleep")) pauses += call.args[0] == 100;
    EXPECT_EQ(pauses, 3u);
    // The Set Value edits are not the poll's business.
    EXPECT_EQ(textOf(dialog, ids::setValueA), "");
}

// The tick's steps on the virtual clock: "Q:1" at once, the 100 ms wait for its
// reply and the 10 ms drain, the 100 ms pause, "I:", then its wait and drain.
TEST_F(Polling, TickStepsInTimeFromThePositionsToTheSensors)
{
    std::vector<std::pair<std::string, std::uint64_t>> sent;
    controller.script = [&](const std::string& line) {
        sent.emplace_back(line, controller.backend.nowMs);
        return false;  // answered as usual
    };
    const std::uint64_t start = controller.backend.nowMs;
    tick();
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::uint64_t>>{{"Q:1\r\n", start},
                                                                        {"I:\r\n", start + 210}}));
    EXPECT_EQ(controller.backend.nowMs, start + 320);
}

struct SensorCase {
    const char* reply;
    std::vector<int> marked;
};

void PrintTo(const SensorCase& sensorCase, std::ostream* out) { *out << '"' << sensorCase.reply << '"'; }

class SensorMarks : public Polling, public testing::WithParamInterface<SensorCase> {};

// Every flag sets or clears its own button, whatever the others show: several
// buttons of one group can be marked together.
TEST_P(SensorMarks, EachFlagMarksItsButtonAndClearsTheRest)
{
    markAll();
    controller.sensors = GetParam().reply;
    tick();
    EXPECT_EQ(marked(), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(Replies, SensorMarks,
                         testing::Values(SensorCase{"10010000000", {ids::limitCwA, ids::originA}},
                                         SensorCase{"01100000000", {ids::limitCcwA, ids::bOriginA}},
                                         SensorCase{"00000100010", {ids::limitCwB}},  // 9 is no flag
                                         SensorCase{"00000011100", {ids::limitCcwB, ids::originB, ids::bOriginB}},
                                         SensorCase{"11110111100", {std::begin(sensorButtons), std::end(sensorButtons)}},
                                         SensorCase{"00001000011", {}},               // only 4, 9 and 10
                                         SensorCase{"0 2 0x0-0 0", {}}),
                         [](const testing::TestParamInfo<SensorCase>& info) { return caseName(info.param.reply); });

// The operator's click is an automatic radio button's: it marks that one and
// clears the other seven, sends nothing, and lasts until the next tick.
TEST_F(Polling, OperatorClickMarksOneButtonUntilTheNextTick)
{
    controller.sensors = "10010000000";
    tick();
    controller.clearCommands();
    click(dialog, ids::originB);
    EXPECT_EQ(marked(), (std::vector<int>{ids::originB}));
    click(dialog, ids::originB);
    EXPECT_EQ(marked(), (std::vector<int>{ids::originB}));
    EXPECT_TRUE(controller.commands().empty());
    controller.sensors = "00000000000";
    tick();
    EXPECT_EQ(marked(), (std::vector<int>{}));
}

TEST_F(Polling, TickDuringAMotionSendsNothingAndChangesNothing)
{
    controller.positions = FakeController::positionsReply("5", "6");
    controller.sensors = "10000000000";
    tick();
    controller.clearCommands();
    controller.positions = FakeController::positionsReply("7", "8");
    controller.sensors = "01000000000";
    dialog.commandInProgress = 1;
    tick();
    EXPECT_TRUE(controller.commands().empty());
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "5");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "6");
    EXPECT_EQ(marked(), (std::vector<int>{ids::limitCwA}));
}

TEST_F(Polling, FailedPositionQueryLeavesThePositionsWhileSensorsStillUpdate)
{
    controller.positions = FakeController::positionsReply("5", "6");
    controller.sensors = "10000000000";
    tick();
    std::string positionLine = textOf(dialog, ids::positionReply);
    controller.answerPositions = false;
    controller.sensors = "00000001000";
    tick();
    EXPECT_EQ(textOf(dialog, ids::positionReply), positionLine);
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "5");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "6");
    EXPECT_EQ(textOf(dialog, ids::sensorReply), "Sensor:00000001000");
    EXPECT_EQ(marked(), (std::vector<int>{ids::bOriginB}));
}

// A sensor query that gives up leaves the flags of the last complete reply.
TEST_F(Polling, FailedSensorQueryShowsTheFlagsAsTheyStand)
{
    controller.sensors = "10000000000";
    tick();
    controller.answerSensors = false;
    tick();
    EXPECT_EQ(marked(), (std::vector<int>{ids::limitCwA}));
}

struct ShownValue {
    float value;
    const char* text;
};

void PrintTo(const ShownValue& shown, std::ostream* out) { *out << shown.text; }

class ShowValueTest : public Polling, public testing::WithParamInterface<ShownValue> {};

TEST_P(ShowValueTest, ShowsTheValueAsPrintfsWholeNumber)
{
    dialog.ShowValue(ids::currentValueA, GetParam().value);
    EXPECT_EQ(textOf(dialog, ids::currentValueA), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShowValueTest,
    testing::Values(ShownValue{12.6f, "13"}, ShownValue{12.4f, "12"}, ShownValue{-12.6f, "-13"},
                    ShownValue{1000.0f, "1000"}, ShownValue{0.0f, "0"}, ShownValue{-0.4f, "-0"},
                    ShownValue{2.5f, "2"},                // halfway: as printf rounds it
                    ShownValue{16777217.0f, "16777216"},  // 2^24 + 1 is no float
                    // The longest texts that fit 19 characters ...
                    ShownValue{1e19f, "9999999980506447872"}, ShownValue{-1e18f, "-999999984306749440"},
                    // ... and the first that do not, in exponent form instead.
                    ShownValue{std::nextafter(1e19f, INFINITY), "1.000000e+19"},
                    ShownValue{std::nextafter(-1e18f, -INFINITY), "-1.000000e+18"},
                    ShownValue{FLT_MAX, "3.402823e+38"}, ShownValue{-FLT_MAX, "-3.402823e+38"},
                    ShownValue{INFINITY, "inf"}),
    [](const testing::TestParamInfo<ShownValue>& info) {
        return std::to_string(info.index) + "_" + caseName(info.param.text);
    });

// The device pulled while the dialog polls, and plugged back: no box, the display
// keeps its last values, one quiet open attempt per tick, then polling goes on.
TEST_F(Polling, AHungUpLineIsOpenedAgainQuietlyAtALaterTickAndPollingGoesOn)
{
    ModalWatcher watcher;
    controller.positions = FakeController::positionsReply("1500", "-250");
    controller.sensors = "10000000000";
    tick();
    ASSERT_EQ(textOf(dialog, ids::currentValueA), "1500");
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample");
    const std::string positionText = textOf(dialog, ids::positionReply);
    const std::string sensorText = textOf(dialog, ids::sensorReply);

    // Pulled during the position query of the next tick.
    controller.script = [this](const std::string& line) {
        if (line == "Q:1\r\n") controller.backend.hungUp = true;
        return false;
    };
    controller.backend.deviceExists = false;
    std::uint64_t before = controller.backend.nowMs;
    controller.backend.calls.clear();
    tick();
    controller.script = nullptr;
    EXPECT_EQ(controller.backend.nowMs - before, 100u) << "the query's one wait, then nothing more";
    EXPECT_FALSE(controller.backend.deviceOpen) << "the dead device is closed at once";
    EXPECT_EQ(controller.backend.count("CreateFileA"), 0u) << "no open attempt in the tick of the loss";
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");

    // Gone: each tick is one open attempt and nothing else.
    for (int i = 0; i < 3; ++i) {
        controller.backend.calls.clear();
        before = controller.backend.nowMs;
        tick();
        EXPECT_EQ(controller.backend.count("CreateFileA"), 1u);
        EXPECT_EQ(controller.backend.count("WriteFile"), 0u);
        EXPECT_EQ(controller.backend.nowMs, before);
        EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");
    }
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "1500");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "-250");
    EXPECT_EQ(textOf(dialog, ids::positionReply), positionText);
    EXPECT_EQ(textOf(dialog, ids::sensorReply), sensorText);
    EXPECT_EQ(marked(), (std::vector<int>{ids::limitCwA}));

    // Back: the next tick opens it and polls as before.
    controller.backend.deviceExists = true;
    controller.positions = FakeController::positionsReply("1600", "-250");
    controller.clearCommands();
    tick();
    EXPECT_TRUE(controller.backend.deviceOpen);
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "I:"}));
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "1600");
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample") << "at the tick that opens the line";
    EXPECT_TRUE(watcher.seen.empty()) << "no message box for a lost line";
}

// Pulled while the sensors are asked: the positions of that tick are shown, the
// sensor line and marks keep what the last whole reply showed.
TEST_F(Polling, AHangUpDuringTheSensorQueryKeepsTheSensorLineAndMarks)
{
    controller.sensors = "10010000000";
    tick();
    const std::string sensorText = textOf(dialog, ids::sensorReply);
    ASSERT_EQ(sensorText, "Sensor:10010000000");
    controller.positions = FakeController::positionsReply("77", "-3");
    controller.script = [this](const std::string& line) {
        if (line == "I:\r\n") controller.backend.hungUp = true;
        return false;
    };
    tick();
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "77");
    EXPECT_EQ(textOf(dialog, ids::sensorReply), sensorText);
    EXPECT_EQ(marked(), (std::vector<int>{ids::limitCwA, ids::originA}));
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");
}

// Plugged in after the start: the "Error" box, then each tick one quiet open
// attempt and nothing written, until the device is there.
TEST(LateDevice, IsFoundByTheTicksAndPolledFromTheTickThatOpensIt)
{
    FakeController controller;
    controller.backend.deviceExists = false;
    PirvSampleDlg dialog(controller.stage);
    ModalWatcher watcher;
    ASSERT_TRUE(dialog.Create());
    dialog.KillTimer(1);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");
    for (int i = 0; i < 3; ++i) {
        controller.backend.calls.clear();
        dialog.SendMessage(framework::WM_TIMER, 1, 0);
        EXPECT_EQ(controller.backend.count("CreateFileA"), 1u);
        EXPECT_EQ(controller.backend.written, "");
        EXPECT_EQ(controller.backend.nowMs, 0u);
        EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");
    }
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "");

    controller.backend.deviceExists = true;
    controller.positions = FakeController::positionsReply("42", "0");
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    EXPECT_EQ(controller.backend.lastFileName, "COM1");
    EXPECT_EQ(controller.commands(), (std::vector<std::string>{"Q:1", "I:"}));
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "42");
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample");
    EXPECT_EQ(watcher.seen.size(), 1u) << "no second box";
}

namespace {

// A busy spell started by the operator or by a tick, and the commands that
// follow it on the line once the thread is free.
struct BusySpell {
    const char* name;
    bool clicksAbs;     // ABS A with 1500 and three busy status replies; else a tick
    bool silentTwice;   // the tick's first two position queries go unanswered
    bool ticksFallDue;  // the timer falls due in the spell
    std::vector<std::string> commands;
};

void PrintTo(const BusySpell& spell, std::ostream* out) { *out << spell.name; }

const std::vector<std::string> aMove = {"AGO:A1500", "Q:A0", "Q:A0", "Q:A0", "Q:A0"};
const std::vector<std::string> askedAgain = {"Q:1", "Q:1", "Q:1", "I:"};

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& next)
{
    first.insert(first.end(), next.begin(), next.end());
    return first;
}

const BusySpell busySpells[] = {
    {"AMoveTicksFellDueIn", true, false, true, then(aMove, {"Q:1", "I:"})},
    {"APollThatAskedAgainTicksFellDueIn", false, true, true, then(askedAgain, {"Q:1", "I:"})},
    {"AMoveNoTickFellDueIn", true, false, false, aMove},
    {"APollThatAskedAgainNoTickFellDueIn", false, true, false, askedAgain},
};

class TicksAfterABusySpell : public Polling, public testing::WithParamInterface<BusySpell> {};

}  // namespace

// Ticks that fall due while the thread is busy do not pile up, and are not
// lost either: one follows when the thread is free again, and none when none
// fell due.
TEST_P(TicksAfterABusySpell, OneTickFollowsOnlyIfTicksFellDue)
{
    const BusySpell& spell = GetParam();
    constexpr unsigned shortPeriodMs = 20;
    // Longer than the test: after the spell only an owed tick can come.
    constexpr unsigned farPeriodMs = 600000;
    controller.busyStatusReplies = 3;
    dialog.SetDlgItemText(ids::setValueA, "1500");
    dialog.SetTimer(1, spell.ticksFallDue ? shortPeriodMs : farPeriodMs);
    controller.script = [&, seen = 0](const std::string&) mutable {
        ++seen;
        if (seen == 2 && spell.ticksFallDue) {
            // Real time, in which the toolkit's timer falls due more than once;
            // the wait's next attempt finds it.
            std::this_thread::sleep_for(std::chrono::milliseconds(4 * shortPeriodMs));
        }
        if (seen == 3) dialog.SetTimer(1, farPeriodMs);
        return spell.silentTwice && seen <= 2;
    };
    if (spell.clicksAbs) {
        click(dialog, ids::absA);
    } else {
        tick();
    }
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(controller.commands(), spell.commands);
    EXPECT_FALSE(dialog.IsEnded());
    dialog.KillTimer(1);
}

INSTANTIATE_TEST_SUITE_P(Spells, TicksAfterABusySpell, testing::ValuesIn(busySpells),
                         [](const testing::TestParamInfo<BusySpell>& info) { return std::string(info.param.name); });
