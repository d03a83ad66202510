// The scripted controller for the fuzz targets. While the fuzz input lasts, it
// decides each answer: none, one of the expected length (any bytes, or bytes
// from the alphabet a controller writes), or chunks of any bytes at any delay.
// It can also fall silent until the caller's patience ends (keepAsking), hang
// the line up, or fall silent for the rest of a query so that it runs out all
// its 3001 attempts. Without that last plan, keepAsking ends a query after
// `patience` attempts: a run costs microseconds, not 3001 attempts per query.
// Once the input runs out, the standing answers reply well to every query, so
// the client's retry loops end after a few attempts.
#pragma once

#include "FuzzInput.h"
#include "ScriptedController.h"

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzDevice : public ScriptedController {
public:
    // input may be null for a device that always answers well.
    explicit FuzzDevice(FuzzInput* input);

    // Reply length the client takes after a line (0 for a motion command).
    static std::size_t replyLength(const std::string& line);

    // Attempts a query gets unless the input lets it run out.
    static constexpr int patience = 8;

    // For the controller's keepAsking: false once a silence the input asked for
    // has lasted its attempts, or at `patience`. Remembers that it stopped a query.
    bool keepAsking(int attempt);
    // Whether keepAsking said no since the last clearStopped, at which attempt.
    bool stopped() const { return stoppedAt_ >= 0; }
    int stoppedAt() const { return stoppedAt_; }
    void clearStopped() { stoppedAt_ = -1; }

private:
    void answerFromInput(const std::string& line);

    // Plan bytes: silence until keepAsking ends the query; the line hangs up;
    // silence for the rest of the query, which then runs out its attempts.
    static constexpr std::uint8_t silenceUntilStopped = 0xFC;
    static constexpr std::uint8_t hangUp = 0xFD;
    static constexpr std::uint8_t silenceToTheLimit = 0xFE;

    FuzzInput* input_;
    int lastAttempt_ = 0;
    int stopAt_ = -1;  // the attempt at which keepAsking says no; -1: none planned
    int stoppedAt_ = -1;
    bool runOut_ = false;  // silent, and no patience, until the next query starts
};
