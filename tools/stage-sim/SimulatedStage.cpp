/*
 * Works out where two axes are from one stored record per axis: where its latest move began, where
 * it ends, and when. No step advances the axes; each query computes position, status letter and
 * sensors from that record and the time it is given. A new move replaces the whole record, so the
 * last command wins.
 */
#include "SimulatedStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Settled since long before any time a caller passes.
constexpr SimulatedStage::Time longAgo{-1'000'000'000'000LL};

char flag(bool on)
{
    return on ? '1' : '0';
}

}  // namespace

SimulatedStage::SimulatedStage(const StageSettings& settings) : settings_(settings)
{
    for (int axis = 0; axis < 2; ++axis) {
        Motion& motion = motion_[axis];
        motion.from = motion.target = settings_.axes[axis].start;
        // Arrival far in the past puts both axes at rest from the first query, even on a clock
        // that starts at 0.
        motion.start = motion.arrival = longAgo;
    }
}

std::optional<std::string> SimulatedStage::execute(const SimCommand& command, Time now)
{
    switch (command.kind) {
    case SimCommand::Kind::Origin: returnToOrigin(command.axis, now); return std::nullopt;
    case SimCommand::Kind::Absolute: moveTo(command.axis, command.value, now); return std::nullopt;
    case SimCommand::Kind::Relative: moveBy(command.axis, command.value, now); return std::nullopt;
    case SimCommand::Kind::Status: return statusReply(command.axis, now);
    case SimCommand::Kind::Positions: return positionsReply(now);
    case SimCommand::Kind::Sensors: return sensorsReply(now);
    }
    return std::nullopt;
}

void SimulatedStage::moveTo(int axis, long long target, Time now)
{
    const StageSettings::Axis& range = settings_.axes[axis];
    long long low = std::max(range.minPosition, StageSettings::lowestPosition);
    long long high = std::min(range.maxPosition, StageSettings::highestPosition);
    // The fresh record carries no limit, so a move that stays in range clears the limit left by
    // the one before.
    Motion motion;
    // A new move starts from wherever the axis is now, also in the middle of one.
    motion.from = position(axis, now);
    motion.target = target;
    // Only a target beyond the range counts as a limit stop; one exactly on the end arrives
    // normally and reads 'K'.
    if (target > high) {
        motion.target = high;
        motion.limit = Limit::Cw;
    } else if (target < low) {
        motion.target = low;
        motion.limit = Limit::Ccw;
    }
    motion.start = now;
    double distance = static_cast<double>(std::llabs(motion.target - motion.from));
    // Rounded up to a whole microsecond: 1500 units at 2000 a second arrive after 750000. The
    // speed divides here, so it must be above zero.
    motion.arrival = now + Time(static_cast<long long>(std::ceil(distance * 1e6 / settings_.speed)));
    motion_[axis] = motion;
}

void SimulatedStage::moveBy(int axis, long long distance, Time now)
{
    // Counts from the position at this moment, not from the unfinished move's target: +100 given
    // while passing 500 on the way to 1500 ends at 600.
    moveTo(axis, position(axis, now) + distance, now);
}

long long SimulatedStage::position(int axis, Time now) const
{
    const Motion& motion = motion_[axis];
    if (now >= motion.arrival) return motion.target;
    if (now <= motion.start) return motion.from;
    // Multiplied before dividing, so whole speeds give exact whole positions.
    double elapsedUs = static_cast<double>((now - motion.start).count());
    // Rounded down to units fully covered: 250000 µs at 2000 a second give 500.
    long long travelled = static_cast<long long>(std::floor(elapsedUs * settings_.speed / 1e6));
    long long distance = std::llabs(motion.target - motion.from);
    if (travelled > distance) travelled = distance;
    return motion.target >= motion.from ? motion.from + travelled : motion.from - travelled;
}

char SimulatedStage::statusLetter(int axis, Time now) const
{
    const Motion& motion = motion_[axis];
    // Settling counts as moving here, though the position already equals the target.
    if (now < motion.arrival + settings_.settle) return 'D';
    return motion.limit == Limit::None ? 'K' : 'L';
}

SimulatedStage::Sensors SimulatedStage::sensors(int axis, Time now) const
{
    const Motion& motion = motion_[axis];
    Sensors sensors;
    long long at = position(axis, now);
    // The limit flags come on at arrival without waiting for the settle time, while the two origin
    // flags follow the position even in mid-move.
    bool arrived = now >= motion.arrival;
    sensors.limitCw = arrived && motion.limit == Limit::Cw;
    sensors.limitCcw = arrived && motion.limit == Limit::Ccw;
    sensors.bOrigin = std::llabs(at) <= settings_.bOriginWindow;
    sensors.origin = at == 0;
    return sensors;
}

std::string SimulatedStage::positionsReply(Time now) const
{
    // A right-aligned in 0..8, ',' at 9, B right-aligned in 10..18, CR LF.
    char text[32];
    int length = std::snprintf(text, sizeof text, "%9lld,%9lld\r\n", position(0, now), position(1, now));
    // snprintf returns a negative number on failure and the untruncated length on overflow; the
    // clamp keeps the copy inside the buffer.
    return std::string(text, static_cast<std::size_t>(std::max(0, std::min<int>(length, sizeof text - 1))));
}

std::string SimulatedStage::statusReply(int axis, Time now) const
{
    // Position right-aligned in 0..7, ',' at 8, the letter at 9, CR LF.
    char text[32];
    int length = std::snprintf(text, sizeof text, "%8lld,%c\r\n", position(axis, now), statusLetter(axis, now));
    return std::string(text, static_cast<std::size_t>(std::max(0, std::min<int>(length, sizeof text - 1))));
}

std::string SimulatedStage::sensorsReply(Time now) const
{
    // LIMIT CW, LIMIT CCW, B-ORIGIN, ORIGIN of A, ',' and the same of B, CR LF.
    std::string text;
    // With A resting at 0 and B stopped at its CW limit far from the origin, this gives
    // "0011,1000".
    for (int axis = 0; axis < 2; ++axis) {
        Sensors s = sensors(axis, now);
        if (axis == 1) text += ',';
        text += flag(s.limitCw);
        text += flag(s.limitCcw);
        text += flag(s.bOrigin);
        text += flag(s.origin);
    }
    text += "\r\n";
    return text;
}
