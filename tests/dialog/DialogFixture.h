// The main dialog created on the fake controller, its timer stopped so that
// ticks come from the test alone, and nothing written yet.
#pragma once

#include "FakeController.h"
#include "PirvSampleDlg.h"

#include <gtest/gtest.h>

class DialogFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dialog.Create());
        dialog.KillTimer(1);
        controller.clearCommands();
    }

    FakeController controller;
    PirvSampleDlg dialog{controller.stage};
};
