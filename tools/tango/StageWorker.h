// The one owner of the controller in the Tango server: a thread of its own opens
// the line, polls as the dialog does and runs the motions; every other thread
// reads what it last saw and hands it requests.
//
// Threads: Snapshot, RequestMove, Reinit, Listen and Stop may be called from any
// thread; only RequestMove waits, bounded, for the line. Each listener is called
// on a thread of its own subscription, one snapshot at a time in the order the
// worker saw them, so that a listener held up (a Tango device's monitor, held
// by the write that waits for its move's command) never holds up the line.
#pragma once

#include "controller/StageController.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the worker last saw of the controller, per axis (index 0 for A, 1 for B).
// Nothing counts as known that the controller has not said since the line opened.
struct StageSnapshot {
    struct Axis {
        float position = 0;
        bool positionKnown = false;  // the last query of it answered
        bool limitCw = false;
        bool limitCcw = false;
        bool bOrigin = false;
        bool origin = false;
        bool stoppedAtLimit = false;  // the last move of this axis ended on 'L'
        // From its motion command on the line (or a status that said busy) to
        // the end of its wait.
        bool moving = false;
    };
    Axis axes[2];
    bool lineUp = false;    // the line is open and the controller answers
    bool statusAsked = false;  // both axes' status answered: no move of theirs goes unseen
    bool sensorsKnown = false;  // the last sensor query answered
    std::string cause;      // why not, in pirvctl's words
    std::uint64_t polls = 0;  // polls that got both replies
};

class StageWorker {
public:
    struct Settings {
        std::string port;  // empty: PIRVSAMPLE_COM1 or COM1's default, as everywhere
        int pollPeriodMs = StageController::pollPeriodMs;
        // The dialog's exchange (StageController::Exchange::fixed) and its
        // pause between a poll's two queries, rather than the prompt one.
        bool fixedWait = false;
        // The bound of one query, each status query of a motion's wait too; 0:
        // the controller's own (its attempts, about 330 s). A query that
        // reaches it gives up, and the next poll asks again.
        unsigned timeoutMs = 0;
    };
    // What the controller opens: the property's port, else COM1.
    static std::string PortName(const Settings& settings);
    // Milliseconds as the Timeout property writes them in seconds: 3000 as "3", 2500 as "2.5".
    static std::string SecondsText(unsigned milliseconds);
    using Motion = StageController::Motion;
    // busy: this axis moves or a move of it waits to go out; noLine: the line is
    // not up (or is being opened again); unknown: the axes' status or this
    // axis's position is not known yet; notSent: the worker did not come to the
    // command within sendWaitMs, and never will; sendFailed: its write failed;
    // unconfirmed: its write was under way when sendWaitMs ran out, so the axis
    // may move.
    enum class Refusal { none, busy, noLine, unknown, notSent, sendFailed, unconfirmed };
    struct MoveAnswer {
        Refusal refusal = Refusal::none;
        std::string cause;  // for noLine, notSent, sendFailed and unconfirmed
    };
    // How long RequestMove waits for its command to go out: on a line that
    // answers, the query under way and the other axis's status at most.
    static constexpr int sendWaitMs = 2000;
    using Listener = std::function<void(const StageSnapshot&)>;

    StageWorker() = default;
    ~StageWorker();  // Stop
    StageWorker(const StageWorker&) = delete;
    StageWorker& operator=(const StageWorker&) = delete;

    // The first call starts the thread, which opens the line and polls at once;
    // later ones change nothing.
    void Start(const Settings& settings);
    // Closes the line and opens it again with these settings: the query under
    // way gives up at its next attempt, a motion that runs is waited for first.
    void Reinit(const Settings& settings);
    // Ends a query or a motion wait at its next attempt, then joins the thread.
    void Stop();

    StageSnapshot Snapshot() const;
    // Hands the worker a move of one axis and returns once its command is on
    // the line (none) or will not be (a refusal): a move answered none was given
    // to the controller, one refused was not, and none is sent twice. The other
    // axis may move meanwhile: the controller runs both, and the worker asks
    // each moving axis's status in turn. The value has passed the value rule.
    MoveAnswer RequestMove(int axis, Motion motion, float value);

    // A handle whose destruction (or Reset) waits for a call in progress and
    // ends the calls to that listener and its thread.
    class Subscription {
    public:
        ~Subscription() { Reset(); }
        void Reset();

    private:
        friend class StageWorker;
        struct Slot {
            std::mutex mutex;
            std::condition_variable ready;
            std::deque<StageSnapshot> queued;
            bool ending = false;
            Listener listener;
            std::thread thread;
            void Run();
        };
        // A listener this far behind loses its oldest snapshots, not memory.
        static constexpr std::size_t maxQueued = 256;
        std::shared_ptr<Slot> slot_;
    };
    std::unique_ptr<Subscription> Listen(Listener listener);

private:
    void Run();
    void Poll();
    // Writes the motion command of a request taken and answers its writer.
    void SendMotion(int axis, Motion motion, float value);
    // One status query of a moving axis's wait, the axes in turn; the end of
    // its wait when that query ends it.
    void WaitTurn();
    void OpenLine(bool reopen);
    // Asks both axes' status before either is seen idle; a move that runs is
    // waited for as the worker's own. False when the controller did not answer
    // or an axis moves.
    bool AskAxes();
    // Publishes the end of a motion wait of axis with the sensors asked after it.
    void EndMotion(int axis);
    // After an open: what the controller said before is not its word now.
    void ForgetReplies();
    // keepAsking of every query: ends it on Stop, on Reinit and at the timeout,
    // ends a wait's turn after its one status query and tells a controller
    // that stays silent.
    bool KeepAsking(int attempt);
    // The first axis whose move waits to go out, else 0.
    int RequestWaiting() const;
    // Updates the snapshot from the controller's fields and the last outcome,
    // and tells the listeners when anything changed.
    void Publish();
    void Notify(const StageSnapshot& snapshot);

    StageController controller;  // the worker thread's alone

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    StageSnapshot snapshot;
    Settings settings;
    bool started = false;
    bool stopping = false;
    bool reinitPending = false;
    // A move of one axis from its writer's RequestMove to its answer.
    struct MoveRequest {
        enum class Stage { none, waiting, taken, sent, failed };
        Stage stage = Stage::none;
        Motion motion = Motion::Origin;
        float value = 0;
        bool abandoned = false;  // taken, and its writer answered unconfirmed
        std::string cause;       // failed: why
    };
    MoveRequest requests[2];
    std::condition_variable answered;  // a request sent or failed, or Stop
    std::vector<std::shared_ptr<Subscription::Slot>> slots;

    // The worker thread's own state.
    std::uint64_t queryStartMs = 0;
    bool silent = false;
    struct AxisWait {
        bool waiting = false;  // its motion runs
        bool begun = false;    // its wait has asked once: later turns resume it
    };
    AxisWait waits[2];
    int nextTurn = 0;
    bool oneQueryATurn = false;
    int turnQueries = 0;
    bool turnEnded = false;

    std::thread thread;
};
