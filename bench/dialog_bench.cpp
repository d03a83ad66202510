// The real pirvsample on an X server against the simulator: the time from start
// to its first painted frame, the CPU one polling tick costs, and the resident
// memory while polling. Needs DISPLAY (scripts/bench.sh runs it under Xvfb).
//
// The first frame is seen from outside, as an operator would: the window's map
// notification, then its pixels read back until the dialog has been drawn.
#include "ScopedEnv.h"
#include "SimProcess.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of a process, in milliseconds, to the nanosecond
// (the scheduler's own account, not the 10 ms ticks of /proc/PID/stat).
double cpuMs(pid_t pid)
{
    double total = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long onCpuNs = 0;
        if (schedstat >> onCpuNs) total += onCpuNs / 1e6;
    }
    return total;
}

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

xcb_window_t waitForMappedWindow(xcb_connection_t* x, int timeoutMs)
{
    auto start = Clock::now();
    pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
    while (msSince(start) < timeoutMs) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (mapped) return window;
        }
        poll(&p, 1, 5);
    }
    return 0;
}

// A drawn dialog has its face colour, text and frames: many pixel values. An
// unpainted window shows the server's black background alone.
bool looksDrawn(xcb_connection_t* x, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
    if (!geometry) return false;
    auto cookie = xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                geometry->height, ~0u);
    std::free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(x, cookie, nullptr);
    if (!image) return false;
    const std::uint32_t* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    int count = xcb_get_image_data_length(image) / 4;
    std::set<std::uint32_t> values;
    for (int i = 0; i < count && values.size() < 4; i += 7) values.insert(pixels[i] & 0xFFFFFF);
    std::free(image);
    return values.size() >= 4;
}

}  // namespace

int main()
{
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr, "dialog_bench: needs an X server (DISPLAY)\n");
        return 2;
    }
    int pollSeconds = std::getenv("BENCH_POLL_SECONDS") ? std::atoi(std::getenv("BENCH_POLL_SECONDS")) : 30;

    SimProcess sim;
    if (!sim.started()) return 1;
    ScopedEnv com1 = ScopedEnv::com1(sim.link());

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    auto start = Clock::now();
    pid_t pid;
    const char* argv[] = {PIRVSAMPLE_PATH, nullptr};
    if (posix_spawn(&pid, PIRVSAMPLE_PATH, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 1;

    double mappedMs = -1, drawnMs = -1;
    if (xcb_window_t window = waitForMappedWindow(x, 10000)) {
        mappedMs = msSince(start);
        while (msSince(start) < 10000 && !looksDrawn(x, window)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        drawnMs = msSince(start);
    }

    // Polling: from the first tick on, CPU and memory over the run.
    sim.waitForCommand("Q:1", 5000);
    std::size_t ticksBefore = sim.countCommand("I:");
    double cpuBefore = cpuMs(pid);
    long rssBefore = residentKb(pid);
    std::this_thread::sleep_for(std::chrono::seconds(pollSeconds));
    std::size_t ticks = sim.countCommand("I:") - ticksBefore;
    double cpu = cpuMs(pid) - cpuBefore;
    long rssAfter = residentKb(pid);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    xcb_disconnect(x);

    std::printf("pirvsample on %s against stage-sim, %d s of polling\n", display, pollSeconds);
    std::printf("  start to window mapped     %8.1f ms\n", mappedMs);
    std::printf("  start to first drawn frame %8.1f ms\n", drawnMs);
    std::printf("  ticks                      %8zu\n", ticks);
    std::printf("  CPU per tick               %8.3f ms\n", ticks ? cpu / static_cast<double>(ticks) : -1.0);
    std::printf("  resident at first tick     %8ld kB\n", rssBefore);
    std::printf("  resident at the end        %8ld kB\n", rssAfter);
    return drawnMs < 0 || ticks == 0 ? 1 : 0;
}
