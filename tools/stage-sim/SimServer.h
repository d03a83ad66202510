// The simulator's loop: reads command lines from the pseudo-terminal, lets the
// stage model answer, shapes the answers by the fault injector and writes them
// back, all on poll() with no timer but the next reply, the next byte of a
// paced one and the next command coming in over a paced line.
#pragma once

#include "ClientWatch.h"
#include "FaultInjector.h"
#include "LineTiming.h"
#include "PtyLink.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "SimulatedStage.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

class SimServer {
public:
    explicit SimServer(const SimOptions& options);

    // Sets up log, device and link; false with a message when one fails.
    bool start(std::string& error);
    // Runs until SIGINT or SIGTERM (blocked and taken from a signalfd); the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Clock::time_point due;
        std::string bytes;
        std::size_t written = 0;
        std::optional<Clock::time_point> started;  // on the line since
    };
    // A command line read whose last byte is still on its way at --baud.
    struct Arriving {
        std::string line;
        Clock::time_point in;
    };

    // Whatever is queued for a client beyond this is dropped: nobody reads it.
    static constexpr std::size_t maxPendingBytes = 64 * 1024;
    // No command is near this long; a longer line is noise and is dropped.
    static constexpr std::size_t maxLineLength = 256;
    // No client sends more than a few commands ahead; with this many still on
    // the line no more is read, and the client's writes wait as on a full line.
    static constexpr std::size_t maxArriving = 64;

    SimulatedStage::Time stageTime(Clock::time_point at) const;
    bool openDevice(std::string& error);
    void vanish();
    void handleClients();
    // False once all that waits has been read; true when it stopped with
    // maxArriving commands still on the line.
    bool readCommands();
    // Acts, in order, on the commands in by `upTo`; past now (a client that has
    // left) those still on their way are acted on at once.
    void handleArrived(Clock::time_point upTo);
    void handleLine(std::string_view line, Clock::time_point at);
    void queue(std::string bytes, Clock::time_point due);
    void writeDue();
    // When the next byte of the first reply may go out.
    Clock::time_point nextOutput() const;
    // The poll's time-out: the nearest of the next output, command and comeback.
    std::optional<Clock::time_point> nextWake(bool outputDue) const;
    bool hasDueOutput() const;
    void dropClientState();

    const SimOptions& options_;
    SimulatedStage stage_;
    FaultInjector faults_;
    SimLog log_;
    PtyLink link_;
    ClientWatch clients_;
    LineTiming line_;
    Clock::time_point startTime_;
    std::deque<Pending> pending_;
    std::size_t pendingBytes_ = 0;
    std::deque<Arriving> arriving_;
    std::string lineBuffer_;
    // The line settings last logged for this client, so each client's first
    // command and every change show the settings in force.
    std::string lineLogged_;
    bool discardingLine_ = false;
    int signalFd_ = -1;
    // Counts the devices made; a line read from one that has vanished since is dropped.
    unsigned deviceGeneration_ = 0;
    // When a device that vanished comes back; none while it is there.
    std::optional<Clock::time_point> comeBack_;
};
