// The simulator's loop: reads command lines from the pseudo-terminal, lets the
// stage model answer, shapes the answers by the fault injector and writes them
// back, all on poll() with no timer but the next late reply.
#pragma once

#include "ClientWatch.h"
#include "FaultInjector.h"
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
        bool logged = false;
    };

    // Whatever is queued for a client beyond this is dropped: nobody reads it.
    static constexpr std::size_t maxPendingBytes = 64 * 1024;
    // No command is near this long; a longer line is noise and is dropped.
    static constexpr std::size_t maxLineLength = 256;

    SimulatedStage::Time stageTime(Clock::time_point at) const;
    bool openDevice(std::string& error);
    void vanish();
    void handleClients();
    void readCommands();
    void handleLine(std::string_view line, Clock::time_point at);
    void queue(std::string bytes, Clock::time_point due);
    void writeDue();
    int pollTimeoutMs() const;
    bool hasDueOutput() const;
    void dropClientState();

    const SimOptions& options_;
    SimulatedStage stage_;
    FaultInjector faults_;
    SimLog log_;
    PtyLink link_;
    ClientWatch clients_;
    Clock::time_point startTime_;
    std::deque<Pending> pending_;
    std::size_t pendingBytes_ = 0;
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
