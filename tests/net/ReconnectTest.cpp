// A lost network line found again by the dialog's quiet reopen: each attempt
// costs its tick at most 50 ms, while the connect and the RFC 2217 negotiation
// go on across ticks; the line comes back with the settings of the lost one.
// An attempt's cost is its own time: what a loaded machine kept it waiting for
// a processor is not the reopen's.
#include "DroppedPort.h"
#include "OwnTime.h"
#include "ScopedEnv.h"
#include "ScriptedServer.h"
#include "controller/StageController.h"
#include "comm/net/NetworkBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace nettest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const Bytes positions = ascii("     1500,     -250\r\n");

TEST(Reconnect, EachReopenOfANetworkPortReturnsWithin50msUntilTheServerAnswers)
{
    ScriptedServer server([](ServerSide& s) {
        if (s.index() == 0) {
            // The first connection: answers one query, then the server restarts.
            s.send(ser2netGreeting);
            if (!s.waitFor(settingsQueried)) return;
            s.send(settingsAnswers);
            if (!s.waitFor(lastSettingSet)) return;
            s.send(settingsAnswers);
            if (s.waitFor(ascii("Q:1\r\n"))) s.send(positions);
            s.waitFor(ascii("Q:1\r\nQ:1\r\n"));
            s.close();
            return;
        }
        // Back, but slow to speak: a second before its greeting, the answers
        // 0.3 s later.
        std::this_thread::sleep_for(1000ms);
        s.send(ser2netGreeting);
        if (!s.waitFor(lastSettingSet, 3000)) return;
        std::this_thread::sleep_for(300ms);
        s.send(settingsAnswers);
        if (s.waitFor(ascii("Q:1\r\n"), 3000)) s.send(positions);
        s.waitForClose(3000);
    });
    ASSERT_NE(server.port(), 0);
    ScopedEnv com1 = ScopedEnv::com1(server.url("rfc2217"));
    StageController controller;
    ASSERT_EQ(controller.Open(), StageController::done);
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_EQ(controller.QueryPositions(), StageController::gaveUp);
    ASSERT_TRUE(controller.LineLost());

    double longestMs = 0;
    int ticks = 0;
    auto started = Clock::now();
    while (controller.LineLost() && Clock::now() - started < 5s) {
        OwnTime tick;
        controller.Reopen();
        longestMs = std::max(longestMs, tick.ms());
        ++ticks;
        if (controller.LineLost()) std::this_thread::sleep_for(100ms);  // the rest of a tick
    }
    std::printf("reopened after %d ticks, the longest %.1f ms\n", ticks, longestMs);
    EXPECT_FALSE(controller.LineLost());
    EXPECT_LT(longestMs, 50);
    EXPECT_GT(ticks, 3);  // the negotiation did go on across ticks
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_EQ(controller.positionA, 1500.0f);
    controller.Close();
    server.finish();
    // The reopen put the lost line's settings in force at once, 9600 8N1.
    EXPECT_NE(std::search(server.received().at(1).begin(), server.received().at(1).end(), settingsSetTo9600.begin(),
                          settingsSetTo9600.end()),
              server.received().at(1).end());
}

TEST(Reconnect, AReopenWithNothingListeningFailsQuicklyAndStaysLost)
{
    std::uint16_t port;
    std::string url;
    StageController controller;
    {
        ScriptedServer server([](ServerSide& s) {
            if (s.waitFor(ascii("Q:1\r\n"))) s.close();
        });
        port = server.port();
        url = server.url("socket");
        ScopedEnv com1 = ScopedEnv::com1(url);
        ASSERT_EQ(controller.Open(), StageController::done);
        EXPECT_EQ(controller.QueryPositions(), StageController::gaveUp);
        ASSERT_TRUE(controller.LineLost());
        server.finish();
    }
    ScopedEnv com1 = ScopedEnv::com1(url);
    for (int tick = 0; tick < 5; ++tick) {
        OwnTime started;
        EXPECT_NE(controller.Reopen(), StageController::done);
        double ms = started.ms();
        EXPECT_LT(ms, 50);
        EXPECT_TRUE(controller.LineLost());
    }
    EXPECT_NE(controller.OpenFailureCause(1).find("Connection refused"), std::string::npos)
        << controller.OpenFailureCause(1) << " (port " << port << ")";
    controller.Close();
}

TEST(Reconnect, AConnectThatGetsNoAnswerGoesOnAcrossTicks)
{
    if (!DroppedPort::usable()) GTEST_SKIP() << "nft cannot be used here (needs root and nf_tables)";
    ScriptedServer server([](ServerSide& s) {
        if (s.index() == 0) {
            if (s.waitFor(ascii("Q:1\r\n"))) s.send(positions);
            s.waitFor(ascii("Q:1\r\nQ:1\r\n"));
            s.close();
            return;
        }
        if (s.waitFor(ascii("Q:1\r\n"), 5000)) s.send(positions);
        s.waitForClose(3000);
    });
    ASSERT_NE(server.port(), 0);
    ScopedEnv com1 = ScopedEnv::com1(server.url("socket"));
    StageController controller;
    ASSERT_EQ(controller.Open(), StageController::done);
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_EQ(controller.QueryPositions(), StageController::gaveUp);
    ASSERT_TRUE(controller.LineLost());

    // The server's port swallows every packet for a while: the connect's SYN
    // goes unanswered, as across a network that lost its route.
    auto dropped = std::make_unique<DroppedPort>(server.port());
    ASSERT_TRUE(dropped->installed());
    double longestMs = 0;
    int ticks = 0;
    auto started = Clock::now();
    while (controller.LineLost() && Clock::now() - started < 8s) {
        if (dropped && Clock::now() - started > 1200ms) dropped.reset();
        OwnTime tick;
        controller.Reopen();
        longestMs = std::max(longestMs, tick.ms());
        ++ticks;
        if (controller.LineLost()) std::this_thread::sleep_for(100ms);
    }
    dropped.reset();
    std::printf("connected after %d ticks, the longest %.1f ms\n", ticks, longestMs);
    EXPECT_FALSE(controller.LineLost());
    EXPECT_LT(longestMs, 50);
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_EQ(controller.positionB, -250.0f);
    controller.Close();
    server.finish();
}

}  // namespace
}  // namespace nettest
