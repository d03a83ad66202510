#include "StageLink.h"

#include "win32/CommBackend.h"
#include "win32/Deadline.h"
#include "win32/PortNames.h"
#include "win32/Win32Api.h"

#include "controller/Protocol.h"

StageLink::StageLink(std::optional<std::string> port) : port_(std::move(port))
{
    controller_.portName = port_.value_or(protocol::portName);
    portPath_ = win32::resolvedPort(controller_.portName);
}

StageLink::~StageLink() { Close(); }

int StageLink::OpenAsChosen(bool reopen, Opened* failure)
{
    int result = reopen ? controller_.Reopen() : controller_.Open();
    if (result != StageController::done && failure) {
        win32::OpenFailure cause = controller_.port ? controller_.port->openFailure : win32::OpenFailure{};
        std::string words = controller_.OpenFailureCause(result);
        // A local device that refused the settings names no path: the link's own.
        bool named = !cause.path.empty();
        failure->path = named ? cause.path : portPath_;
        failure->reason = named ? cause.reason : words.empty() ? "it did not open" : words;
        failure->message = StageController::OpenFailureMessage(named ? words : failure->path + ": " + failure->reason);
    }
    return result;
}

StageLink::Opened StageLink::Open()
{
    Opened opened;
    opened.done = OpenAsChosen(false, &opened) == StageController::done;
    // A port object stays attached after a failed open; nothing may use it.
    if (!opened.done) controller_.Close();
    return opened;
}

void StageLink::Close()
{
    controller_.Close();
}

StageLink::Ended StageLink::Run(Operation operation, int axis, float value, bool wait, std::uint64_t limitMs,
                                const Interrupted& interrupted)
{
    Ended ended;
    StageController& c = controller_;
    // As the dialog does: one quiet attempt to find the device again.
    if (c.LineLost() && OpenAsChosen(true, nullptr) != StageController::done) {
        ended.outcome = StageController::Outcome::lineLost;
        return ended;
    }
    win32::Deadline deadline([] { return win32::GetTickCount64(); }, limitMs);
    int queries = 0;
    c.keepAsking = [&](int attempt) {
        if (attempt == 0) ++queries;
        if (ended.interrupted) return false;
        if (interrupted && interrupted()) {
            ended.interrupted = true;
            return false;
        }
        return !deadline.expired();
    };
    using M = StageController::Motion;
    int result = StageController::gaveUp;
    bool motion = false;
    switch (operation) {
    case Operation::Positions: result = c.QueryPositions(); break;
    case Operation::Sensors:
        result = c.QuerySensors();
        ended.flagsRead = result == StageController::done;
        break;
    case Operation::Status:
        c.QueryAxisStatus(axis);
        // Its result cannot tell busy from gave up.
        result = c.LastQueryAnswered() ? StageController::done : StageController::gaveUp;
        break;
    case Operation::Origin:
    case Operation::Absolute:
    case Operation::RelativePlus:
    case Operation::RelativeMinus: {
        motion = true;
        M kind = operation == Operation::Origin     ? M::Origin
                 : operation == Operation::Absolute ? M::Absolute
                 : operation == Operation::RelativePlus ? M::RelativePlus
                                                        : M::RelativeMinus;
        result = c.StartMotion(axis, kind, value);
        if (result == StageController::done && wait) result = c.WaitForStop(axis);
        else motion = false;
        break;
    }
    case Operation::Stop:
        motion = true;
        result = c.WaitForStop(axis);
        break;
    }
    ended.outcome = c.LastOutcome();
    ended.done = result == StageController::done;
    // A motion sent without its wait asked nothing; the flag is an older query's.
    ended.lastAnswered = queries > 0 && c.LastQueryAnswered();
    ended.garbled = queries > 0 && c.LastRepliesGarbled();
    // Every query of a motion wait after the first follows a status reply that
    // said the axis was still moving.
    ended.seenMoving = motion && queries > 1;
    ended.atLimit = motion && ended.done && c.LastMoveAtLimit();
    if (ended.atLimit) {
        // Which limit: one sensor query, as the dialog's indicators would show it.
        ended.flagsRead = c.QuerySensors() == StageController::done;
    }
    c.keepAsking = nullptr;
    ended.positionA = c.positionA;
    ended.positionB = c.positionB;
    ended.busy = c.busy;
    const std::int32_t StageController::*flags[] = {
        &StageController::limitCwA, &StageController::limitCcwA, &StageController::bOriginA,
        &StageController::originA,  &StageController::limitCwB,  &StageController::limitCcwB,
        &StageController::bOriginB, &StageController::originB,
    };
    for (int i = 0; i < 8; ++i) ended.flags[i] = c.*flags[i];
    return ended;
}
