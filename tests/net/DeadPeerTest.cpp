// A peer that stops answering, its packets dropped on loopback by a table of
// nftables of the test's own for the server's port: the port counts as hung up
// within 10 s, in the middle of a query and while idle alike. Skipped where
// nft cannot be used (not root, no nf_tables).
#include "DroppedPort.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "controller/StageController.h"
#include "win32/net/TcpSocket.h"

#include <gtest/gtest.h>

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

// A controller on a scripted server that answers the first position query.
class DeadPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!DroppedPort::usable()) GTEST_SKIP() << "nft cannot be used here (needs root and nf_tables)";
        server = std::make_unique<ScriptedServer>([this](ServerSide& s) {
            if (s.waitFor(ascii("Q:1\r\n"))) s.send(ascii("     1500,     -250\r\n"));
            while (!finished && !s.waitForClose(100)) {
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
