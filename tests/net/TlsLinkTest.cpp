// The controller over TLS to the real ser2net with the lab's certificates: each
// wrong peer refused at the open with a cause that says what to do, a dead
// peer found as over plain TCP, and a lost line found again by the dialog's
// quiet reopen, each attempt within a tick's bound, the handshake included.
#include "DroppedPort.h"
#include "LabCertificates.h"
#include "OwnTime.h"
#include "ScopedEnv.h"
#include "Ser2netProcess.h"
#include "SimProcess.h"
#include "controller/StageController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace nettest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Lab = LabCertificates;

// The simulator behind one ser2net with the accepters the refusals need.
class TlsLink : public ::testing::Test {
protected:
    enum Accepter { demandsClient, wrongName, plain };

    void SetUp() override
    {
        ASSERT_TRUE(lab.made()) << lab.failure();
        ASSERT_TRUE(sim.started());
        server = std::make_unique<Ser2netProcess>(
            sim.directory(), sim.link(),
            std::vector<Ser2netProcess::Accepter>{
                {"rfc2217", "9600n81", lab.sslOptions(Lab::server, true), lab.authDirectory()},
                {"rfc2217", "9600n81", lab.sslOptions(Lab::wrongName, true), lab.authDirectory()},
                {"rfc2217", "9600n81"}});
        ASSERT_TRUE(server->started()) << server->failure();
    }
    void TearDown() override { controller.Close(); }

    static double secondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    Lab lab;
    SimProcess sim{{"--speed", "1000000"}};
    std::unique_ptr<Ser2netProcess> server;
    StageController controller;
};

TEST_F(TlsLink, EachWrongPeerIsRefusedAtTheOpenWithItsCause)
{
    struct Case {
        const char* what;
        Accepter accepter;
        std::string query;
        std::string cause;  // a part of it
    };
    // ser2net drops a client whose certificate it does not take without a TLS
    // alert, after the client's side of the handshake is done: the client
    // tells that close by the certificate asked for before it.
    const Case cases[] = {
        {"a client certificate from another CA", demandsClient, lab.query(Lab::otherClient),
         "the server refused this client's certificate " + lab.path(Lab::otherClient) +
             " (it closed the connection after asking for one)"},
        {"no client certificate where one is demanded", demandsClient, lab.query(nullptr),
         "the server wants a client certificate (it closed the connection after asking for one)"},
        {"a client certificate of the lab's CA for a user ser2net does not list", demandsClient,
         lab.query(Lab::visitor), "the server refused this client's certificate " + lab.path(Lab::visitor)},
        {"a server certificate the client's CA did not sign", demandsClient, lab.query(Lab::client, Lab::otherCa),
         "is not signed by the CA in " + lab.path(Lab::otherCa)},
        {"a server certificate of another name", wrongName, lab.query(), "the server's certificate is for"},
        {"plain TCP to the TLS port", demandsClient, "", "the server closed the connection"},
        {"TLS to the plain port", plain, lab.query(), "the server speaks telnet, not TLS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string url = server->url(c.accepter) + c.query;
        ScopedEnv com1("PIRVSAMPLE_COM1", url);
        StageController client;
        auto started = Clock::now();
        int result = client.Open();
        double took = secondsSince(started);
        EXPECT_EQ(result, StageController::failed);
        std::string cause = client.OpenFailureCause(result);
        EXPECT_EQ(cause.rfind(url + ": ", 0), 0u) << cause;
        EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
        EXPECT_LT(took, 10.0);
        EXPECT_EQ(sim.commands(), std::vector<std::string>{}) << "a refused client reached the stage";
        std::printf("%s: %s\n", c.what, cause.c_str());
    }
}

TEST_F(TlsLink, ADeadPeerIsALostLineWithin10s)
{
    if (!DroppedPort::usable()) GTEST_SKIP() << "nft cannot be used here (needs root and nf_tables)";
    ScopedEnv com1("PIRVSAMPLE_COM1", server->url(demandsClient) + lab.query());
    ASSERT_EQ(controller.Open(), StageController::done) << controller.OpenFailureCause(1);
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    DroppedPort dropped(server->port(demandsClient));
    ASSERT_TRUE(dropped.installed());
    auto started = Clock::now();
    EXPECT_EQ(controller.QueryPositions(), StageController::failed);
    double took = secondsSince(started);
    EXPECT_EQ(controller.LastOutcome(), StageController::Outcome::lineLost);
    EXPECT_LT(took, 10.0);
    std::printf("dead TLS peer found in a query after %.1f s\n", took);
}

TEST_F(TlsLink, EachReopenReturnsWithin50msUntilTheServerIsBack)
{
    ScopedEnv com1("PIRVSAMPLE_COM1", server->url(demandsClient) + lab.query());
    ASSERT_EQ(controller.Open(), StageController::done) << controller.OpenFailureCause(1);
    ASSERT_EQ(controller.MoveAbsolute(1, 1500), StageController::done);
    std::stringstream configuration;
    configuration << std::ifstream(sim.directory() + "/ser2net.yaml").rdbuf();
    server->kill();
    EXPECT_EQ(controller.QueryPositions(), StageController::failed);
    ASSERT_TRUE(controller.LineLost());

    // A tick or two with nothing listening, then ser2net back on its ports.
    ASSERT_NE(controller.Reopen(), StageController::done);
    server = std::make_unique<Ser2netProcess>(
        sim.directory(), configuration.str(),
        std::vector<std::uint16_t>{server->port(0), server->port(1), server->port(2)});
    ASSERT_TRUE(server->started()) << server->failure();
    double longestMs = 0;
    int ticks = 0;
    for (auto started = Clock::now(); controller.LineLost() && Clock::now() - started < 10s;) {
        OwnTime tick;
        controller.Reopen();
        longestMs = std::max(longestMs, tick.ms());
        ++ticks;
        if (controller.LineLost()) std::this_thread::sleep_for(100ms);  // the rest of a tick
    }
    std::printf("reopened over TLS after %d ticks, the longest %.1f ms\n", ticks, longestMs);
    ASSERT_FALSE(controller.LineLost());
    EXPECT_LT(longestMs, 50);
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_EQ(controller.positionA, 1500.0f);
}

}  // namespace
}  // namespace nettest
