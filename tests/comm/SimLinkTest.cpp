// The controller client against the simulator over a pseudo-terminal, in real
// time: the normal paths, and resends caused by the simulator's faults.
#include "controller/StageController.h"
#include "serial/Rs232cPort.h"

#include "ScopedEnv.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace commtest {
namespace {

// Runs the real client against a separate simulator process, checking both what the client decoded
// and what the simulator logged it received. A test calls start() first, which launches the
// simulator, points PIRVSAMPLE_COM1 at its link and opens the controller. It then drives the
// public queries and motions, each of which blocks until answered, settled or given up. Since
// timing is real, counts of commands that may be resent are mostly checked as minimums.
class SimLinkTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> args = {})
    {
        sim_ = std::make_unique<SimProcess>(std::move(args));
        ASSERT_TRUE(sim_->started()) << sim_->log();
        env_ = std::make_unique<ScopedEnv>("PIRVSAMPLE_COM1", sim_->link());
        ASSERT_EQ(controller.Open(), 0);
    }

    // The controller closes while its device still exists, then the variable is restored, and the
    // simulator ends last. Tests that already closed the controller come through here too.
    void TearDown() override
    {
        controller.Close();
        env_.reset();
        sim_.reset();
    }

    // Valid only after start() has created the simulator; before that the pointer is null.
    SimProcess& sim() { return *sim_; }

    StageController controller;

private:
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(SimLinkTest, OpensTheSimulatorsLineAndReleasesItOnClose)
{
    start();
    EXPECT_TRUE(sim().waitForLog("client open", 2000)) << sim().log();
    ASSERT_NE(controller.port, nullptr);

    // Nobody else gets the line while the controller holds it.
    Rs232cPort other;
    // The port's Open gives 0 for failure, whereas the controller's Open gives 0 for success.
    EXPECT_EQ(other.Open("COM1", 128, 128), 0);
    other.Close();

    controller.Close();
    EXPECT_TRUE(sim().waitForLog("client closed", 2000)) << sim().log();
    // Reopening succeeds only if Close gave the line back; TearDown closes this second opening.
    EXPECT_EQ(controller.Open(), 0);
}

TEST_F(SimLinkTest, QueryPositionsReadsBothAxes)
{
    start({"--pos-a", "1500", "--pos-b", "-250"});

    ASSERT_EQ(controller.QueryPositions(), 0);

    EXPECT_EQ(controller.positionA, 1500);
    EXPECT_EQ(controller.positionB, -250);
    // The full length of a positions reply; one of 20 characters would count as short and be asked
    // for again.
    EXPECT_EQ(std::string(controller.reply).size(), 21u);
    EXPECT_GE(sim().countCommand("Q:1"), 1u);
}

TEST_F(SimLinkTest, MoveAbsolutePollsTheStatusUntilTheAxisSettles)
{
    // 1500 units at 3000 per second: the first polls still find the axis moving.
    start({"--speed", "3000"});

    ASSERT_EQ(controller.MoveAbsolute(1, 1500), 0);

    EXPECT_EQ(controller.busy, 0);
    EXPECT_EQ(controller.positionA, 1500);
    std::vector<std::string> commands = sim().commands();
    // The move itself and at least two status queries: one answered D while moving, one answered K
    // at rest. The travel takes 1500 / 3000 = 0.5 s, long enough for the first to fall within it.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands.front(), "AGO:A1500");
    for (std::size_t i = 1; i < commands.size(); ++i) EXPECT_EQ(commands[i], "Q:A0") << i;
    EXPECT_GE(sim().countLog(",D\\r\\n"), 1u) << sim().log();
    EXPECT_GE(sim().countLog(",K\\r\\n"), 1u) << sim().log();

    ASSERT_EQ(controller.QueryPositions(), 0);
    EXPECT_EQ(controller.positionA, 1500);
    EXPECT_EQ(controller.positionB, 0);
}

TEST_F(SimLinkTest, SensorsShowTheOriginAfterMoveToOrigin)
{
    start({"--pos-a", "400", "--pos-b", "300", "--speed", "4000"});
    // Taken away from both origins, at 400 and 300, so that the 1 read for axis A later is a
    // change made by the move.
    ASSERT_EQ(controller.QuerySensors(), 0);
    EXPECT_EQ(controller.originA, 0);
    EXPECT_EQ(controller.originB, 0);

    ASSERT_EQ(controller.MoveToOrigin(1), 0);
    ASSERT_EQ(controller.QuerySensors(), 0);

    EXPECT_EQ(controller.positionA, 0);
    EXPECT_EQ(controller.originA, 1);
    EXPECT_EQ(controller.bOriginA, 1);
    EXPECT_EQ(controller.limitCwA, 0);
    EXPECT_EQ(controller.limitCcwA, 0);
    EXPECT_EQ(controller.originB, 0) << "axis B stayed at 300";
    EXPECT_EQ(controller.bOriginB, 0);
    EXPECT_EQ(sim().countCommand("H:A"), 1u);
}

TEST_F(SimLinkTest, AMoveStoppedAtALimitEndsTheWait)
{
    start({"--limit-b", "-100:200", "--speed", "5000"});

    // The wait succeeds although the target is missed: from 0 towards -250 the axis halts at -100,
    // and status L ends the wait just as K does.
    ASSERT_EQ(controller.MoveRelativeMinus(2, 250), 0);
    EXPECT_EQ(sim().countCommand("MGO:B-250"), 1u);
    EXPECT_EQ(controller.positionB, -100);
    EXPECT_GE(sim().countLog(",L\\r\\n"), 1u) << sim().log();

    ASSERT_EQ(controller.QuerySensors(), 0);
    EXPECT_EQ(controller.limitCcwB, 1);
    EXPECT_EQ(controller.limitCwB, 0);
}

// The name becomes the test's suffix; the fault word goes into the simulator's script and is
// looked for in its log.
struct FaultCase {
    const char* name;
    const char* fault;
};

// Lets a failure message show the case by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// Each spoils the first reply to "Q:1"; the client sends the query again.
const FaultCase faultCases[] = {
    {"Short", "short"},
    {"Missing", "missing"},
    {"Nul", "nul"},
    {"Late", "late"},
    {"Garbage", "garbage"},
};

class SimFault : public SimLinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFault, ASpoiltReplyIsAskedForAgain)
{
    start({"--pos-a", "1500", "--pos-b", "-250", "--fault-script", std::string("Q:1=") + GetParam().fault});

    ASSERT_EQ(controller.QueryPositions(), 0);

    // One query for the spoilt reply and at least one more for the good one, while the fault
    // itself must appear exactly once.
    EXPECT_GE(sim().countCommand("Q:1"), 2u) << sim().log();
    EXPECT_EQ(sim().countLog(std::string("fault ") + GetParam().fault), 1u) << sim().log();
    EXPECT_EQ(controller.positionA, 1500);
    EXPECT_EQ(controller.positionB, -250);
    // Nothing of the spoilt exchange is left to disturb the next one.
    ASSERT_EQ(controller.QuerySensors(), 0);
    // A sensors reply has a comma at index 4; leftover bytes in front of it would shift that
    // comma.
    EXPECT_EQ(std::string(controller.reply).substr(4, 1), ",");
}

INSTANTIATE_TEST_SUITE_P(Faults, SimFault, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLinkTest, ATooLongReplyIsCutAndItsTailDiscarded)
{
    start({"--pos-a", "1500", "--fault-script", "Q:1=long"});

    ASSERT_EQ(controller.QueryPositions(), 0);
    EXPECT_EQ(controller.positionA, 1500);
    EXPECT_EQ(sim().countLog("fault long"), 1u) << sim().log();

    // A query of another kind follows, because characters left from the long positions reply would
    // show up at the head of this one.
    ASSERT_EQ(controller.QuerySensors(), 0);
    EXPECT_EQ(std::string(controller.reply).substr(4, 1), ",") << "the tail did not start the next reply";
}

}  // namespace
}  // namespace commtest
