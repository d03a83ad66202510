// The dialog on the real path: termios, a pseudo-terminal and the simulator
// behind it, in real time.
#include "DialogIds.h"
#include "ScopedEnv.h"
#include "SimProcess.h"
#include "PirvSample.h"
#include "PirvSampleDlg.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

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
    QTest::mouseClick(itemOf(dialog, ids::absA), Qt::LeftButton);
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
    QTest::mouseClick(itemOf(dialog, ids::relMinusB), Qt::LeftButton);
    EXPECT_TRUE(sim.waitForCommand("MGO:B-250", 1000));
    dialog.SetDlgItemText(ids::setValueA, "9000");
    QTest::mouseClick(itemOf(dialog, ids::relPlusA), Qt::LeftButton);
    EXPECT_TRUE(sim.waitForCommand("MGO:A9000", 1000));
    tick();
    EXPECT_EQ(textOf(dialog, ids::currentValueA), "5000");
    EXPECT_EQ(textOf(dialog, ids::currentValueB), "-250");
    EXPECT_EQ(marked(), (std::vector<int>{ids::limitCwA}));  // LIMIT CW of axis A
}

TEST_F(SimDialog, EndClosesTheLink)
{
    QTest::mouseClick(itemOf(dialog, framework::IDOK), Qt::LeftButton);
    EXPECT_EQ(stageController.port, nullptr);
}
