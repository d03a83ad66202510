// A controller behind the scripted comm backend: it answers each query the
// moment it is written, on the backend's virtual clock, so a poll or a move
// runs in microseconds.
#pragma once

#include "win32/ScriptedBackend.h"

#include <string>
#include <vector>

class FakeController {
public:
    FakeController();   // installs the backend and resets the global controller
    ~FakeController();  // closes the global controller; the old backend comes back after
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    // Command lines written so far, without CR LF, in order.
    std::vector<std::string> commands() const;
    std::size_t count(const std::string& command) const;
    void clearCommands() { backend.written.clear(); }

    // The 21-byte "Q:1" reply for two position texts.
    static std::string positionsReply(const std::string& a, const std::string& b);

    win32::ScriptedBackend backend;
    win32::ScopedCommBackend installed{&backend};
    std::string positions = positionsReply("0", "0");
    std::string sensors = "00000000000";
    bool answerPositions = true;
    bool answerSensors = true;
    int busyStatusReplies = 0;  // status replies with 'D' before the axis reports 'K'

private:
    void answer(const std::string& line);
};
