// Fixtures for tests on the scripted backend: the backend is installed for the
// test's whole run and the one in use before is put back afterwards.
#pragma once

#include "ScriptedController.h"
#include "controller/StageController.h"
#include "comm/scripted/ScriptedBackend.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace commtest {

using comm::ScriptedBackend;
using Result = ScriptedBackend::Result;

// The position query's and each axis's status query's lines on the wire.
inline const std::string positionsLine = "Q:1\r\n";
inline const std::string statusALine = "Q:A0\r\n";
inline const std::string statusBLine = "Q:B0\r\n";

class ScriptedTest : public ::testing::Test {
protected:
    comm::ScriptedBackend backend;
    comm::ScopedCommBackend installed{&backend};
};

// A controller on the scripted device that answers only what a test queues: a
// line with no reply left gets none.
class ScriptedControllerTest : public ::testing::Test {
protected:
    ScriptedControllerTest() { device.answerOnlyAsScripted(); }
    void TearDown() override { controller.Close(); }

    void openController() { ASSERT_EQ(controller.Open(), 0); }

    int sendsOf(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : lines) n += l == line ? 1 : 0;
        return n;
    }

    ScriptedController device;
    comm::ScriptedBackend& backend = device.backend;
    std::map<std::string, std::deque<std::string>>& replies = device.replies;
    bool& repeatLast = device.repeatLast;
    std::vector<std::string>& lines = device.lines;  // every write, in order
    StageController controller;
};

inline std::string statusReply(const std::string& number, const std::string& letters)
{
    return ScriptedController::statusReply(number, letters);
}

}  // namespace commtest
