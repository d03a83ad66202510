// The Tango server's worker on the scripted device and its virtual clock, where
// a query's attempts run in microseconds: what it shows of a controller
// that never writes a byte, up to and after its queries gave up, at its
// Timeout, and when Init comes while it asks.
#include "StageWorker.h"

#include "ScriptedController.h"
#include "controller/Protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string gaveUp = "the controller did not answer";
const std::string stillAsking = "no answer from the controller yet; still asking";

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

// What the listener saw, for a test thread that waits for it.
class Seen {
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
    bool AwaitMore(const std::string& cause, int n)
    {
        int goal = Count(cause) + n;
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
    Seen seen;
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
    Seen seen;
    StageWorker worker;
    auto subscription = worker.Listen([&](const StageSnapshot& snapshot) { seen.Add(snapshot); });
    worker.Start({"", 10});
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return statusQueries >= 20; });
    }
    worker.Reinit({"", 10});
    {
        std::lock_guard lock(mutex);
        reinitCalled = true;
        changed.notify_all();
    }
    // The reopened line's first query is told silent 2 s in.
    bool toldAgain = seen.AwaitMore(stillAsking, 2);
    worker.Stop();
    ASSERT_TRUE(toldAgain);
    std::lock_guard lock(mutex);
    // The query under way ended at its next attempt, not after its 3001.
    EXPECT_GE(beforeReopen, 20);
    EXPECT_LE(beforeReopen, 21);
}

}  // namespace
