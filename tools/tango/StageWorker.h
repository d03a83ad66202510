// The one owner of the controller in the Tango server: a thread of its own opens
// the line, polls as the dialog does and runs the motions; every other thread
// reads what it last saw and hands it requests.
//
// Threads: Snapshot, RequestMove, Reinit, Listen and Stop may be called from any
// thread and never wait for the line. Listeners are called on the worker's
// thread, one at a time, after each change of what it saw.
#pragma once

#include "controller/StageController.h"

#include <condition_variable>
#include <cstdint>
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
    };
    Axis axes[2];
    int movingAxis = 0;     // 1 or 2 from a move's acceptance to its end, else 0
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
    enum class Motion { origin, absolute, relativePlus, relativeMinus };
    enum class Refusal { none, busy, noLine, unknown };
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
    // busy while any axis moves or a move waits to start: the axes share one
    // line and one wait; noLine while the line is not up; unknown until the
    // axes' status and this axis's position are known. The value has passed the
    // value rule already.
    Refusal RequestMove(int axis, Motion motion, float value);

    // A handle whose destruction (or Reset) waits for a call in progress and
    // ends the calls to that listener.
    class Subscription {
    public:
        ~Subscription() { Reset(); }
        void Reset();

    private:
        friend class StageWorker;
        struct Slot {
            std::mutex mutex;
            Listener listener;
        };
        std::shared_ptr<Slot> slot_;
    };
    std::unique_ptr<Subscription> Listen(Listener listener);

private:
    void Run();
    void Poll();
    void RunMotion(int axis, Motion motion, float value);
    void OpenLine(bool reopen);
    // Asks both axes' status before either is seen idle, and waits for a move
    // that runs. False when the controller did not answer.
    bool AskAxes();
    // Publishes the end of a motion wait of axis with the sensors asked after it.
    void EndMotion(int axis);
    // After an open: what the controller said before is not its word now.
    void ForgetReplies();
    // keepAsking of every query: ends it on Stop, on Reinit and at the timeout,
    // copies a motion's positions and tells a controller that stays silent.
    bool KeepAsking(int attempt);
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
    struct MoveRequest {
        int axis = 0;
        Motion motion = Motion::origin;
        float value = 0;
    };
    MoveRequest pendingMove;  // axis 0: none
    std::vector<std::shared_ptr<Subscription::Slot>> slots;

    // The worker thread's own state.
    std::uint64_t queryStartMs = 0;
    bool silent = false;

    std::thread thread;
};
