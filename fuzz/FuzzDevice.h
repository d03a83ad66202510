// The scripted controller for the fuzz targets. While the fuzz input lasts, it
// decides each answer: none, one of the expected length, or chunks of any bytes
// at any delay. Once it runs out, the standing answers reply well to every query,
// so the client's retry loops end after a few attempts.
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

private:
    void answerFromInput(const std::string& line);

    // The plan byte after which the next 3001 writes get no answer at all.
    static constexpr std::uint8_t muteAll = 0xFC;

    FuzzInput* input_;
    int muted_ = 0;
};
