// The dialog on the real path: termios, a pseudo-terminal and the simulator
// behind it, in real time.
#include "DialogIds.h"
#include "ScopedEnv.h"
#include "SimProcess.h"
#include "ModalWatcher.h"
#include "PirvSampleDlg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

class SimDialog : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        ASSERT_TRUE(dialog.Create());
        ASSERT_NE(stageController.port, nullptr) << "the link did not open";
        dialog.KillTimer(1);
    }

    void TearDown() override { stageController.Close(); }

    void tick() { dialog.SendMessage(framework::WM_TIMER, 1, 0); }

    std::vector<int> marked() const { return markedSensors(dialog); }

    SimProcess sim{{"--limit-a", "-5000:5000"}};
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    PirvSampleDlg dialog;
};

}  // namespace

TEST_F(SimDialog, AbsoluteMoveOfAxisAShowsOnTheNextPoll)
{
    tick();
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "0");
    EXPECT_EQ(textOf(dialog, ids::positionReply), "Position:        0,        0\r\n");
    // Both axes at their origins.
    EXPECT_EQ(marked(), (std::vector<int>{ids::originA, ids::bOriginA, ids::originB, ids::bOriginB}));

    dialog.SetDlgItemText(ids::setValueA, "1500");
    click(dialog, ids::absA);
    EXPECT_TRUE(sim.waitForCommand("AGO:A1500", 1000));
    EXPECT_GE(sim.countCommand("Q:A0"), 1u);
    tick();
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "1500");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "0");
    EXPECT_EQ(marked(), (std::vector<int>{ids::originB, ids::bOriginB}));
}

TEST_F(SimDialog, RelativeMinusOfAxisBAndAMoveIntoTheLimit)
{
    dialog.SetDlgItemText(ids::setValueB, "250");
    click(dialog, ids::relMinusB);
    EXPECT_TRUE(sim.waitForCommand("MGO:B-250", 1000));
    dialog.SetDlgItemText(ids::setValueA, "9000");
    click(dialog, ids::relPlusA);
    EXPECT_TRUE(sim.waitForCommand("MGO:A9000", 1000));
    tick();
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "5000");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "-250");
    EXPECT_EQ(marked(), (std::vector<int>{ids::limitCwA}));  // LIMIT CW of axis A
}

// A tick's steps in time, on the simulator's clock: "Q:1", its reply, the
// client's 100 ms wait for it and 10 ms drain, the 100 ms pause, then "I:" and
// the same wait and drain for the sensors. The simulator may be a few ms late to
// log what it receives; the upper bounds are only against a step taking seconds.
TEST_F(SimDialog, TickAsksPositionsWaitsForTheReplyPausesThenAsksSensors)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(sim.waitForLog("! client open", 2000));
    const Clock::time_point start = Clock::now();
    tick();
    const Clock::time_point end = Clock::now();
    EXPECT_EQ(textOf(dialog, ids::positionReply), "Position:        0,        0\r\n");

    std::vector<SimProcess::Entry> steps;
    for (const SimProcess::Entry& entry : sim.entries()) {
        if (entry.at >= start - 1ms && entry.at <= end + 1ms && entry.text[0] != '!') steps.push_back(entry);
    }
    ASSERT_EQ(steps.size(), 4u) << sim.log();
    const SimProcess::Entry &positions = steps[0], &positionsReply = steps[1], &sensors = steps[2],
                            &sensorsReply = steps[3];
    EXPECT_EQ(positions.text, "Q:1");
    EXPECT_EQ(positionsReply.text, R"(>         0,        0\r\n)");
    EXPECT_EQ(sensors.text, "I:");
    EXPECT_EQ(sensorsReply.text.substr(0, 2), "> ");

    EXPECT_LE(positions.at - start, 500ms) << "the tick begins with the positions";
    EXPECT_GE(sensors.at - positions.at, 200ms) << "wait, drain and pause: 210 ms";
    EXPECT_LE(sensors.at - positions.at, 700ms);
    EXPECT_GE(end - sensors.at, 100ms) << "the wait for the sensors' reply and its drain: 110 ms";
    EXPECT_LE(end - sensors.at, 600ms);
}

TEST_F(SimDialog, EndClosesTheLink)
{
    click(dialog, framework::IDOK);
    EXPECT_EQ(stageController.port, nullptr);
}

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The device vanishes at the second position query and comes back 1.5 s later at
// the same path, as an adapter pulled and plugged in again.
class VanishingDevice : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        ASSERT_TRUE(dialog.Create());
        ASSERT_TRUE(stageController.LineOpen()) << "the link did not open";
        dialog.KillTimer(1);
        tick();
        ASSERT_EQ(textOf(dialog, ids::currentValueA), "1234");
        // The tick on which the device goes.
        Clock::time_point start = Clock::now();
        tick();
        hangUpTickMs = msSince(start);
        ASSERT_TRUE(sim.waitForLog("! vanish", 1000));
    }

    void TearDown() override { stageController.Close(); }

    double tick()
    {
        Clock::time_point start = Clock::now();
        dialog.SendMessage(framework::WM_TIMER, 1, 0);
        return msSince(start);
    }

    SimProcess sim{{"--pos-a", "1234", "--fault-script", "Q:1=ok,vanish", "--gone-ms", "1500"}};
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    PirvSampleDlg dialog;
    double hangUpTickMs = 0;
};

}  // namespace

TEST_F(VanishingDevice, EndAnswersAtOnceAfterTheHangUp)
{
    EXPECT_LT(hangUpTickMs, 1000) << "the tick ends with the hang-up, not after 330 s";
    EXPECT_LT(tick(), 100) << "a tick while the device is away costs nearly nothing";

    Clock::time_point start = Clock::now();
    click(dialog, framework::IDOK);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(stageController.port, nullptr);
}

TEST_F(VanishingDevice, PollingGoesOnWhenTheDeviceIsBackAtThePath)
{
    EXPECT_LT(hangUpTickMs, 1000);
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line") << "from the tick that lost the line";
    std::size_t queriesBefore = sim.countCommand("Q:1");
    double slowest = 0;
    while (sim.countLog("! pty ") < 2) {
        slowest = std::max(slowest, tick());
        EXPECT_EQ(textOf(dialog, ids::currentValueA), "1234") << "the last value stays while the device is away";
        EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_LT(sim.countLog("! vanish"), 2u);
    }
    EXPECT_LT(slowest, 100) << "ticks while the device is away";
    EXPECT_EQ(sim.countCommand("Q:1"), queriesBefore) << "nothing reached the simulator meanwhile";

    tick();
    EXPECT_GT(sim.countCommand("Q:1"), queriesBefore) << "polling went on, on the new device";
    EXPECT_GE(sim.countCommand("I:"), 2u);
    EXPECT_TRUE(stageController.LineOpen());
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample") << "from the tick that opened the line";
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "1234");
    EXPECT_EQ(textOf(dialog, ids::positionReply), "Position:     1234,        0\r\n");
}

// The simulator is started after the dialog, at the path COM1 names: the first
// tick after it appears opens the line and polls.
TEST(SimLateDevice, IsFoundByATickAndPolled)
{
    std::string path = "/tmp/pirv-late-com1-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    ScopedEnv com1 = ScopedEnv::com1(path);
    ModalWatcher watcher;
    PirvSampleDlg dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.KillTimer(1);
    ASSERT_EQ(watcher.seen.size(), 1u);
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample - no line");

    SimProcess sim{{"--pos-a", "321"}};
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(::symlink(sim.link().c_str(), path.c_str()), 0);
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    ::unlink(path.c_str());
    EXPECT_EQ(dialog.GetWindowText(), "PirvSample");
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "321");
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"Q:1", "I:"}));
    stageController.Close();
}

namespace {

// The operator's click on "E N D", made from another thread while the dialog's
// own waits in a query: the toolkit takes posted events from any thread.
class EndWhileWaiting : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        ASSERT_TRUE(dialog.Create());
        ASSERT_TRUE(stageController.LineOpen()) << "the link did not open";
        dialog.KillTimer(1);
        windowOf(dialog)->winId();
        window = windowOf(dialog)->windowHandle();
        QWidget* end = itemOf(dialog, framework::IDOK);
        at = end->mapTo(windowOf(dialog), end->rect().center());
    }

    void TearDown() override { stageController.Close(); }

    // Once the simulator has received line `times` times, a click on "E N D".
    std::thread clickEndAfter(const std::string& line, std::size_t times)
    {
        return std::thread([this, line, times] {
            if (!sim.waitForCommand(line, 10000, times)) return;
            // A mouse event made here would create Qt's pointing device on this
            // thread; the click is made on the dialog's thread, inside its wait.
            QMetaObject::invokeMethod(
                window,
                [this] {
                    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                        QCoreApplication::postEvent(
                            window, new QMouseEvent(type, at, at, Qt::LeftButton,
                                                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                    Qt::NoModifier));
                    }
                },
                Qt::QueuedConnection);
        });
    }

    // The dialog ended by OnOK, the port closed, within half a second of the
    // last line on the simulator's clock, and nothing written since.
    void expectEndedAndSilent(const std::string& line)
    {
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(dialog.GetResult(), framework::IDOK);
        EXPECT_EQ(stageController.port, nullptr);
        ASSERT_TRUE(sim.waitForLog("! client closed", 2000));
        std::size_t sent = sim.countCommand(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sim.countCommand(line), sent);
        std::vector<SimProcess::Entry> entries = sim.entries();
        auto closed = std::find_if(entries.begin(), entries.end(),
                                   [](const SimProcess::Entry& e) { return e.text == "! client closed"; });
        auto last = std::find_if(entries.rbegin(), entries.rend(), [&](const SimProcess::Entry& e) { return e.text == line; });
        ASSERT_TRUE(closed != entries.end() && last != entries.rend());
        EXPECT_LT(closed->at - last->at, std::chrono::milliseconds(500));
        EXPECT_TRUE(std::none_of(closed, entries.end(), [&](const SimProcess::Entry& e) { return e.text == line; }));
    }

    SimProcess sim{{"--fault-script", "Q:1=missing*100000", "--speed", "100"}};
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    PirvSampleDlg dialog;
    QWindow* window = nullptr;
    QPointF at;
};

}  // namespace

TEST_F(EndWhileWaiting, ASilentQueryEndsTheProgramAtTheNextAttempt)
{
    std::thread operatorThread = clickEndAfter("Q:1", 5);
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    operatorThread.join();
    EXPECT_GE(sim.countCommand("Q:1"), 5u);
    EXPECT_LE(sim.countCommand("Q:1"), 7u);
    expectEndedAndSilent("Q:1");
}

// At 100 units a second the move would take 100 s.
TEST_F(EndWhileWaiting, AMoveEndsTheProgramAtTheNextStatusQuery)
{
    dialog.SetDlgItemText(ids::setValueA, "10000");
    std::thread operatorThread = clickEndAfter("Q:A0", 5);
    dialog.SendMessage(framework::WM_COMMAND, framework::MAKEWPARAM(ids::absA, framework::BN_CLICKED), 0);
    operatorThread.join();
    EXPECT_TRUE(sim.waitForCommand("AGO:A10000", 0));
    expectEndedAndSilent("Q:A0");
}
