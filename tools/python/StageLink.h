// The Python module's hold on one StageController: opens it on the port a script
// names, runs one operation on it and hands back how it ended, for the module's
// one table of outcomes (pirvsample/__init__.py). No protocol here: every byte
// is StageController's.
//
// Threads: one call at a time per link (the Python Stage holds its lock around
// each); links on different ports may run at once on different threads. Opens
// and reopens are one at a time in the process, because the port a link names
// reaches the comm layer as the process's choice for COM1 during the open.
#pragma once

#include "controller/StageController.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class StageLink {
public:
    enum class Operation { Positions, Status, Sensors, Origin, Absolute, RelativePlus, RelativeMinus, Stop };

    struct Opened {
        bool done = false;
        std::string path;     // the device or URL that did not open
        std::string reason;   // why, in the comm layer's words
        std::string message;  // "Can not open COM1 port. (PATH: REASON)"
    };

    // What one call saw, copied while the call still held the controller.
    struct Ended {
        StageController::Outcome outcome = StageController::Outcome::answered;
        bool done = false;
        bool interrupted = false;  // the interpreter had a signal to raise
        bool seenMoving = false;   // a status reply of this motion wait came before it ended
        bool lastAnswered = false;  // the last query of the call had its whole reply
        bool garbled = false;       // bytes came, but none of them a reply a controller writes
        bool atLimit = false;
        float positionA = 0, positionB = 0;
        int busy = 0;
        int flags[8] = {};  // limitCwA, limitCcwA, bOriginA, originA, then axis B's
        bool flagsRead = false;
    };

    // Asked before each attempt (about every 110 ms) while a call waits: true
    // when the interpreter has a signal to raise, which ends the call.
    using Interrupted = std::function<bool()>;

    // port: a device path or URL for COM1; nothing keeps PIRVSAMPLE_COM1, else /dev/ttyS0.
    explicit StageLink(std::optional<std::string> port);
    ~StageLink();
    StageLink(const StageLink&) = delete;
    StageLink& operator=(const StageLink&) = delete;

    Opened Open();
    void Close();
    // The device or URL that COM1 stands for on this link.
    const std::string& PortPath() const { return portPath_; }

    // wait: for the motions, whether to wait until the axis settles. limitMs 0:
    // the controller's own attempt limits. A call on a lost line first makes one
    // quiet reopen; when that fails, the call ends as lineLost and sends nothing.
    Ended Run(Operation operation, int axis, float value, bool wait, std::uint64_t limitMs,
              const Interrupted& interrupted);

private:
    // Open or Reopen, with what went wrong in failure.
    int OpenAsChosen(bool reopen, Opened* failure);

    std::optional<std::string> port_;
    std::string portPath_;
    StageController controller_;
};
