// The simulator's command line.
#pragma once

#include "SimulatedStage.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimOptions {
    std::string link;
    std::string logPath;
    StageSettings stage;
    std::vector<std::string> faultScripts;
    std::string randomFaults;
    double faultRate = 0.0;
    std::uint64_t seed = 1;
    int lateMs = 150;
    int goneMs = 0;  // how long a vanished device stays away
    long long baud = 0;  // 0: bytes at the pseudo-terminal's own pace
    int turnaroundMs = 0;
    bool help = false;
    bool version = false;
};

// Reads argv[1..]; on failure returns false with a message for standard error.
bool parseOptions(int argc, const char* const* argv, SimOptions& options, std::string& error);
// The --help text.
std::string usageText(const char* programName);
