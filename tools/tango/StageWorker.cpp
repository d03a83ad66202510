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
        answered.notify_all();
    }
    if (thread.joinable()) thread.join();
}

StageSnapshot StageWorker::Snapshot() const
{
    std::lock_guard lock(mutex);
    return snapshot;
}

StageWorker::MoveAnswer StageWorker::RequestMove(int axis, Motion motion, float value)
{
    using Stage = MoveRequest::Stage;
    std::unique_lock lock(mutex);
    MoveRequest& request = requests[axisIndex(axis)];
    const StageSnapshot::Axis& seen = snapshot.axes[axisIndex(axis)];
    if (seen.moving || request.stage != Stage::none) return {Refusal::busy, ""};
    if (reinitPending) return {Refusal::noLine, "the line is being opened again"};
    if (!snapshot.lineUp) return {Refusal::noLine, snapshot.cause};
    if (!snapshot.statusAsked || !seen.positionKnown) return {Refusal::unknown, ""};
    request = MoveRequest{Stage::waiting, motion, value, false, ""};
    wake.notify_all();
    answered.wait_for(lock, std::chrono::milliseconds(sendWaitMs), [&] {
        return stopping || request.stage == Stage::sent || request.stage == Stage::failed;
    });
    MoveAnswer answer;
    switch (request.stage) {
    case Stage::none:
    case Stage::waiting:
        // Withdrawn under the lock the worker takes it by: it never goes out.
        answer = {Refusal::notSent, stopping ? "the server is stopping; nothing was sent"
                                             : "the line was busy for " + std::to_string(sendWaitMs / 1000) +
                                                   " s (the controller is slow to answer); nothing was sent"};
        request = MoveRequest{};
        break;
    case Stage::taken:
        answer = {Refusal::unconfirmed, "the command was still being written after " +
                                            std::to_string(sendWaitMs / 1000) + " s; the axis may move"};
        request.abandoned = true;
        break;
    case Stage::sent: request = MoveRequest{}; break;
    case Stage::failed:
        answer = {Refusal::sendFailed, request.cause};
        request = MoveRequest{};
        break;
    }
    return answer;
}

int StageWorker::RequestWaiting() const
{
    for (const protocol::Axis& row : protocol::axes) {
        if (requests[axisIndex(row.number)].stage == MoveRequest::Stage::waiting) return row.number;
    }
    return 0;
}

void StageWorker::Subscription::Reset()
{
    if (!slot_) return;
    {
        std::lock_guard lock(slot_->mutex);
        slot_->ending = true;
        slot_->queued.clear();
        slot_->ready.notify_all();
    }
    if (slot_->thread.joinable()) slot_->thread.join();
    slot_.reset();
}

void StageWorker::Subscription::Slot::Run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        ready.wait(lock, [&] { return ending || !queued.empty(); });
        if (ending) return;
        StageSnapshot seen = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        listener(seen);
        lock.lock();
    }
}

std::unique_ptr<StageWorker::Subscription> StageWorker::Listen(Listener listener)
{
    auto subscription = std::make_unique<Subscription>();
    auto slot = std::make_shared<Subscription::Slot>();
    slot->listener = std::move(listener);
    // The thread's pointer stays good: Reset joins it before the slot can go.
    Subscription::Slot* own = slot.get();
    slot->thread = std::thread([own] { own->Run(); });
    subscription->slot_ = slot;
    std::lock_guard lock(mutex);
    slots.push_back(std::move(slot));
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
        bool moving = waits[0].waiting || waits[1].waiting;
        wake.wait_until(lock, nextPoll, [&] { return stopping || reinitPending || moving || RequestWaiting() != 0; });
        if (stopping) break;
        // A move to send goes before the next status query of one that runs.
        if (int axis = RequestWaiting(); axis != 0) {
            MoveRequest& request = requests[axisIndex(axis)];
            request.stage = MoveRequest::Stage::taken;
            Motion motion = request.motion;
            float value = request.value;
            lock.unlock();
            SendMotion(axis, motion, value);
            lock.lock();
            continue;
        }
        if (moving) {
            lock.unlock();
            WaitTurn();
            lock.lock();
            // Ticks that fall due meanwhile are lost, as in the dialog; one follows.
            continue;
        }
        if (reinitPending) {
            reinitPending = false;
            lock.unlock();
            OpenLine(true);
            lock.lock();
            nextPoll = Clock::now();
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
    bool busyAxes[2] = {false, false};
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
        busyAxes[axisIndex(row.number)] = busy != 0;
    }
    {
        std::lock_guard lock(mutex);
        snapshot.statusAsked = true;
        // In the same step, so that no move of a moving axis is accepted in
        // between. A move that runs now, begun before this server or its line,
        // is waited for as one of the server's own.
        for (int i = 0; i < 2; ++i) {
            if (!busyAxes[i]) continue;
            snapshot.axes[i].moving = true;
            waits[i] = AxisWait{true, false};
        }
    }
    Publish();
    return !busyAxes[0] && !busyAxes[1];
}

void StageWorker::SendMotion(int axis, Motion motion, float value)
{
    bool sent = controller.StartMotion(axis, motion, value) == StageController::done;
    std::string cause;
    if (!sent) {
        const EndingView& view = viewOf(controller.LastEnding());
        cause = *view.cause ? view.cause : controller.LastEnding() == StageController::Ending::refused
                                               ? "the controller's command cannot carry this value"
                                               : "the line is not open";
        if (cause.ends_with(": ")) cause += comm::resolvedPort(controller.portName);
        cause = "the command did not go out: " + cause;
    }
    {
        std::lock_guard lock(mutex);
        if (sent) {
            StageSnapshot::Axis& seen = snapshot.axes[axisIndex(axis)];
            seen.moving = true;
            seen.stoppedAtLimit = false;
            waits[axisIndex(axis)] = AxisWait{true, false};
        }
        MoveRequest& request = requests[axisIndex(axis)];
        if (request.abandoned) {
            request = MoveRequest{};
        } else {
            request.stage = sent ? MoveRequest::Stage::sent : MoveRequest::Stage::failed;
            request.cause = cause;
        }
        answered.notify_all();
    }
    Publish();
}

void StageWorker::WaitTurn()
{
    int index = waits[nextTurn].waiting ? nextTurn : 1 - nextTurn;
    nextTurn = 1 - index;
    int axis = index + 1;
    oneQueryATurn = true;
    turnQueries = 0;
    turnEnded = false;
    if (waits[index].begun) {
        controller.ResumeWait(axis);
    } else {
        waits[index].begun = true;
        controller.WaitForStop(axis);
    }
    oneQueryATurn = false;
    // The status reply's position goes out as it came, also the last one's:
    // the state the motion ends in follows with the sensors asked after it.
    Publish();
    if (turnEnded) return;
    waits[index] = AxisWait{};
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
        StageSnapshot::Axis& seen = snapshot.axes[axisIndex(axis)];
        seen.moving = false;
        seen.stoppedAtLimit = atLimit;
        seen.positionKnown = answered;
        snapshot.sensorsKnown = sensors;
    }
    Publish();
}

bool StageWorker::KeepAsking(int attempt)
{
    unsigned timeoutMs = 0;
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        // Init opens the line again now, not once the query under way gives up;
        // a move's wait runs to its end first.
        if (reinitPending && !waits[0].waiting && !waits[1].waiting) return false;
        timeoutMs = settings.timeoutMs;
    }
    if (attempt == 0 && oneQueryATurn) {
        // The wait's next status query is the next turn's, perhaps the other axis's.
        if (turnQueries > 0) {
            turnEnded = true;
            return false;
        }
        ++turnQueries;
    }
    std::uint64_t now = comm::GetTickCount64();
    if (attempt == 0) {
        queryStartMs = now;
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
        if (slot->ending) continue;
        if (slot->queued.size() >= Subscription::maxQueued) slot->queued.pop_front();
        slot->queued.push_back(seen);
        slot->ready.notify_one();
    }
}
