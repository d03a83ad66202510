// A peer that stops answering, its packets dropped on loopback by a table of
// nftables of the test's own for the server's port: the port counts as hung up
// within 10 s, in the middle of a query and while idle alike. Skipped where
// nft cannot be used (not root, no nf_tables).
#include "DroppedPort.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "controller/StageController.h"
#include "comm/net/TcpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace nettest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A controller on a scripted server that answers every position query.
class DeadPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!DroppedPort::usable()) GTEST_SKIP() << "nft cannot be used here (needs root and nf_tables)";
        server = std::make_unique<ScriptedServer>([this](ServerSide& s) {
            const Bytes query = ascii("Q:1\r\n");
            std::size_t answered = 0;
            while (!finished && !s.waitForClose(20)) {
                Bytes got = s.received();
                std::size_t asked = 0;
                for (auto at = got.begin(); (at = std::search(at, got.end(), query.begin(), query.end())) != got.end();
                     at += static_cast<std::ptrdiff_t>(query.size())) {
                    ++asked;
                }
                for (; answered < asked; ++answered) s.send(ascii("     1500,     -250\r\n"));
            }
        });
        ASSERT_NE(server->port(), 0);
        com1 = std::make_unique<ScopedEnv>("PIRVSAMPLE_COM1", server->url("socket"));
        ASSERT_EQ(controller.Open(), StageController::done);
        ASSERT_EQ(controller.QueryPositions(), StageController::done);
    }
    void TearDown() override
    {
        controller.Close();
        dropped.reset();
        finished = true;
        if (server) server->finish();
    }
    void dropPackets()
    {
        dropped = std::make_unique<DroppedPort>(server->port());
        ASSERT_TRUE(dropped->installed());
    }
    static double secondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    std::atomic<bool> finished{false};
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ScopedEnv> com1;
    std::unique_ptr<DroppedPort> dropped;
    StageController controller;
};

TEST_F(DeadPeer, AQueryOnADeadLinkEndsAsALostLineWithin10s)
{
    dropPackets();
    auto started = Clock::now();
    EXPECT_EQ(controller.QueryPositions(), StageController::gaveUp);
    double took = secondsSince(started);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::lineLost);
    EXPECT_TRUE(controller.LineLost());
    EXPECT_LT(took, 10.0);
    RecordProperty("detected_s", std::to_string(took));
    std::printf("dead peer found in a query after %.1f s\n", took);
}

// An outage shorter than the limit on unacknowledged data (which counts in
// milliseconds) is no dead peer: TCP sends the queries again once the link is
// back, and one of them is answered.
TEST_F(DeadPeer, ALinkBackAfterASecondAndAHalfIsNoLostLine)
{
    dropPackets();
    std::thread restore([this] {
        std::this_thread::sleep_for(1500ms);
        dropped.reset();
    });
    auto started = Clock::now();
    int result = controller.QueryPositions();
    restore.join();
    EXPECT_EQ(result, StageController::done) << "after " << secondsSince(started) << " s";
    EXPECT_FALSE(controller.LineLost());
    EXPECT_EQ(controller.positionA, 1500);
    EXPECT_EQ(controller.QueryPositions(), StageController::done);
}

TEST_F(DeadPeer, AnIdleLineOnADeadLinkIsFoundLostWithin10s)
{
    dropPackets();
    auto started = Clock::now();
    // Idle: nothing is sent; the port only looks at what the line holds, as
    // a dialog's tick would before it asks.
    unsigned char byte;
    while (controller.port->Read(&byte, 1) == 0 && !controller.port->lineLost && secondsSince(started) < 12)
        std::this_thread::sleep_for(50ms);
    double took = secondsSince(started);
    EXPECT_TRUE(controller.port->lineLost);
    EXPECT_LT(took, 10.0);
    std::printf("dead peer found idle after %.1f s\n", took);
}

}  // namespace
}  // namespace nettest
