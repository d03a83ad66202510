// The controller link against the simulator over a pseudo-terminal: how close each
// exchange comes to its floor (the 100 ms reply wait plus one 10 ms empty drain),
// and what it costs in CPU.
#include "ScopedEnv.h"
#include "SimProcess.h"
#include "controller/StageController.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr double floorMs = 110.0;

SimProcess& sim()
{
    static SimProcess process;
    static ScopedEnv com1 = ScopedEnv::com1(process.link());
    return process;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename Exchange>
void measure(benchmark::State& state, Exchange exchange)
{
    sim();
    StageController controller;
    if (controller.Open() != 0) {
        state.SkipWithError("the simulator's port did not open");
        return;
    }
    double wallMs = 0, cpuMs = 0;
    int failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double cpuStart = processCpuMs();
        if (exchange(controller) != 0) ++failures;
        cpuMs += processCpuMs() - cpuStart;
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    controller.Close();
    double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / n;
    state.counters["floor_ratio"] = wallMs / n / floorMs;
    state.counters["cpu_ms"] = cpuMs / n;
    state.counters["failures"] = failures;
}

void QueryPositions(benchmark::State& state)
{
    measure(state, [](StageController& c) { return c.QueryPositions(); });
}

void QueryAxisStatus(benchmark::State& state)
{
    measure(state, [](StageController& c) { return c.QueryAxisStatus(1) == 1 ? 1 : 0; });
}

// The whole client process: start, open, configure, one position query, exit.
void PirvctlPos(benchmark::State& state)
{
    sim();
    double wallMs = 0;
    int failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid;
        const char* argv[] = {PIRVCTL_PATH, "pos", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int status = 0;
        if (posix_spawn(&pid, PIRVCTL_PATH, &actions, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failures;
        }
        posix_spawn_file_actions_destroy(&actions);
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / n;
    state.counters["floor_ratio"] = wallMs / n / floorMs;
    state.counters["failures"] = failures;
}

}  // namespace

BENCHMARK(QueryPositions)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(QueryAxisStatus)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(PirvctlPos)->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
