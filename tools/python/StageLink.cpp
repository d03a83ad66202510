#include "StageLink.h"

#include "comm/CommBackend.h"
#include "comm/Deadline.h"
#include "comm/PortNames.h"
#include "comm/Win32Api.h"

#include "controller/Protocol.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// How often a call waiting for its turn asks whether the interpreter has a signal.
constexpr auto turnPoll = std::chrono::milliseconds(20);
// How often a motion's wait looks whether a call waiting for the turn has taken it.
constexpr auto handOverPoll = std::chrono::milliseconds(1);

}  // namespace

// Bounds one call by its timeout, ends it on a signal or a close, says once when
// a query goes unanswered, and in a motion's wait ends each turn after its one
// status query; on the comm layer's clock, as pirvctl's.
class StageLink::Patience {
public:
    Patience(std::uint64_t limitMs, const Interrupted& interrupted, const StillAsking& stillAsking,
             const std::atomic<bool>& closing, const char* command)
        : deadline_(clock, limitMs), interrupted_(interrupted), stillAsking_(stillAsking), closing_(closing),
          command_(command)
    {
    }

    bool KeepAsking(int attempt)
    {
        std::uint64_t now = clock();
        if (attempt == 0) {
            if (oneQueryATurn_ && queriesThisTurn_ > 0) {
                turnEnded_ = true;
                return false;
            }
            ++queriesThisTurn_;
            ++queries_;
            queryStartMs_ = now;
        }
        if (closing_ || closed_) {
            closed_ = true;
            return false;
        }
        if (interruptedSeen_ || (interrupted_ && interrupted_())) {
            interruptedSeen_ = true;
            return false;
        }
        if (deadline_.expired()) return false;
        if (!told_ && stillAsking_ && now - queryStartMs_ >= protocol::stillAskingAfterMs) {
            told_ = true;
            stillAsking_(std::string(command_, std::strcspn(command_, "\r\n")));
        }
        return true;
    }

    // A new turn of a motion's wait: one status query, then the turn ends.
    void StartTurn()
    {
        oneQueryATurn_ = true;
        turnEnded_ = false;
        queriesThisTurn_ = 0;
    }
    // The wait is over: later queries of the call run as one turn.
    void EndTurns() { oneQueryATurn_ = false; }
    bool TurnEnded() const { return turnEnded_; }
    // Queries begun: in a motion's wait, every one after the first follows a busy reply.
    int Queries() const { return queries_; }
    bool Signalled() const { return interruptedSeen_; }
    bool Closed() const { return closed_; }
    void MarkInterrupted() { interruptedSeen_ = true; }
    void MarkClosed() { closed_ = true; }

private:
    static std::uint64_t clock() { return comm::GetTickCount64(); }

    comm::Deadline deadline_;
    const Interrupted& interrupted_;
    const StillAsking& stillAsking_;
    const std::atomic<bool>& closing_;
    const char* command_;
    std::uint64_t queryStartMs_ = 0;
    int queries_ = 0;
    int queriesThisTurn_ = 0;
    bool oneQueryATurn_ = false;
    bool turnEnded_ = false;
    bool told_ = false;
    bool interruptedSeen_ = false;
    bool closed_ = false;
};

StageLink::StageLink(std::optional<std::string> port, bool fixedWait) : owner_(getpid())
{
    controller_.exchange = fixedWait ? StageController::Exchange::fixed : StageController::Exchange::prompt;
    controller_.portName = port.value_or(protocol::portName);
    portPath_ = comm::resolvedPort(controller_.portName);
    // A COM port name is the comm layer's to resolve, as pirvctl's; a message about its device says how.
    mapping_ = comm::portMapping(controller_.portName);
}

StageLink::~StageLink() { Close(); }

bool StageLink::Inherited() const { return getpid() != owner_; }

int StageLink::OpenAsChosen(bool reopen, Opened* failure)
{
    int result = reopen ? controller_.Reopen() : controller_.Open();
    if (result != StageController::done && failure) {
        comm::OpenFailure cause = controller_.port ? controller_.port->openFailure : comm::OpenFailure{};
        std::string words = controller_.OpenFailureCause(result);
        // A local device that refused the settings names no path: the link's own.
        bool named = !cause.path.empty();
        failure->path = named ? cause.path : portPath_;
        failure->reason = named ? cause.reason : words.empty() ? "it did not open" : words;
        std::string said = named ? words : failure->path + ": " + failure->reason;
        if (!mapping_.empty()) said += "; " + mapping_;
        failure->message = StageController::OpenFailureMessage(said);
    }
    return result;
}

StageLink::Opened StageLink::Open()
{
    Opened opened;
    std::lock_guard<std::timed_mutex> turn(turn_);
    opened.done = OpenAsChosen(false, &opened) == StageController::done;
    // A port object stays attached after a failed open; nothing may use it.
    if (!opened.done) controller_.Close();
    owner_ = getpid();
    return opened;
}

void StageLink::Close()
{
    // A fork's child leaves the line to its parent: the comm layer's close would
    // set the shared line back and remove the parent's lock, and another thread
    // of the parent may have held the turn when the child was made.
    if (Inherited()) {
        (void)controller_.port.release();
        return;
    }
    closing_ = true;
    std::lock_guard<std::timed_mutex> turn(turn_);
    controller_.Close();
}

bool StageLink::TakeTurn(std::unique_lock<std::timed_mutex>& turn, const Interrupted& interrupted)
{
    ++waiting_;
    while (!turn.try_lock_for(turnPoll)) {
        if (interrupted && interrupted()) {
            --waiting_;
            return false;
        }
    }
    --waiting_;
    ++turnsTaken_;
    return true;
}

void StageLink::WaitInTurns(std::unique_lock<std::timed_mutex>& turn, int axis, Patience& patience,
                            const Interrupted& interrupted)
{
    StageController& c = controller_;
    patience.StartTurn();
    c.WaitForStop(axis);
    // Each turn ended by its one status query saying the axis is still moving.
    while (patience.TurnEnded()) {
        // Other calls on the link get their turn between two status queries;
        // each brings its own keepAsking.
        c.keepAsking = nullptr;
        unsigned seen = turnsTaken_;
        turn.unlock();
        // The lock is not fair: without this the wait could take it straight back.
        while (waiting_ > 0 && turnsTaken_ == seen) std::this_thread::sleep_for(handOverPoll);
        if (!TakeTurn(turn, interrupted)) {
            patience.MarkInterrupted();
            return;
        }
        if (closing_) {
            patience.MarkClosed();
            return;
        }
        c.keepAsking = [&patience](int attempt) { return patience.KeepAsking(attempt); };
        patience.StartTurn();
        c.ResumeWait(axis);
    }
}

StageLink::CallEnd StageLink::Run(Operation operation, int axis, float value, bool wait, std::uint64_t limitMs,
                                  const Interrupted& interrupted, const StillAsking& stillAsking)
{
    CallEnd ended;
    ended.mayBeMoving = operation == Operation::Stop;
    if (Inherited()) {
        ended.closed = true;
        return ended;
    }
    std::unique_lock<std::timed_mutex> turn(turn_, std::defer_lock);
    if (!TakeTurn(turn, interrupted)) {
        ended.interrupted = true;
        return ended;
    }
    if (closing_) {
        ended.closed = true;
        return ended;
    }
    StageController& c = controller_;
    // As the dialog does: one quiet attempt to find the device again, also
    // when a serial server closed the session while the script did nothing.
    if (c.LineLostMeanwhile() && OpenAsChosen(true, nullptr) != StageController::done) {
        ended.ending = StageController::Ending::lineLost;
        return ended;
    }
    Patience patience(limitMs, interrupted, stillAsking, closing_, c.command);
    c.keepAsking = [&patience](int attempt) { return patience.KeepAsking(attempt); };
    using M = StageController::Motion;
    switch (operation) {
    case Operation::Positions: c.QueryPositions(); break;
    case Operation::Sensors: c.QuerySensors(); break;
    case Operation::Status:
        c.QueryAxisStatus(axis);
        ended.atLimit = c.LastEnding() == StageController::Ending::done && c.LastMoveAtLimit();
        break;
    case Operation::Origin:
    case Operation::Absolute:
    case Operation::RelativePlus:
    case Operation::RelativeMinus: {
        M kind = operation == Operation::Origin     ? M::Origin
                 : operation == Operation::Absolute ? M::Absolute
                 : operation == Operation::RelativePlus ? M::RelativePlus
                                                        : M::RelativeMinus;
        ended.mayBeMoving = c.StartMotion(axis, kind, value) == StageController::done;
        if (ended.mayBeMoving && wait) WaitInTurns(turn, axis, patience, interrupted);
        break;
    }
    case Operation::Stop: WaitInTurns(turn, axis, patience, interrupted); break;
    }
    ended.interrupted = patience.Signalled();
    ended.closed = patience.Closed();
    // Interrupted while waiting for the next turn: the controller is another
    // call's now, and nothing more is read.
    if (!turn.owns_lock()) return ended;
    ended.ending = c.LastEnding();
    // A motion sent without its wait asked nothing; the flag is an older query's.
    ended.lastAnswered = patience.Queries() > 0 && c.LastQueryAnswered();
    patience.EndTurns();
    bool sensorsRead = ended.ending == StageController::Ending::done && operation == Operation::Sensors;
    if (ended.ending == StageController::Ending::atLimit) {
        // Which limit: one sensor query, as the dialog's indicators would show it.
        sensorsRead = c.QuerySensors() == StageController::done;
    }
    c.keepAsking = nullptr;
    ended.sensorsRead = sensorsRead;
    ended.positionA = c.positionA;
    ended.positionB = c.positionB;
    ended.busy = c.busy != 0;
    ended.a = c.SensorsOf(1);
    ended.b = c.SensorsOf(2);
    return ended;
}
