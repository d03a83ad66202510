// The Tango server's worker on the scripted device and its virtual clock, where
// a query's attempts run in microseconds: what it shows of a controller
// that never writes a byte, up to and after its queries gave up, at its
// Timeout, and when Init comes while it asks; how it runs
// the moves of both axes at once; and that a move's request returns only once
// its command is on the line, or will never be.
#include "StageWorker.h"

#include "ScriptedController.h"
#include "controller/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Refusal = StageWorker::Refusal;
using Motion = StageWorker::Motion;

const std::string gaveUp = "the controller did not answer";
const std::string stillAsking = "no answer from the controller yet; still asking";

// Waits in real time, bounded, for what another thread does.
bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a listener was handed, in order.
struct Seen {
    std::mutex mutex;
    std::vector<StageSnapshot> snapshots;
    void Add(const StageSnapshot& snapshot)
    {
        std::lock_guard lock(mutex);
        snapshots.push_back(snapshot);
    }
    std::vector<StageSnapshot> All()
    {
        std::lock_guard lock(mutex);
        return snapshots;
    }
};

// The first poll answered: the worker takes moves from here on.
bool ready(const StageWorker& worker)
{
    StageSnapshot s = worker.Snapshot();
    return s.lineUp && s.statusAsked && s.sensorsKnown && s.polls >= 1;
}

TEST(StageWorkerSilence, NothingIsKnownOrUpBeforeOrAfterTheQueriesGaveUp)
{
    ScriptedController device;
    device.answerOnlyAsScripted();
    std::mutex mutex;
    std::vector<StageSnapshot> seen;
    StageWorker worker;
    auto subscription = worker.Listen([&](const StageSnapshot& snapshot) {
        std::lock_guard lock(mutex);
        seen.push_back(snapshot);
    });
    worker.Start({"", 10});

    auto count = [&](const std::string& cause) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const StageSnapshot& snapshot : seen) n += snapshot.cause == cause ? 1 : 0;
        return n;
    };
    // Waits in real time, bounded, until n snapshots more than now have the cause.
    auto awaitMore = [&](const std::string& cause, int n) {
        int goal = count(cause) + n;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (count(cause) < goal && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count(cause) >= goal;
    };
    ASSERT_TRUE(awaitMore(gaveUp, 3));
    // The line opened anew (Tango's Init) is told silent again after 2 s, not
    // shown up until the next query gives up.
    std::size_t reopened = 0;
    {
        std::lock_guard lock(mutex);
        reopened = seen.size();
    }
    worker.Reinit({"", 10});
    bool toldAgain = awaitMore(stillAsking, 1);
    bool gaveUpAgain = awaitMore(gaveUp, 2);
    worker.Stop();
    // The listener's thread hands on what the worker saw last.
    StageSnapshot last = worker.Snapshot();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !seen.empty() && seen.back().cause == last.cause && seen.back().polls == last.polls;
    }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(toldAgain);
    EXPECT_TRUE(gaveUpAgain);

    for (const StageSnapshot& snapshot : seen) {
        EXPECT_FALSE(snapshot.statusAsked);
        EXPECT_FALSE(snapshot.sensorsKnown);
        for (const StageSnapshot::Axis& axis : snapshot.axes) EXPECT_FALSE(axis.positionKnown);
    }
    // Down after each give-up, and from 2 s into the reopened line's first query.
    ASSERT_GT(seen.size(), reopened);
    EXPECT_FALSE(seen.back().lineUp);
    EXPECT_EQ(seen.back().cause, gaveUp);
    // Each poll asked for the status it needs before anything else, to the end.
    EXPECT_GE(device.count("Q:A0"), 5u * static_cast<unsigned>(protocol::readingAttempts));
}

// The controller runs a move of each axis at once: a move of one axis is
// taken while the other moves, a move of a moving axis is refused, the
// moving axes' status is asked in turn, and each axis is seen moving from its
// own command to its own end.
TEST(StageWorkerMotion, BothAxesMoveAtOnceAskedInTurnEachSeenMovingOnlyForItsOwnMove)
{
    ScriptedController device;
    // The script's own state is the worker thread's; the test holds each
    // axis busy as long as it likes, and each is busy for three status
    // replies after its command at least.
    std::atomic<bool> held[2] = {false, false};
    std::string targets[2] = {"0", "0"};
    int busyReplies[2] = {0, 0};
    device.script = [&](const std::string& line) {
        for (int i = 0; i < 2; ++i) {
            const std::string letter(1, "AB"[i]);
            if (line.starts_with("AGO:" + letter)) {
                targets[i] = line.substr(5, line.size() - 7);
                busyReplies[i] = 3;
                return true;
            }
            if (line == "Q:" + letter + "0\r\n") {
                bool busy = held[i] || busyReplies[i] > 0;
                if (busyReplies[i] > 0) --busyReplies[i];
                // A held axis costs real time, so its wait's bound on the
                // virtual clock stays far off.
                if (busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
                device.backend.arrive(ScriptedController::statusReply(busy ? "5" : targets[i], busy ? "D" : "K"));
                return true;
            }
        }
        if (line == "Q:1\r\n") {
            device.backend.arrive(ScriptedController::positionsReply(targets[0], targets[1]));
            return true;
        }
        return false;
    };
    Seen seen;
    StageWorker worker;
    auto subscription = worker.Listen([&](const StageSnapshot& snapshot) { seen.Add(snapshot); });
    worker.Start({"", 60000});
    ASSERT_TRUE(eventually([&] { return ready(worker); }));
    held[0] = held[1] = true;

    EXPECT_EQ(worker.RequestMove(1, Motion::Absolute, 1500).refusal, Refusal::none);
    StageSnapshot afterA = worker.Snapshot();
    EXPECT_TRUE(afterA.axes[0].moving);
    EXPECT_FALSE(afterA.axes[1].moving);
    EXPECT_EQ(worker.RequestMove(1, Motion::Origin, 0).refusal, Refusal::busy);
    EXPECT_EQ(worker.RequestMove(2, Motion::Absolute, 700).refusal, Refusal::none);
    EXPECT_EQ(worker.RequestMove(2, Motion::RelativePlus, 5).refusal, Refusal::busy);
    StageSnapshot both = worker.Snapshot();
    EXPECT_TRUE(both.axes[0].moving && both.axes[1].moving);

    held[1] = false;
    EXPECT_TRUE(eventually([&] { return !worker.Snapshot().axes[1].moving; }));
    EXPECT_TRUE(worker.Snapshot().axes[0].moving);
    held[0] = false;
    EXPECT_TRUE(eventually([&] { return !worker.Snapshot().axes[0].moving; }));
    StageSnapshot last = worker.Snapshot();
    worker.Stop();
    ASSERT_TRUE(eventually([&] {
        std::vector<StageSnapshot> all = seen.All();
        return !all.empty() && all.back().polls == last.polls && !all.back().axes[0].moving;
    }));

    std::vector<std::string> commands = device.commands();
    std::vector<std::string> moves;
    for (const std::string& command : commands) {
        if (command.starts_with("AGO:")) moves.push_back(command);
    }
    EXPECT_EQ(moves, (std::vector<std::string>{"AGO:A1500", "AGO:B700"}));
    // From B's command to B's end, the status queries take turns.
    auto from = std::find(commands.begin(), commands.end(), "AGO:B700");
    auto bEnds = std::find(from, commands.end(), "I:");
    ASSERT_NE(bEnds, commands.end());
    std::vector<std::string> turns(from + 1, bEnds);
    ASSERT_GE(turns.size(), 5u);
    for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_NE(turns[i], turns[i - 1]) << i;

    // Each axis has one moving spell, A's around B's, and the end says where
    // each stopped.
    std::vector<StageSnapshot> all = seen.All();
    auto spells = [&](int i) {
        int count = 0;
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (all[k].axes[i].moving && (k == 0 || !all[k - 1].axes[i].moving)) ++count;
        }
        return count;
    };
    EXPECT_EQ(spells(0), 1);
    EXPECT_EQ(spells(1), 1);
    auto aOnly = std::find_if(all.begin(), all.end(),
                              [](const StageSnapshot& s) { return s.axes[0].moving && !s.axes[1].moving; });
    auto bFirst = std::find_if(all.begin(), all.end(), [](const StageSnapshot& s) { return s.axes[1].moving; });
    EXPECT_LT(aOnly, bFirst);
    ASSERT_NE(bFirst, all.end());
    EXPECT_TRUE(bFirst->axes[0].moving);
    EXPECT_EQ(all.back().axes[0].position, 1500.0f);
    EXPECT_EQ(all.back().axes[1].position, 700.0f);
    EXPECT_TRUE(all.back().axes[0].positionKnown && all.back().axes[1].positionKnown);
}

// The Tango device's write holds the device's monitor, which its listener
// needs: the write must not wait on the listener, and a write that returned
// found its command on the line.
TEST(StageWorkerMotion, AMoveReturnsOnceItsCommandIsOnTheLineWhileItsListenerIsHeldUp)
{
    ScriptedController device;
    std::atomic<bool> written{false};
    device.script = [&](const std::string& line) {
        if (line == "AGO:A1500\r\n") written = true;
        return false;
    };
    std::mutex holdMutex;
    std::condition_variable released;
    bool hold = false;
    std::atomic<bool> holding{false};
    StageWorker worker;
    auto subscription = worker.Listen([&](const StageSnapshot&) {
        std::unique_lock lock(holdMutex);
        holding = hold;
        released.wait(lock, [&] { return !hold; });
    });
    worker.Start({"", 10});
    ASSERT_TRUE(eventually([&] { return ready(worker); }));
    {
        std::lock_guard lock(holdMutex);
        hold = true;
    }
    ASSERT_TRUE(eventually([&] { return holding.load(); }));

    StageWorker::MoveAnswer answer = worker.RequestMove(1, Motion::Absolute, 1500);
    bool writtenOnReturn = written;
    {
        std::lock_guard lock(holdMutex);
        hold = false;
    }
    released.notify_all();
    EXPECT_EQ(answer.refusal, Refusal::none) << answer.cause;
    EXPECT_TRUE(writtenOnReturn);
    EXPECT_TRUE(eventually([&] { return !worker.Snapshot().axes[0].moving; }));
    worker.Stop();
    subscription.reset();
    EXPECT_EQ(device.count("AGO:A1500"), 1u);
}

// A move the worker could not send is refused with why, and never goes out
// later: one it did not come to within its bound (a query that holds the
// line), and one whose write failed (the device went away).
TEST(StageWorkerMotion, AMoveNotSentIsRefusedWithWhyAndNeverSentLater)
{
    {
        ScriptedController device;
        std::mutex stallMutex;
        std::condition_variable stallEnded;
        bool stall = false;
        std::atomic<bool> stalled{false};
        device.script = [&](const std::string& line) {
            std::unique_lock lock(stallMutex);
            if (line == "Q:1\r\n" && stall) {
                stalled = true;
                stallEnded.wait(lock, [&] { return !stall; });
            }
            return false;
        };
        StageWorker worker;
        worker.Start({"", 10});
        ASSERT_TRUE(eventually([&] { return ready(worker); }));
        {
            std::lock_guard lock(stallMutex);
            stall = true;
        }
        ASSERT_TRUE(eventually([&] { return stalled.load(); }));
        StageWorker::MoveAnswer answer = worker.RequestMove(1, Motion::Absolute, 1500);
        std::uint64_t polls = worker.Snapshot().polls;
        {
            std::lock_guard lock(stallMutex);
            stall = false;
        }
        stallEnded.notify_all();
        EXPECT_EQ(answer.refusal, Refusal::notSent);
        EXPECT_TRUE(answer.cause.ends_with("nothing was sent")) << answer.cause;
        // The worker goes on polling and the move stays unsent.
        EXPECT_TRUE(eventually([&] { return worker.Snapshot().polls >= polls + 2; }));
        worker.Stop();
        EXPECT_EQ(device.count("AGO:A1500"), 0u);
    }
    {
        ScriptedController device;
        StageWorker worker;
        // One poll, then none for a minute: only the move writes.
        worker.Start({"", 60000});
        ASSERT_TRUE(eventually([&] { return ready(worker); }));
        std::size_t writes = device.backend.count("WriteFile");
        device.backend.force("WriteFile", comm::ScriptedBackend::Result{comm::FALSE, comm::ERROR_DEVICE_NOT_CONNECTED});
        StageWorker::MoveAnswer answer = worker.RequestMove(2, Motion::Absolute, 1500);
        EXPECT_EQ(answer.refusal, Refusal::sendFailed);
        EXPECT_TRUE(answer.cause.starts_with("the command did not go out: the device went away: ")) << answer.cause;
        EXPECT_FALSE(worker.Snapshot().axes[1].moving);
        worker.Stop();
        EXPECT_EQ(device.backend.count("WriteFile"), writes + 1);
    }
}

// A command whose write is still under way when the bound comes may reach the
// controller: the move is not called failed, the axis is seen moving once the
// write ends, and the axis takes moves again after that move.
TEST(StageWorkerMotion, AWriteStillUnderWayAtTheBoundIsUnconfirmedThenSeenThrough)
{
    ScriptedController device;
    std::mutex writeMutex;
    std::condition_variable writeEnded;
    bool holdWrite = true;
    device.script = [&](const std::string& line) {
        if (line.starts_with("AGO:A1500")) {
            std::unique_lock lock(writeMutex);
            writeEnded.wait(lock, [&] { return !holdWrite; });
        }
        return false;
    };
    StageWorker worker;
    worker.Start({"", 60000});
    ASSERT_TRUE(eventually([&] { return ready(worker); }));
    StageWorker::MoveAnswer answer = worker.RequestMove(1, Motion::Absolute, 1500);
    EXPECT_EQ(worker.RequestMove(1, Motion::Absolute, 10).refusal, Refusal::busy);
    {
        std::lock_guard lock(writeMutex);
        holdWrite = false;
    }
    writeEnded.notify_all();
    EXPECT_EQ(answer.refusal, Refusal::unconfirmed);
    EXPECT_TRUE(answer.cause.ends_with("the axis may move")) << answer.cause;
    // Its wait runs to its end, and the next move goes out once.
    EXPECT_TRUE(eventually([&] { return worker.RequestMove(1, Motion::Absolute, 10).refusal == Refusal::none; }));
    EXPECT_TRUE(eventually([&] { return !worker.Snapshot().axes[0].moving; }));
    worker.Stop();
    EXPECT_EQ(device.count("AGO:A1500"), 1u);
    EXPECT_EQ(device.count("AGO:A10"), 1u);
}

// What the listener saw, for a test thread that waits for it.
class Causes {
public:
    void Add(const StageSnapshot& snapshot)
    {
        std::lock_guard lock(mutex);
        snapshots.push_back(snapshot);
    }
    int Count(const std::string& cause)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const StageSnapshot& snapshot : snapshots) n += snapshot.cause == cause ? 1 : 0;
        return n;
    }
    // Waits in real time, bounded, until n snapshots more than now have the cause.
    bool AwaitMore(const std::string& cause, int n) { return AwaitCount(cause, Count(cause) + n); }
    // Waits in real time, bounded, until goal snapshots in all have the cause.
    bool AwaitCount(const std::string& cause, int goal)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Count(cause) < goal && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Count(cause) >= goal;
    }
    StageSnapshot Last()
    {
        std::lock_guard lock(mutex);
        return snapshots.empty() ? StageSnapshot{} : snapshots.back();
    }

private:
    std::mutex mutex;
    std::vector<StageSnapshot> snapshots;
};

// A query of a silent controller gives up at the Timeout, about 28 attempts of
// 110 ms rather than 3001, says so, and the next poll asks again; once the
// controller answers, the line is up with both axes' status asked first.
TEST(StageWorkerTimeout, AQueryGivesUpAtTheTimeoutAndTheNextPollAsksAgain)
{
    ScriptedController device;
    std::atomic<bool> silent = true;
    std::atomic<int> statusQueries = 0;
    device.script = [&](const std::string& line) {
        if (line == "Q:A0\r\n") ++statusQueries;
        return silent.load();
    };
    Causes seen;
    StageWorker worker;
    auto subscription = worker.Listen([&](const StageSnapshot& snapshot) { seen.Add(snapshot); });
    StageWorker::Settings settings;
    settings.pollPeriodMs = 10;
    settings.timeoutMs = 3000;
    worker.Start(settings);

    const std::string timedOut = "no answer from the controller within the Timeout of 3 s; asking again at the next poll";
    bool told = seen.AwaitMore(timedOut, 3);
    int asked = statusQueries;
    silent = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(seen.Last().lineUp && seen.Last().polls > 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StageSnapshot last = seen.Last();
    worker.Stop();
    ASSERT_TRUE(told);
    // Each query about 28 attempts (3 s of 110 ms), none the 3001 of the controller's own bound.
    EXPECT_GE(asked, 2 * 27);
    EXPECT_LT(asked, protocol::readingAttempts);
    EXPECT_TRUE(last.lineUp);
    EXPECT_TRUE(last.statusAsked);
    EXPECT_EQ(last.cause, "");
}

// Init while a query of a silent controller asks: that query gives up at its
// next attempt and the line is opened again, long before its 3001 attempts.
TEST(StageWorkerReinit, AbandonsTheQueryUnderWay)
{
    ScriptedController device;
    std::mutex mutex;
    std::condition_variable changed;
    int statusQueries = 0;
    bool reinitCalled = false;
    std::size_t opens = 0;
    int beforeReopen = -1;  // the status queries sent on the line Init closed
    device.script = [&](const std::string& line) {
        std::unique_lock lock(mutex);
        // On the worker's thread, as the backend's calls are.
        std::size_t opened = device.backend.count("CreateFileA");
        if (opens == 0) opens = opened;
        if (beforeReopen < 0 && opened > opens) beforeReopen = statusQueries;
        if (line == "Q:A0\r\n" && ++statusQueries == 20) {
            changed.notify_all();
            // Held here, on the worker's thread, until Init has been asked.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return reinitCalled; });
        }
        return true;
    };
    Causes seen;
    StageWorker worker;
    auto subscription = worker.Listen([&](const StageSnapshot& snapshot) { seen.Add(snapshot); });
    worker.Start({"", 10});
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return statusQueries >= 20; });
    }
    // Counted while the worker is held, so that nothing the reopened line says
    // can have been counted already however late this thread runs.
    ASSERT_TRUE(seen.AwaitCount(stillAsking, 1));
    int toldBefore = seen.Count(stillAsking);
    worker.Reinit({"", 10});
    {
        std::lock_guard lock(mutex);
        reinitCalled = true;
        changed.notify_all();
    }
    // The reopened line's first query is told silent 2 s in.
    bool toldAgain = seen.AwaitCount(stillAsking, toldBefore + 2);
    worker.Stop();
    ASSERT_TRUE(toldAgain);
    std::lock_guard lock(mutex);
    // The query under way ended at its next attempt, not after its 3001.
    EXPECT_GE(beforeReopen, 20);
    EXPECT_LE(beforeReopen, 21);
}

}  // namespace

