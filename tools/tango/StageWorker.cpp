#include "StageWorker.h"

#include "controller/Protocol.h"
#include "comm/PortNames.h"
#include "comm/Win32Api.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The dialog's tick: Q:1, a pause, I:; with the dialog's exchange only, as the
// prompt one owes the controller its quiet already.
constexpr unsigned pauseBetweenQueriesMs = 100;

void pauseBetweenQueries(const StageController& controller)
{
    if (controller.exchange == StageController::Exchange::fixed) comm::Sleep(pauseBetweenQueriesMs);
}

constexpr int axisIndex(int axis) { return axis - 1; }

}  // namespace

StageWorker::~StageWorker() { Stop(); }

void StageWorker::Start(const Settings& given)
{
    std::lock_guard lock(mutex);
    if (started) return;
    started = true;
    settings = given;
    snapshot.cause = "opening the line";
    controller.keepAsking = [this](int attempt) { return KeepAsking(attempt); };
    thread = std::thread([this] { Run(); });
}

void StageWorker::Reinit(const Settings& given)
{
    std::lock_guard lock(mutex);
    settings = given;
    reinitPending = true;
    wake.notify_all();
}

void StageWorker::Stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        wake.notify_all();
    }
    if (thread.joinable()) thread.join();
}

StageSnapshot StageWorker::Snapshot() const
{
    std::lock_guard lock(mutex);
    return snapshot;
}

StageWorker::Refusal StageWorker::RequestMove(int axis, Motion motion, float value)
{
    std::unique_lock lock(mutex);
    if (snapshot.movingAxis != 0 || pendingMove.axis != 0) return Refusal::busy;
    if (!snapshot.lineUp) return Refusal::noLine;
    if (!snapshot.statusAsked || !snapshot.axes[axisIndex(axis)].positionKnown) return Refusal::unknown;
    pendingMove = MoveRequest{axis, motion, value};
    // Seen as moving from here on, so that the next write is refused at once.
    snapshot.movingAxis = axis;
    snapshot.axes[axisIndex(axis)].stoppedAtLimit = false;
    wake.notify_all();
    return Refusal::none;
}

void StageWorker::Subscription::Reset()
{
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->listener = nullptr;
}

std::unique_ptr<StageWorker::Subscription> StageWorker::Listen(Listener listener)
{
    auto subscription = std::make_unique<Subscription>();
    subscription->slot_ = std::make_shared<Subscription::Slot>();
    subscription->slot_->listener = std::move(listener);
    std::lock_guard lock(mutex);
    slots.push_back(subscription->slot_);
    return subscription;
}

std::string StageWorker::PortName(const Settings& settings)
{
    return settings.port.empty() ? protocol::portName : settings.port;
}

void StageWorker::Run()
{
    OpenLine(false);
    Clock::time_point nextPoll = Clock::now();
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait_until(lock, nextPoll, [&] { return stopping || reinitPending || pendingMove.axis != 0; });
        if (stopping) break;
        if (reinitPending) {
            reinitPending = false;
            lock.unlock();
            OpenLine(true);
            lock.lock();
            nextPoll = Clock::now();
            continue;
        }
        if (pendingMove.axis != 0) {
            MoveRequest move = pendingMove;
            lock.unlock();
            RunMotion(move.axis, move.motion, move.value);
            lock.lock();
            pendingMove = MoveRequest{};
            // Ticks that fell due meanwhile are lost, as in the dialog; one follows.
            continue;
        }
        if (Clock::now() < nextPoll) continue;
        auto period = std::chrono::milliseconds(settings.pollPeriodMs);
        lock.unlock();
        Poll();
        lock.lock();
        Clock::time_point now = Clock::now();
        nextPoll = nextPoll + period > now ? nextPoll + period : now;
    }
    lock.unlock();
    controller.Close();
}

void StageWorker::OpenLine(bool reopen)
{
    std::string port;
    {
        std::lock_guard lock(mutex);
        port = PortName(settings);
        controller.exchange = settings.fixedWait ? StageController::Exchange::fixed : StageController::Exchange::prompt;
    }
    int result = StageController::done;
    if (reopen && controller.LineLost() && controller.portName == port) {
        result = controller.Reopen();
    } else {
        controller.Close();
        controller.portName = port;
        result = controller.Open();
    }
    std::string cause;
    if (result != StageController::done) {
        cause = StageController::OpenFailureMessage(controller.OpenFailureCause(result));
    }
    {
        std::lock_guard lock(mutex);
        snapshot.lineUp = result == StageController::done;
        snapshot.cause = cause;
    }
    ForgetReplies();
    Publish();
}

void StageWorker::ForgetReplies()
{
    // A line opened anew is told silent by its own queries, as the first was.
    silent = false;
    std::lock_guard lock(mutex);
    for (StageSnapshot::Axis& axis : snapshot.axes) axis.positionKnown = false;
    snapshot.statusAsked = false;
    snapshot.sensorsKnown = false;
}

void StageWorker::Poll()
{
    if (!controller.LineOpen()) {
        // The dialog's quiet reopen of a line that hung up or never opened.
        int result = controller.RetryOpen();
        if (result != StageController::done) {
            if (!controller.LineLost()) {
                std::lock_guard lock(mutex);
                snapshot.lineUp = false;
                snapshot.cause = StageController::OpenFailureMessage(controller.OpenFailureCause(result));
            }
            Publish();
            return;
        }
        ForgetReplies();
    }
    bool asked = false;
    {
        std::lock_guard lock(mutex);
        asked = snapshot.statusAsked;
    }
    if (!asked && !AskAxes()) return;
    bool positions = controller.QueryPositions() == StageController::done;
    {
        std::lock_guard lock(mutex);
        for (StageSnapshot::Axis& axis : snapshot.axes) axis.positionKnown = positions;
    }
    Publish();
    if (controller.LineLost() || controller.LastOutcome() == StageController::Outcome::stopped) return;
    pauseBetweenQueries(controller);
    bool sensors = controller.QuerySensors() == StageController::done;
    {
        std::lock_guard lock(mutex);
        snapshot.sensorsKnown = sensors;
        if (sensors && positions) ++snapshot.polls;
    }
    Publish();
}

bool StageWorker::AskAxes()
{
    std::vector<int> moving;
    for (const protocol::Axis& row : protocol::axes) {
        int busy = controller.QueryAxisStatus(row.number);
        if (!controller.LastQueryAnswered()) {
            Publish();
            return false;
        }
        std::lock_guard lock(mutex);
        StageSnapshot::Axis& seen = snapshot.axes[axisIndex(row.number)];
        seen.positionKnown = true;
        seen.stoppedAtLimit = busy == 0 && controller.LastMoveAtLimit();
        if (busy != 0) moving.push_back(row.number);
    }
    {
        std::lock_guard lock(mutex);
        snapshot.statusAsked = true;
        // In the same step, so that no move is accepted in between.
        if (!moving.empty()) snapshot.movingAxis = moving.front();
    }
    Publish();
    // A move that runs now, begun before this server or its line, is waited
    // for as one of the server's own.
    for (int axis : moving) {
        {
            std::lock_guard lock(mutex);
            snapshot.movingAxis = axis;
        }
        controller.WaitForStop(axis);
        EndMotion(axis);
        if (controller.LastOutcome() != StageController::Outcome::answered) return false;
    }
    return true;
}

void StageWorker::RunMotion(int axis, Motion motion, float value)
{
    Publish();
    switch (motion) {
    case Motion::origin: controller.MoveToOrigin(axis); break;
    case Motion::absolute: controller.MoveAbsolute(axis, value); break;
    case Motion::relativePlus: controller.MoveRelativePlus(axis, value); break;
    case Motion::relativeMinus: controller.MoveRelativeMinus(axis, value); break;
    }
    EndMotion(axis);
}

void StageWorker::EndMotion(int axis)
{
    bool answered = controller.LastOutcome() == StageController::Outcome::answered;
    bool atLimit = answered && controller.LastMoveAtLimit();
    // The state a motion ends in goes out with the sensors of that moment: a
    // client that sees ALARM reads the limit that caused it.
    bool sensors = false;
    if (answered) {
        pauseBetweenQueries(controller);
        sensors = controller.QuerySensors() == StageController::done;
    }
    {
        std::lock_guard lock(mutex);
        snapshot.movingAxis = 0;
        StageSnapshot::Axis& seen = snapshot.axes[axisIndex(axis)];
        seen.stoppedAtLimit = atLimit;
        seen.positionKnown = answered;
        snapshot.sensorsKnown = sensors;
    }
    Publish();
}

bool StageWorker::KeepAsking(int attempt)
{
    bool moving = false;
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        moving = snapshot.movingAxis != 0;
    }
    std::uint64_t now = comm::GetTickCount64();
    if (attempt == 0) {
        queryStartMs = now;
        // Each status query of a motion wait has parsed its reply by now.
        if (moving) Publish();
    } else if (!silent && now - queryStartMs >= protocol::stillAskingAfterMs) {
        silent = true;
        {
            std::lock_guard lock(mutex);
            snapshot.lineUp = false;
            snapshot.cause = "no answer from the controller yet; still asking";
        }
        Publish();
    }
    return true;
}

void StageWorker::Publish()
{
    StageSnapshot seen;
    {
        std::lock_guard lock(mutex);
        StageController& c = controller;
        snapshot.axes[0].position = c.positionA;
        snapshot.axes[1].position = c.positionB;
        const std::int32_t flags[2][4] = {{c.limitCwA, c.limitCcwA, c.bOriginA, c.originA},
                                          {c.limitCwB, c.limitCcwB, c.bOriginB, c.originB}};
        for (int i = 0; i < 2; ++i) {
            snapshot.axes[i].limitCw = flags[i][0] != 0;
            snapshot.axes[i].limitCcw = flags[i][1] != 0;
            snapshot.axes[i].bOrigin = flags[i][2] != 0;
            snapshot.axes[i].origin = flags[i][3] != 0;
        }
        // A query under way has not been answered yet, whatever the last one said.
        if (c.LastQueryAnswered()) silent = false;
        switch (c.LastOutcome()) {
        case StageController::Outcome::answered:
            if (c.LineOpen() && !silent) {
                snapshot.lineUp = true;
                snapshot.cause.clear();
            }
            break;
        case StageController::Outcome::silent:
            snapshot.lineUp = false;
            snapshot.cause = "the controller did not answer";
            break;
        case StageController::Outcome::lineLost:
            snapshot.lineUp = false;
            snapshot.cause = "the device went away: " + comm::resolvedPort(c.portName);
            break;
        case StageController::Outcome::notOpened:
        case StageController::Outcome::stopped:
        case StageController::Outcome::refused:
            break;
        }
        seen = snapshot;
    }
    Notify(seen);
}

void StageWorker::Notify(const StageSnapshot& seen)
{
    std::vector<std::shared_ptr<Subscription::Slot>> live;
    {
        std::lock_guard lock(mutex);
        std::erase_if(slots, [](const std::shared_ptr<Subscription::Slot>& slot) { return slot.use_count() == 1; });
        live = slots;
    }
    for (const auto& slot : live) {
        std::lock_guard lock(slot->mutex);
        if (slot->listener) slot->listener(seen);
    }
}
