// The Python module's hold on one StageController: opens it on the port a script
// names, runs one operation on it and hands back how it ended, for the module's
// one table of outcomes (pirvsample/__init__.py). No protocol here: every byte
// is StageController's.
//
// Threads: any thread may call; the link takes one exchange with the controller
// at a time under a lock of its own. A motion's wait is a series of status
// queries, and other calls on the link get their turn between them, so that a
// thread reading a position does not wait for another thread's whole move.
// Links on different ports run at once, their opens and closes too.
//
// After fork() the child's copy of a link is inert: it neither closes the
// parent's line nor removes its lock, and refuses every call.
#pragma once

#include "controller/StageController.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class StageLink {
public:
    enum class Operation { Positions, Status, Sensors, Origin, Absolute, RelativePlus, RelativeMinus, Stop };

    struct Opened {
        bool done = false;
        std::string path;     // the device or URL that did not open
        std::string reason;   // why, in the comm layer's words
        std::string message;  // "Can not open COM1 port. (PATH: REASON)", and how COM1 is mapped
    };

    // The four sensor inputs of one axis, as one sensor reply gave them.
    using Sensors = StageController::AxisSensors;

    // What one call saw, copied while the call still held the controller.
    struct CallEnd {
        // The controller's, as its last call of this one ended; stopped when the
        // call ended waiting for its turn.
        StageController::Ending ending = StageController::Ending::stopped;
        bool closed = false;        // the link was closed (or is a fork's copy): nothing was sent
        bool interrupted = false;   // the interpreter had a signal to raise
        bool mayBeMoving = false;   // a motion went out in this call, or the call waited for one
        bool lastAnswered = false;  // the last query of the call had its whole reply: its position is fresh
        bool atLimit = false;       // a status query's letter was the limit letter
        float positionA = 0, positionB = 0;
        bool busy = false;
        bool sensorsRead = false;
        Sensors a, b;
    };

    // Asked before each attempt (at most 110 ms apart) and while a call waits for
    // its turn: true when the interpreter has a signal to raise, which ends the call.
    using Interrupted = std::function<bool()>;
    // Told once in a call, when one query has gone unanswered for
    // protocol::stillAskingAfterMs: the command it asks, without its CR LF.
    using StillAsking = std::function<void(const std::string& asked)>;

    // port: a device path or URL for COM1, or a COM port name ("COM1", "COM3")
    // taken as pirvctl takes it; nothing for COM1's own (PIRVSAMPLE_COM1, else /dev/ttyS0).
    // fixedWait: the dialog's exchange (StageController::Exchange::fixed)
    // rather than the prompt one.
    explicit StageLink(std::optional<std::string> port, bool fixedWait = false);
    ~StageLink();
    StageLink(const StageLink&) = delete;
    StageLink& operator=(const StageLink&) = delete;

    Opened Open();
    // Ends a call that waits on another thread within one attempt, then closes.
    void Close();
    // The device or URL that COM1 stands for on this link.
    const std::string& PortPath() const { return portPath_; }

    // wait: for the motions, whether to wait until the axis settles. limitMs 0:
    // the controller's own attempt limits. A call on a lost line first makes one
    // quiet reopen; when that fails, the call ends as lineLost and sends nothing.
    CallEnd Run(Operation operation, int axis, float value, bool wait, std::uint64_t limitMs,
                const Interrupted& interrupted, const StillAsking& stillAsking);

private:
    class Patience;
    // Open or Reopen, with what went wrong in failure.
    int OpenAsChosen(bool reopen, Opened* failure);
    // Takes the link's turn, asking interrupted while it waits; false when it said so.
    bool TakeTurn(std::unique_lock<std::timed_mutex>& turn, const Interrupted& interrupted);
    // Whether this process is a fork's child of the one that opened the link.
    bool Inherited() const;
    // A motion's wait, one status query a turn: WaitForStop, then ResumeWait.
    void WaitInTurns(std::unique_lock<std::timed_mutex>& turn, int axis, Patience& patience,
                     const Interrupted& interrupted);

    std::string portPath_;
    std::string mapping_;  // how a COM port name found portPath_, for open failures; empty for a path
    std::timed_mutex turn_;
    std::atomic<bool> closing_{false};
    std::atomic<int> waiting_{0};           // calls waiting in TakeTurn
    std::atomic<unsigned> turnsTaken_{0};   // turns TakeTurn has given, to see one handed over
    pid_t owner_;
    StageController controller_;
};
