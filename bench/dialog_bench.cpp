// The real pirvsample on an X server against the simulator: the time from start
// to its first painted frame, the CPU one polling tick costs, the resident
// memory while polling, and how soon the process is gone after Enter ("E N D")
// or the close box. Needs DISPLAY (scripts/bench.sh runs it under Xvfb).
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
#include <utility>
#include <vector>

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

pid_t spawnDialog()
{
    pid_t pid = -1;
    const char* argv[] = {PIRVSAMPLE_PATH, nullptr};
    if (posix_spawn(&pid, PIRVSAMPLE_PATH, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

xcb_keycode_t keycodeOf(xcb_connection_t* x, xcb_keysym_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(x);
    int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        x, xcb_get_keyboard_mapping(x, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (!mapping) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t found = 0;
    for (int i = 0; i < count * mapping->keysyms_per_keycode && found == 0; ++i) {
        if (keysyms[i] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
    }
    std::free(mapping);
    return found;
}

// One key pressed and released, as the keyboard sends it.
void pressKey(xcb_connection_t* x, xcb_window_t window, xcb_keysym_t keysym)
{
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t key{};
        key.response_type = type;
        key.detail = keycodeOf(x, keysym);
        key.root = root;
        key.event = window;
        key.same_screen = 1;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&key));
    }
    xcb_flush(x);
}

// Enter on the focused "E N D".
void pressEnter(xcb_connection_t* x, xcb_window_t window) { pressKey(x, window, 0xff0d); }  // XK_Return

void pressEscape(xcb_connection_t* x, xcb_window_t window) { pressKey(x, window, 0xff1b); }  // XK_Escape

// Tab from "E N D" to ORG of axis A, the first motion button, and Space on it.
void startOrigin(xcb_connection_t* x, xcb_window_t window)
{
    pressKey(x, window, 0xff09);  // XK_Tab
    pressKey(x, window, 0x20);    // XK_space
}

// The close box: the window manager's request to close the window.
void closeBox(xcb_connection_t* x, xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(x, "WM_PROTOCOLS");
    message.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(x);
}

// After phase ms, the ending; then the milliseconds until the process pid is
// gone, waited for at most 10 s; -1 when a signal ended it.
double msToExitAfter(xcb_connection_t* x, xcb_window_t window, pid_t pid,
                     void (*end)(xcb_connection_t*, xcb_window_t), int phaseMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(phaseMs));
    auto ended = Clock::now();
    end(x, window);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (msSince(ended) > 10000) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double ms = msSince(ended);
    return WIFEXITED(status) ? ms : -1;
}

// From the ending to the process's end, in one run: started, polling, then
// ended at phase ms after a tick's sensor query, so that some runs end while a
// tick is still on the line.
double msToEnd(xcb_connection_t* x, const SimProcess& sim, void (*end)(xcb_connection_t*, xcb_window_t), int phaseMs)
{
    std::size_t ticks = sim.countCommand("I:");
    pid_t pid = spawnDialog();
    if (pid < 0) return -1;
    xcb_window_t window = waitForMappedWindow(x, 10000);
    double ms = -1;
    if (window != 0 && sim.waitForCommand("I:", 5000, ticks + 1)) ms = msToExitAfter(x, window, pid, end, phaseMs);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

// The same inside a wait: the program started, the wait begun (a move started
// by start, else the first query, which sim leaves unanswered), and ended at
// phase ms after the third attempt of waitLine went out.
double msToEndInAWait(xcb_connection_t* x, const SimProcess& sim, const char* waitLine,
                      void (*start)(xcb_connection_t*, xcb_window_t), void (*end)(xcb_connection_t*, xcb_window_t),
                      int phaseMs)
{
    ScopedEnv com1 = ScopedEnv::com1(sim.link());
    std::size_t before = sim.countCommand(waitLine);
    std::size_t polls = sim.countCommand("I:");
    pid_t pid = spawnDialog();
    if (pid < 0) return -1;
    xcb_window_t window = waitForMappedWindow(x, 10000);
    double ms = -1;
    bool started = window != 0;
    if (started && start != nullptr) {
        started = sim.waitForCommand("I:", 5000, polls + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the tick over, its sensor reply read
        if (started) start(x, window);
    }
    if (started && sim.waitForCommand(waitLine, 10000, before + 3)) ms = msToExitAfter(x, window, pid, end, phaseMs);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ms;
}

struct Spread {
    double least, median, most;
};

Spread spread(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {-1, -1, -1};
    return {ms.front(), ms[ms.size() / 2], ms.back()};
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

    // The endings, each at phases spread over the poll period.
    int exitRuns = std::getenv("BENCH_EXIT_RUNS") ? std::atoi(std::getenv("BENCH_EXIT_RUNS")) : 8;
    std::vector<double> byEnter, byCloseBox;
    bool endedEveryTime = true;
    for (int run = 0; run < exitRuns; ++run) {
        int phaseMs = run * 1000 / std::max(exitRuns, 1);
        for (auto [times, end] : {std::pair{&byEnter, &pressEnter}, std::pair{&byCloseBox, &closeBox}}) {
            double ms = msToEnd(x, sim, end, phaseMs);
            endedEveryTime = endedEveryTime && ms >= 0;
            if (ms >= 0) times->push_back(ms);
        }
    }

    // Inside waits: a controller that never answers Q:1, and a move of 1000 s
    // (ORG of axis A from 100000 at 100 units a second), each ended at phases
    // spread over one 110 ms attempt.
    SimProcess silent{{"--fault-script", "Q:1=missing*100000000"}};
    SimProcess slow{{"--pos-a", "100000", "--speed", "100"}};
    if (!silent.started() || !slow.started()) return 1;
    std::vector<double> silentEnter, silentClose, moveEscape, moveClose;
    for (int run = 0; run < exitRuns; ++run) {
        int phaseMs = run * 110 / std::max(exitRuns, 1);
        const struct {
            std::vector<double>* times;
            const SimProcess* sim;
            const char* line;
            void (*start)(xcb_connection_t*, xcb_window_t);
            void (*end)(xcb_connection_t*, xcb_window_t);
        } waits[] = {{&silentEnter, &silent, "Q:1", nullptr, &pressEnter},
                     {&silentClose, &silent, "Q:1", nullptr, &closeBox},
                     {&moveEscape, &slow, "Q:A0", &startOrigin, &pressEscape},
                     {&moveClose, &slow, "Q:A0", &startOrigin, &closeBox}};
        for (const auto& wait : waits) {
            double ms = msToEndInAWait(x, *wait.sim, wait.line, wait.start, wait.end, phaseMs);
            endedEveryTime = endedEveryTime && ms >= 0;
            if (ms >= 0) wait.times->push_back(ms);
        }
    }
    xcb_disconnect(x);
    Spread enter = spread(byEnter), closing = spread(byCloseBox);

    std::printf("pirvsample on %s against stage-sim, %d s of polling\n", display, pollSeconds);
    std::printf("  start to window mapped     %8.1f ms\n", mappedMs);
    std::printf("  start to first drawn frame %8.1f ms\n", drawnMs);
    std::printf("  ticks                      %8zu\n", ticks);
    std::printf("  CPU per tick               %8.3f ms\n", ticks ? cpu / static_cast<double>(ticks) : -1.0);
    std::printf("  resident at first tick     %8ld kB\n", rssBefore);
    std::printf("  resident at the end        %8ld kB\n", rssAfter);
    std::printf("  Enter to process end       %8.1f ms median, %.1f to %.1f ms over %zu runs\n", enter.median,
                enter.least, enter.most, byEnter.size());
    std::printf("  close box to process end   %8.1f ms median, %.1f to %.1f ms over %zu runs\n", closing.median,
                closing.least, closing.most, byCloseBox.size());
    const struct {
        const char* what;
        const std::vector<double>& times;
    } inWaits[] = {{"silent query, Enter", silentEnter},
                   {"silent query, close box", silentClose},
                   {"move, Escape", moveEscape},
                   {"move, close box", moveClose}};
    for (const auto& row : inWaits) {
        Spread s = spread(row.times);
        std::printf("  %-23s to end %6.1f ms median, %.1f to %.1f ms over %zu runs\n", row.what, s.median, s.least,
                    s.most, row.times.size());
    }
    return drawnMs < 0 || ticks == 0 || !endedEveryTime ? 1 : 0;
}
