// The controller model: two axes that move at a set speed, settle, stop at
// their limits, and the replies the controller gives about them. Time comes in
// from the caller, so the model runs as well on a test's fake clock.
#pragma once

#include "SimCommand.h"

#include <chrono>
#include <optional>
#include <string>

struct StageSettings {
    struct Axis {
        long long minPosition;
        long long maxPosition;
        long long start = 0;
    };

    // The reply fields bound every position: 8 characters in a status reply.
    static constexpr long long lowestPosition = -9'999'999;
    static constexpr long long highestPosition = 99'999'999;
    static constexpr double maxSpeed = 1e9;

    double speed = 2000.0;  // units per second: a 1500-unit move takes 0.75 s
    std::chrono::microseconds settle{0};
    long long bOriginWindow = 100;  // B-ORIGIN is on while |position| is at most this
    Axis axes[2] = {{lowestPosition, highestPosition, 0}, {lowestPosition, highestPosition, 0}};
};

class SimulatedStage {
public:
    using Time = std::chrono::microseconds;  // on any clock, as long as it only goes forward

    struct Sensors {
        bool limitCw = false;
        bool limitCcw = false;
        bool bOrigin = false;
        bool origin = false;
    };

    explicit SimulatedStage(const StageSettings& settings);

    // Carries out a command; the reply for a query, nothing for a move.
    std::optional<std::string> execute(const SimCommand& command, Time now);

    void moveTo(int axis, long long target, Time now);
    void moveBy(int axis, long long distance, Time now);
    void returnToOrigin(int axis, Time now) { moveTo(axis, 0, now); }

    long long position(int axis, Time now) const;
    // 'D' while moving or settling, 'L' after a move stopped at a limit, else 'K'.
    char statusLetter(int axis, Time now) const;
    Sensors sensors(int axis, Time now) const;

    std::string positionsReply(Time now) const;        // "Q:1": 21 bytes
    std::string statusReply(int axis, Time now) const;  // "Q:A0", "Q:B0": 12 bytes
    std::string sensorsReply(Time now) const;           // "I:": 11 bytes

private:
    enum class Limit { None, Cw, Ccw };

    struct Motion {
        long long from = 0;
        long long target = 0;
        Time start{};
        Time arrival{};
        Limit limit = Limit::None;
    };

    StageSettings settings_;
    Motion motion_[2];
};
