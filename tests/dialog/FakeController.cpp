#include "FakeController.h"

#include "PirvSample.h"

#include <algorithm>
#include <cstdio>

FakeController::FakeController()
{
    stageController.Close();
    stageController = StageController();
    backend.onWrite = [this](const std::string& bytes) { answer(bytes); };
}

FakeController::~FakeController()
{
    stageController.Close();
    stageController = StageController();
}

std::string FakeController::positionsReply(const std::string& a, const std::string& b)
{
    char reply[32];
    std::snprintf(reply, sizeof reply, "%10.10s%10.10sK", a.c_str(), b.c_str());
    return reply;
}

void FakeController::answer(const std::string& line)
{
    if (line == "Q:1\r\n") {
        if (answerPositions) backend.arrive(positions);
    } else if (line == "I:\r\n") {
        if (answerSensors) backend.arrive(sensors);
    } else if (line == "Q:A0\r\n" || line == "Q:B0\r\n") {
        bool busy = busyStatusReplies > 0;
        if (busy) --busyStatusReplies;
        backend.arrive(busy ? "        0  D" : "        0  K");
    }
}

std::vector<std::string> FakeController::commands() const
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = backend.written.find("\r\n", from)) != std::string::npos; from = end + 2) {
        lines.push_back(backend.written.substr(from, end - from));
    }
    return lines;
}

std::size_t FakeController::count(const std::string& command) const
{
    std::vector<std::string> lines = commands();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), command));
}
