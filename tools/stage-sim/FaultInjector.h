// Faults the simulator puts into its answers, for tests (a script per command,
// deterministic) and for soak runs (random at a given rate, from a seed).
#pragma once

#include "SimCommand.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

enum class Fault { None, Short, Long, Late, Missing, Nul, Garbage, Stray, Vanish };

const char* faultName(Fault fault);
std::optional<Fault> faultFromName(std::string_view name);
// Stray bytes answer a motion command; the device may vanish at any command; the
// other faults spoil a query's reply.
bool faultAppliesTo(Fault fault, bool motion);

class FaultInjector {
public:
    struct Transmission {
        std::string bytes;
        std::chrono::milliseconds delay{0};
    };

    static constexpr int defaultLateMs = 150;
    static constexpr std::size_t garbageLength = 32;
    static constexpr const char* longTail = "**\r\n";
    static constexpr const char* strayBytes = "OK\r\n";

    explicit FaultInjector(std::uint64_t seed = 1) : random_(seed) {}

    // "KEY=STEP,STEP,...", several joined by ';'. KEY is a command without its
    // number ("Q:1", "AGO:A") or '*' for any; a STEP is a fault name or "ok",
    // optionally "*COUNT". Each command takes the next step of the first script
    // whose key matches it and that has steps left.
    bool addScript(std::string_view text, std::string& error);
    // Comma-separated fault names for random faults at the given rate (0..1).
    bool setRandom(std::string_view kinds, double rate, std::string& error);
    void setSeed(std::uint64_t seed) { random_.seed(seed); }
    void setLateDelay(std::chrono::milliseconds delay) { lateDelay_ = delay; }

    // The fault for this command, taken from the scripts or drawn at random.
    Fault next(const SimCommand& command);
    // What goes on the line for a command's reply (none for a move) under a fault.
    std::optional<Transmission> shape(Fault fault, const std::optional<std::string>& reply);

private:
    struct Step {
        Fault fault;
        std::uint64_t count;
    };
    struct Script {
        std::string key;
        std::vector<Step> steps;
        std::size_t current = 0;
        std::uint64_t usedOfCurrent = 0;
    };

    bool addOneScript(std::string_view text, std::string& error);
    double uniform();

    std::vector<Script> scripts_;
    std::vector<Fault> randomKinds_;
    double rate_ = 0.0;
    std::chrono::milliseconds lateDelay_{defaultLateMs};
    // mt19937_64's sequence is fixed by the standard, so a seed replays a run.
    std::mt19937_64 random_;
};
