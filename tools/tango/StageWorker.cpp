#include "StageWorker.h"

#include "controller/Protocol.h"
#include "comm/PortNames.h"
#include "comm/Win32Api.h"

#include <charconv>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int axisIndex(int axis) { return axis - 1; }

// How the controller's ending shows in what the worker saw. up: the line is
// up again when it is open and no query is still unanswered; down: it is not,
// for cause; kept: as it was (a stop is the worker's own, a refusal changes
// nothing). answered: the ending is an answer, which tells the axis's state;
// stopped: the worker's keepAsking ended the call.
enum class Line { up, down, kept };

struct EndingView {
    StageController::Ending ending;
    Line line;
    const char* cause;  // for down; the device's path follows a cause that ends in ": "
    bool answered;
    bool stopped;
};

constexpr EndingView endingViews[] = {
    {StageController::Ending::done, Line::up, "", true, false},
    {StageController::Ending::atLimit, Line::up, "", true, false},
    {StageController::Ending::stillMoving, Line::down, "the controller did not answer", false, false},
    {StageController::Ending::stoppedMoving, Line::kept, "", false, true},
    {StageController::Ending::silent, Line::down, "the controller did not answer", false, false},
    {StageController::Ending::garbled, Line::down, "the controller did not answer", false, false},
    {StageController::Ending::stoppedGarbled, Line::kept, "", false, true},
    {StageController::Ending::stopped, Line::kept, "", false, true},
    {StageController::Ending::lineLost, Line::down, "the device went away: ", false, false},
    {StageController::Ending::notOpened, Line::kept, "", false, false},
    {StageController::Ending::refused, Line::kept, "", false, false},
};

const EndingView& viewOf(StageController::Ending ending)
{
    for (const EndingView& view : endingViews) {
        if (view.ending == ending) return view;
    }
    return endingViews[0];
}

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

std::string StageWorker::SecondsText(unsigned milliseconds)
{
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, milliseconds / 1000.0);
    return std::string(text, written.ptr);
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
    bool positions = false;
    controller.Poll([this, &positions](StageController::Polled polled, int result) {
        {
            std::lock_guard lock(mutex);
            if (polled == StageController::Polled::positions) {
                positions = result == StageController::done;
                for (StageSnapshot::Axis& axis : snapshot.axes) axis.positionKnown = positions;
            } else {
                snapshot.sensorsKnown = result == StageController::done;
                if (snapshot.sensorsKnown && positions) ++snapshot.polls;
            }
        }
        Publish();
        // The worker stopping ends the tick before the pause, as a lost line does.
        return !viewOf(controller.LastEnding()).stopped;
    });
}

bool StageWorker::AskAxes()
{
    std::vector<int> moving;
    for (const protocol::Axis& row : protocol::axes) {
        int busy = controller.QueryAxisStatus(row.number);
        if (!viewOf(controller.LastEnding()).answered) {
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
        if (!viewOf(controller.LastEnding()).answered) return false;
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
    bool answered = viewOf(controller.LastEnding()).answered;
    bool atLimit = controller.LastEnding() == StageController::Ending::atLimit;
    // The state a motion ends in goes out with the sensors of that moment: a
    // client that sees ALARM reads the limit that caused it.
    bool sensors = false;
    if (answered) {
        controller.PauseBetweenQueries();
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
    unsigned timeoutMs = 0;
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        moving = snapshot.movingAxis != 0;
        // Init opens the line again now, not once the query under way gives up.
        if (reinitPending && !moving) return false;
        timeoutMs = settings.timeoutMs;
    }
    std::uint64_t now = comm::GetTickCount64();
    if (attempt == 0) {
        queryStartMs = now;
        // Each status query of a motion wait has parsed its reply by now.
        if (moving) Publish();
    } else if (timeoutMs != 0 && now - queryStartMs >= timeoutMs) {
        {
            std::lock_guard lock(mutex);
            snapshot.lineUp = false;
            snapshot.cause = "no answer from the controller within the Timeout of " + SecondsText(timeoutMs) +
                             " s; asking again at the next poll";
            // A move may have begun or ended unseen: both axes are asked first.
            snapshot.statusAsked = false;
        }
        silent = true;
        Publish();
        return false;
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
        for (const protocol::Axis& row : protocol::axes) {
            StageController::AxisSensors sensors = c.SensorsOf(row.number);
            StageSnapshot::Axis& seen = snapshot.axes[axisIndex(row.number)];
            seen.limitCw = sensors.limitCw;
            seen.limitCcw = sensors.limitCcw;
            seen.bOrigin = sensors.bOrigin;
            seen.origin = sensors.origin;
        }
        // A query under way has not been answered yet, whatever the last one said.
        if (c.LastQueryAnswered()) silent = false;
        const EndingView& view = viewOf(c.LastEnding());
        if (view.line == Line::up && c.LineOpen() && !silent) {
            snapshot.lineUp = true;
            snapshot.cause.clear();
        } else if (view.line == Line::down) {
            snapshot.lineUp = false;
            snapshot.cause = view.cause;
            if (snapshot.cause.ends_with(": ")) snapshot.cause += comm::resolvedPort(c.portName);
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
