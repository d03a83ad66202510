// Fixtures for tests on the scripted backend: the backend is installed for the
// test's whole run and the one in use before is put back afterwards.
#pragma once

#include "controller/StageController.h"
#include "win32/ScriptedBackend.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace commtest {

class ScriptedTest : public ::testing::Test {
protected:
    win32::ScriptedBackend backend;
    win32::ScopedCommBackend installed{&backend};
};

// A controller on the scripted device: replies are queued per command line and
// arrive at once when that line is written; a line with no reply left gets none.
class ScriptedControllerTest : public ScriptedTest {
protected:
    void SetUp() override
    {
        ScriptedTest::SetUp();
        backend.onWrite = [this](const std::string& bytes) {
            lines.push_back(bytes);
            auto it = replies.find(bytes);
            if (it != replies.end() && !it->second.empty()) {
                backend.arrive(it->second.front());
                if (it->second.size() > 1 || !repeatLast) it->second.pop_front();
            }
        };
    }
    void TearDown() override
    {
        controller.Close();
        ScriptedTest::TearDown();
    }

    void openController() { ASSERT_EQ(controller.Open(), 0); }

    int sendsOf(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : lines) n += l == line ? 1 : 0;
        return n;
    }

    StageController controller;
    std::map<std::string, std::deque<std::string>> replies;
    // When set, the last reply of a line is given again for every later send.
    bool repeatLast = false;
    std::vector<std::string> lines;  // every write, in order
};

// A status reply: the number in positions 0 to 8, the letters in 9 to 11.
inline std::string statusReply(const std::string& number, const std::string& letters)
{
    std::string text = number;
    text.resize(9, ' ');
    std::string tail = letters;
    tail.resize(3, ' ');
    return text + tail;
}

}  // namespace commtest
