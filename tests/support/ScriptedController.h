// A stage controller behind the scripted comm backend, for the tests and the
// fuzzers: it installs the backend for its lifetime, records every line written
// and answers each query the moment it is written, on the backend's virtual
// clock, so a poll or a move runs in microseconds.
//
// A line is answered by the first of: the script, when set and it takes the
// line; the replies queued for that line; the standing answer to its query.
#pragma once

#include "comm/scripted/ScriptedBackend.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ScriptedController {
public:
    ScriptedController();
    ScriptedController(const ScriptedController&) = delete;
    ScriptedController& operator=(const ScriptedController&) = delete;

    // A 21-byte "Q:1" reply: each text right-aligned in its 10-byte field, then CR.
    static std::string positionsReply(const std::string& a, const std::string& b);
    // A 12-byte status reply: the number in bytes 0 to 8, the letters in 9 to 11.
    static std::string statusReply(const std::string& number, const std::string& letters);

    // Lines written so far, in order: with CR LF, then as commands without it.
    std::vector<std::string> commands() const;
    std::size_t count(const std::string& command) const;
    void clearCommands();
    // No standing answers: only the script and the queued replies answer.
    void answerOnlyAsScripted();

    comm::ScriptedBackend backend;
    comm::ScopedCommBackend installed{&backend};
    std::vector<std::string> lines;

    // Decides the answer to a line (with CR LF) itself, silence included, when it
    // returns true.
    std::function<bool(const std::string& line)> script;

    // Replies queued per line (with CR LF); each write of the line takes the first.
    std::map<std::string, std::deque<std::string>> replies;
    bool repeatLast = false;  // the last queued reply of a line answers every later write

    // The standing answers.
    bool answerPositions = true;
    bool answerStatus = true;
    bool answerSensors = true;
    std::string positions = positionsReply("0", "0");
    std::string statusNumber = "0";  // both axes
    int busyStatusReplies = 0;       // status replies with 'D' before the axis reports 'K'
    std::string sensors = "00000000000";

private:
    void answer(const std::string& line);
};
