// The Tango server's worker on the scripted device and its virtual clock, where
// a query's attempts run in microseconds: what it shows of a controller
// that never writes a byte, up to and after its queries gave up.
#include "StageWorker.h"

#include "ScriptedController.h"
#include "controller/Protocol.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
