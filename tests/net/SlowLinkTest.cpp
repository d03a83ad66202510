// The controller through ser2net, plain and over TLS, behind a slow link (a
// delay proxy on 127.0.0.1, 120 ms there and back): each query is sent once
// and read by its own attempt, whatever came before it.
#include "DelayProxy.h"
#include "SchemeRow.h"
#include "ScopedEnv.h"
#include "Ser2netProcess.h"
#include "SimProcess.h"
#include "controller/StageController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nettest {
namespace {

constexpr int oneWayMs = 60;

// The simulator behind ser2net behind a delay proxy, and COM1 pointed at the proxy.
class DelayedLine : public ::testing::Test {
protected:
    void Start(const char* scheme, int oneWay)
    {
        row = std::make_unique<SchemeRow>(scheme);
        ASSERT_EQ(row->failure(), "");
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--speed", "1000000"});
        ASSERT_TRUE(sim->started());
        server = std::make_unique<Ser2netProcess>(sim->directory(), sim->link(),
                                                  std::vector<Ser2netProcess::Accepter>{row->accepter("9600n81")});
        ASSERT_TRUE(server->started()) << server->failure();
        proxy = std::make_unique<DelayProxy>(server->port(), oneWay);
        ASSERT_TRUE(proxy->started());
        com1 = std::make_unique<ScopedEnv>("PIRVSAMPLE_COM1", row->url(proxy->url(row->scheme())));
    }
    void TearDown() override { controller.Close(); }

    std::unique_ptr<SchemeRow> row;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Ser2netProcess> server;
    std::unique_ptr<DelayProxy> proxy;
    std::unique_ptr<ScopedEnv> com1;
    StageController controller;
};

class SlowLink : public DelayedLine, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Start(GetParam(), oneWayMs); }
    bool telnet() const { return row->telnet(); }

    // The commands the simulator got since `from`.
    std::vector<std::string> commandsSince(std::size_t from) const
    {
        std::vector<std::string> all = sim->commands();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }
};

TEST_P(SlowLink, SendsEachQueryOnceAndReadsItsOwnReply)
{
    ASSERT_EQ(controller.Open(), StageController::done) << controller.OpenFailureCause(1);
    if (!telnet()) {
        // Raw TCP has nothing to time before the first exchange, which may
        // ask twice; its reply is still the one read.
        ASSERT_EQ(controller.QueryPositions(), StageController::done);
        EXPECT_STREQ(controller.reply, "        0,        0\r\n");
    }
    std::size_t from = sim->commands().size();
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_STREQ(controller.reply, "        0,        0\r\n");
    ASSERT_EQ(controller.MoveAbsolute(1, 1500), StageController::done);
    ASSERT_EQ(controller.QuerySensors(), StageController::done);
    EXPECT_STREQ(controller.reply, "0000,0011\r\n");  // a sensor reply, not a left-over position
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_STREQ(controller.reply, "     1500,        0\r\n");
    EXPECT_EQ(controller.positionA, 1500.0f);
    ASSERT_EQ(controller.QueryAxisStatus(2), 0);
    EXPECT_STREQ(controller.reply, "       0,K\r\n");
    // The first status reply says the axis is moving ('D'), the second that it stopped.
    EXPECT_EQ(commandsSince(from),
              (std::vector<std::string>{"Q:1", "AGO:A1500", "Q:A0", "Q:A0", "I:", "Q:1", "Q:B0"}))
        << sim->log();
}

struct LongCase {
    const char* scheme;
    int roundTripMs;
    StageController::Exchange exchange;
};

std::ostream& operator<<(std::ostream& out, const LongCase& c) { return out << c.scheme << c.roundTripMs; }

// Round trips up to 2 s (1.9 s, so that a loaded machine keeps the reply
// within its 100 ms): the port opens, the first exchange of a link not timed
// yet waits for its reply rather than asking twice, and a terminal program's
// line waits its round trip too.
class LongRoundTrip : public DelayedLine, public ::testing::WithParamInterface<LongCase> {
protected:
    void SetUp() override
    {
        Start(GetParam().scheme, GetParam().roundTripMs / 2);
        controller.exchange = GetParam().exchange;
    }
};

TEST_P(LongRoundTrip, OpensAndSendsTheFirstQueryOnce)
{
    ASSERT_EQ(controller.Open(), StageController::done) << controller.OpenFailureCause(1);
    ASSERT_EQ(controller.QueryPositions(), StageController::done);
    EXPECT_STREQ(controller.reply, "        0,        0\r\n");
    ASSERT_EQ(controller.QuerySensors(), StageController::done);
    EXPECT_STREQ(controller.reply, "0011,0011\r\n");
    EXPECT_EQ(sim->commands(), (std::vector<std::string>{"Q:1", "I:"})) << sim->log();
}

TEST_P(LongRoundTrip, ALineSentFirstWaitsItsRoundTrip)
{
    ASSERT_EQ(controller.Open(), StageController::done) << controller.OpenFailureCause(1);
    std::string received;
    ASSERT_EQ(controller.SendLine("Q:1", received), StageController::done);
    EXPECT_EQ(received, "        0,        0\r\n");
}

using Exchange = StageController::Exchange;
INSTANTIATE_TEST_SUITE_P(Links, LongRoundTrip,
                         ::testing::Values(LongCase{"socket", 300, Exchange::prompt}, LongCase{"socket", 1000, Exchange::fixed},
                                           LongCase{"socket", 1900, Exchange::prompt},
                                           LongCase{"rfc2217", 1400, Exchange::prompt},
                                           LongCase{"rfc2217", 1900, Exchange::fixed}),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                             return std::string(info.param.scheme == std::string("socket") ? "Socket" : "Rfc2217") +
                                    std::to_string(info.param.roundTripMs) +
                                    (info.param.exchange == Exchange::prompt ? "Prompt" : "Fixed");
                         });

INSTANTIATE_TEST_SUITE_P(Schemes, SlowLink, ::testing::Values("rfc2217", "socket", "rfc2217+tls", "socket+tls"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return SchemeRow::name(info.param); });

}  // namespace
}  // namespace nettest
