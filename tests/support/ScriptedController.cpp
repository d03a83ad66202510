/*
 * Turns each write on the scripted backend into a recorded line and, within the same call, the
 * arrival of its reply. The constructor hooks onWrite to answer(), which picks the reply; tests
 * steer it through the public fields and read the record back through commands() and count().
 */
#include "ScriptedController.h"

#include <algorithm>
#include <cstdio>

ScriptedController::ScriptedController()
{
    backend.onWrite = [this](const std::string& bytes) {
        lines.push_back(bytes);
        answer(bytes);
    };
}

std::string ScriptedController::positionsReply(const std::string& a, const std::string& b)
{
    char reply[32];
    // The precision cuts longer texts to 10 characters, so the reply is 21 bytes whatever is
    // passed.
    std::snprintf(reply, sizeof reply, "%10.10s%10.10s\r", a.c_str(), b.c_str());
    return reply;
}

std::string ScriptedController::statusReply(const std::string& number, const std::string& letters)
{
    std::string text = number;
    text.resize(9, ' ');
    std::string tail = letters;
    tail.resize(3, ' ');
    return text + tail;
}

void ScriptedController::answer(const std::string& line)
{
    if (script && script(line)) return;
    auto queued = replies.find(line);
    if (queued != replies.end() && !queued->second.empty()) {
        backend.arrive(queued->second.front());
        // With repeatLast the final reply stays queued; otherwise the emptied queue lets later
        // writes fall through to the standing answers.
        if (queued->second.size() > 1 || !repeatLast) queued->second.pop_front();
        return;
    }
    if (line == "Q:1\r\n") {
        if (answerPositions) backend.arrive(positions);
    } else if (line == "I:\r\n") {
        if (answerSensors) backend.arrive(sensors);
    } else if ((line == "Q:A0\r\n" || line == "Q:B0\r\n") && answerStatus) {
        // With busyStatusReplies at 2, the queries get D, D, then K; both axes draw on the one
        // count.
        bool busy = busyStatusReplies > 0;
        if (busy) --busyStatusReplies;
        backend.arrive(statusReply(statusNumber, busy ? "D" : "K"));
    }
}

std::vector<std::string> ScriptedController::commands() const
{
    std::vector<std::string> commands;
    for (const std::string& line : lines) {
        commands.push_back(line.ends_with("\r\n") ? line.substr(0, line.size() - 2) : line);
    }
    return commands;
}

std::size_t ScriptedController::count(const std::string& command) const
{
    std::vector<std::string> all = commands();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), command));
}

void ScriptedController::clearCommands()
{
    lines.clear();
    backend.written.clear();
}

void ScriptedController::answerOnlyAsScripted() { answerPositions = answerStatus = answerSensors = false; }
