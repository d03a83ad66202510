// The controller link against the simulator over a pseudo-terminal, directly and
// through ser2net on 127.0.0.1 (RFC 2217 and raw TCP, each plain and over TLS
// with client certificates): how close each exchange comes to its floor (the
// 100 ms reply wait plus one 10 ms empty drain), and what it costs in CPU; what
// an open costs, the TLS handshake's share of it; and how fast a line that
// hangs up lets go.
#include "ChildProcess.h"
#include "DelayProxy.h"
#include "LabCertificates.h"
#include "Ser2netProcess.h"
#include "ScopedEnv.h"
#include "SimProcess.h"
#include "controller/StageController.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double floorMs = 110.0;

// The network paths are ser2net's accepters, in this order.
enum class Path { Rfc2217, Socket, Rfc2217Tls, SocketTls, Local };

bool overTls(Path path) { return path == Path::Rfc2217Tls || path == Path::SocketTls; }

SimProcess& sim()
{
    static SimProcess process;
    return process;
}

LabCertificates& lab()
{
    static LabCertificates certificates;
    return certificates;
}

// One ser2net in front of the simulator for the whole run, one accepter per
// path; they never serve at the same time.
Ser2netProcess& ser2net()
{
    std::string tls = lab().sslOptions(LabCertificates::server, true);
    static Ser2netProcess server(sim().directory(), sim().link(),
                                 {{"rfc2217", "9600n81"},
                                  {"socket", "9600n81"},
                                  {"rfc2217", "9600n81", tls, lab().authDirectory()},
                                  {"socket", "9600n81", tls, lab().authDirectory()}});
    return server;
}

// COM1 pointed at the path; false when the path cannot be had.
bool pointCom1(Path path, benchmark::State& state)
{
    std::string target = sim().link();
    if (path != Path::Local) {
        if (!ser2net().started() || !lab().made()) {
            state.SkipWithError((ser2net().failure() + lab().failure()).c_str());
            return false;
        }
        std::size_t accepter = static_cast<std::size_t>(path);
        target = ser2net().url(accepter) + (overTls(path) ? lab().query() : "");
    }
    ::setenv("PIRVSAMPLE_COM1", target.c_str(), 1);
    // ser2net lets go of the device a moment after its last client left.
    if (path != Path::Local) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename Exchange>
void measure(benchmark::State& state, Path path, Exchange exchange)
{
    if (!pointCom1(path, state)) return;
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

void QueryPositions(benchmark::State& state, Path path)
{
    measure(state, path, [](StageController& c) { return c.QueryPositions(); });
}

void QueryAxisStatus(benchmark::State& state, Path path)
{
    measure(state, path, [](StageController& c) { return c.QueryAxisStatus(1) == 1 ? 1 : 0; });
}

// An open and close of the port, the line set (and negotiated over RFC 2217)
// each time; over TLS the handshake with both certificates too.
void OpenAndClose(benchmark::State& state, Path path)
{
    if (!pointCom1(path, state)) return;
    double wallMs = 0;
    int failures = 0;
    for (auto _ : state) {
        StageController controller;
        auto start = std::chrono::steady_clock::now();
        if (controller.Open() != 0) ++failures;
        controller.Close();
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // ser2net lets go of the device a moment after its client left.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    state.counters["wall_ms"] = wallMs / static_cast<double>(state.iterations());
    state.counters["failures"] = failures;
}

// pirvctl pos from its start to its exit, once per iteration, with one of its
// streams thrown away; an exit status other than `wanted` is a failure. The
// mean wall time in milliseconds.
double timePirvctlPos(benchmark::State& state, int silenced, int wanted)
{
    double wallMs = 0;
    int failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, silenced, "/dev/null", O_WRONLY, 0);
        pid_t pid = childprocess::spawn(PIRVCTL_PATH, {PIRVCTL_PATH, "--fixed-wait", "pos"}, actions);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != wanted)
            ++failures;
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    double meanMs = wallMs / static_cast<double>(state.iterations());
    state.counters["wall_ms"] = meanMs;
    state.counters["failures"] = failures;
    return meanMs;
}

// The whole client process: start, open, configure, one position query, exit.
void PirvctlPos(benchmark::State& state, Path path)
{
    if (!pointCom1(path, state)) return;
    state.counters["floor_ratio"] = timePirvctlPos(state, STDOUT_FILENO, 0) / floorMs;
}

// The device that vanishes at every position query and comes back at once: how
// long pirvctl takes from its start to its exit when the line hangs up under it.
void PirvctlOnHangUp(benchmark::State& state)
{
    static SimProcess vanishing({"--fault-script", "Q:1=vanish*1000000"});
    ScopedEnv com1 = ScopedEnv::com1(vanishing.link());
    // Exit 6, the device went away, is the outcome wanted here.
    timePirvctlPos(state, STDERR_FILENO, 6);
}

// What a dialog tick costs once the device has gone and stays away: one reopen
// attempt that finds nothing at the path.
void TickOnALostLine(benchmark::State& state)
{
    static SimProcess leaving({"--fault-script", "Q:1=vanish", "--gone-ms", "600000"});
    ScopedEnv com1 = ScopedEnv::com1(leaving.link());
    StageController controller;
    if (controller.Open() != 0 || controller.QueryPositions() == 0 || !controller.LineLost()) {
        state.SkipWithError("the device did not go away");
        return;
    }
    double wallMs = 0, cpuMs = 0;
    int reopened = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double cpuStart = processCpuMs();
        if (controller.Reopen() == 0) ++reopened;
        cpuMs += processCpuMs() - cpuStart;
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    controller.Close();
    double n = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / n;
    state.counters["cpu_ms"] = cpuMs / n;
    state.counters["reopened"] = reopened;
}

// An exchange over a slow link: ser2net behind a delay proxy, RFC 2217 or raw
// TCP through the same accepter's proxy, measured against the floor of a local
// exchange plus the round trip. The first exchange of a raw connection learns
// the link and is left out.
void SlowLinkQueryPositions(benchmark::State& state, Path path)
{
    const int roundTripMs = static_cast<int>(state.range(0));
    if (!ser2net().started()) {
        state.SkipWithError(ser2net().failure().c_str());
        return;
    }
    std::uint16_t port = ser2net().port(path == Path::Rfc2217 ? 0 : 1);
    static std::map<std::pair<int, int>, std::unique_ptr<DelayProxy>> proxies;
    auto& p = proxies[{roundTripMs, static_cast<int>(path)}];
    if (!p) p = std::make_unique<DelayProxy>(port, roundTripMs / 2);
    std::string url = p->url(path == Path::Rfc2217 ? "rfc2217" : "socket");
    ::setenv("PIRVSAMPLE_COM1", url.c_str(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    StageController controller;
    if (controller.Open() != 0) {
        state.SkipWithError("the port behind the proxy did not open");
        return;
    }
    controller.QueryPositions();
    double wallMs = 0;
    int failures = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (controller.QueryPositions() != 0 || std::strlen(controller.reply) != 21) ++failures;
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    controller.Close();
    double n = static_cast<double>(state.iterations());
    state.counters["rtt_ms"] = roundTripMs;
    state.counters["wall_ms"] = wallMs / n;
    state.counters["floor_ratio"] = wallMs / n / (floorMs + roundTripMs);
    state.counters["failures"] = failures;
}

}  // namespace

BENCHMARK_CAPTURE(SlowLinkQueryPositions, rfc2217, Path::Rfc2217)
    ->Arg(0)->Arg(120)->Arg(500)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SlowLinkQueryPositions, socket, Path::Socket)
    ->Arg(0)->Arg(120)->Arg(500)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryPositions, pty, Path::Local)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryAxisStatus, pty, Path::Local)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PirvctlPos, pty, Path::Local)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryPositions, ser2net_rfc2217, Path::Rfc2217)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PirvctlPos, ser2net_rfc2217, Path::Rfc2217)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryPositions, ser2net_socket, Path::Socket)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PirvctlPos, ser2net_socket, Path::Socket)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryPositions, ser2net_rfc2217_tls, Path::Rfc2217Tls)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PirvctlPos, ser2net_rfc2217_tls, Path::Rfc2217Tls)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryPositions, ser2net_socket_tls, Path::SocketTls)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PirvctlPos, ser2net_socket_tls, Path::SocketTls)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndClose, ser2net_rfc2217, Path::Rfc2217)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndClose, ser2net_rfc2217_tls, Path::Rfc2217Tls)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndClose, ser2net_socket, Path::Socket)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndClose, ser2net_socket_tls, Path::SocketTls)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(PirvctlOnHangUp)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(TickOnALostLine)->Iterations(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
