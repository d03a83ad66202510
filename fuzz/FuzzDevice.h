// A controller on the scripted comm backend for the fuzz targets. While the fuzz
// input lasts, it decides each answer: none, one of the expected length, or
// chunks of any bytes at any delay. Once it runs out, every query is answered
// well, so the client's retry loops end after a few attempts.
#pragma once

#include "FuzzInput.h"
#include "win32/ScriptedBackend.h"

#include <cstddef>
#include <string>
#include <vector>

class FuzzDevice {
public:
    // Installs the backend until destruction; input may be null for a device
    // that always answers well.
    explicit FuzzDevice(FuzzInput* input);
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;

    // Reply length the client takes after a line (0 for a motion command).
    static std::size_t replyLength(const std::string& line);

    win32::ScriptedBackend backend;
    win32::ScopedCommBackend installed{&backend};
    std::vector<std::string> lines;  // every write, in order
    int busyAnswers = 0;             // well-formed status replies with 'D' before 'K'
    bool silent = false;             // no answer at all

private:
    void answer(const std::string& line);
    void answerFromInput(const std::string& line);
    void answerWell(const std::string& line);

    // The plan byte after which the next 3001 writes get no answer at all.
    static constexpr std::uint8_t muteAll = 0xFC;

    FuzzInput* input_;
    int muted_ = 0;
};
