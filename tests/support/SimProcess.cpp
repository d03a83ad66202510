/*
 * Starts the simulator on a link and a log in a fresh directory, then learns what it did by
 * reading that log. The constructor counts the start as good only after the announced line equals
 * the link's path and the link exists; any earlier return leaves started_ false. Every query reads
 * the log file anew through log(), and the wait methods repeat such a query until it is met or
 * time is up. The destructor stops the child before it clears the directory.
 */
#include "SimProcess.h"

#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 5000;
constexpr int pollStepMs = 5;

using Clock = std::chrono::steady_clock;

std::string temporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pirv-sim-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return {};
    return buffer.data();
}

// Reads the simulator's one announcement line, bounded by the start time-out.
bool readReadyLine(int fd, const std::string& expected)
{
    std::string line;
    auto deadline = Clock::now() + std::chrono::milliseconds(startTimeoutMs);
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // The cast drops fractions, so one is added to keep the last part of a millisecond from
        // becoming a poll that does not wait.
        int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return line == expected;
        line += c;
        // A line already longer than the expected one cannot match, so there is no point in
        // waiting for its end.
        if (line.size() > expected.size()) return false;
    }
    return false;
}

// A log line is "<seconds> <text>"; marks '>', '!' and '?' start the text of
// replies, events and lines the simulator did not understand.
bool commandOfLogLine(const std::string& logLine, std::string& command)
{
    std::size_t space = logLine.find(' ');
    if (space == std::string::npos) return false;
    // "12.000345 Q:1" gives the command Q:1, while "12.000400 > 0" is a reply and is passed over.
    std::string text = logLine.substr(space + 1);
    if (text.empty() || text[0] == '>' || text[0] == '!' || text[0] == '?') return false;
    command = text;
    return true;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extraArgs)
{
    directory_ = temporaryDirectory();
    if (directory_.empty()) return;
    link_ = directory_ + "/ttySIM";
    logPath_ = directory_ + "/stage-sim.log";

    std::vector<std::string> args = {STAGE_SIM_PATH, "--link", link_, "--log", logPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes on
    // stdout stays open there.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_ = childprocess::spawn(STAGE_SIM_PATH, std::move(args), actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        return;
    }
    // The parent's write end is closed by now, so a simulator that dies before its announcement
    // gives end of file instead of using up the time-out.
    started_ = readReadyLine(out[0], link_);
    ::close(out[0]);
    if (started_) {
        // lstat looks at the link itself, where stat would follow it to the device.
        struct stat info{};
        started_ = ::lstat(link_.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
}

SimProcess::~SimProcess()
{
    stop();
    if (directory_.empty()) return;
    // The link, the log and whatever a test left beside them; nothing below.
    if (DIR* dir = ::opendir(directory_.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string path = directory_ + "/" + entry->d_name;
            struct stat info{};
            // A link is removed as a link, its target untouched. Directories are skipped, "." and
            // ".." among them, and a remaining subdirectory makes the rmdir below fail and the
            // directory stay.
            if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(path.c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(directory_.c_str());
}

int SimProcess::stop(int timeoutMs)
{
    // Also the result of a second call, since the first one resets pid_; keep the status from the
    // first.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = childprocess::reap(pid_, timeoutMs);
    pid_ = -1;
    return status;
}

std::string SimProcess::log() const
{
    std::ifstream file(logPath_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<SimProcess::Entry> SimProcess::entries() const
{
    std::vector<Entry> result;
    std::istringstream lines(log());
    std::string line;
    while (std::getline(lines, line)) {
        long long seconds = 0;
        long micros = 0;
        int consumed = 0;
        // %n is not counted in sscanf's result, hence 2. "12.000345 Q:1" gives 12, 345 and
        // consumed 10, which leaves "Q:1". The fraction must have six digits, as it is taken as
        // microseconds.
        if (std::sscanf(line.c_str(), "%lld.%6ld %n", &seconds, &micros, &consumed) != 2 || consumed == 0) continue;
        auto since = std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
        result.push_back({Clock::time_point(std::chrono::duration_cast<Clock::duration>(since)), line.substr(consumed)});
    }
    return result;
}

std::vector<std::string> SimProcess::commands() const
{
    std::vector<std::string> result;
    std::istringstream lines(log());
    std::string line, command;
    while (std::getline(lines, line)) {
        if (commandOfLogLine(line, command)) result.push_back(command);
    }
    return result;
}

std::size_t SimProcess::countCommand(const std::string& line) const
{
    std::size_t count = 0;
    for (const std::string& command : commands()) count += command == line;
    return count;
}

bool SimProcess::waitForCommand(const std::string& line, int timeoutMs, std::size_t times) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Counted from the start of the log, not from this call: to wait for a new occurrence,
        // pass the present count plus one. The check comes before the deadline, so a time-out of 0
        // still looks once.
        if (countCommand(line) >= times) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollStepMs));
    }
}

std::size_t SimProcess::countLog(const std::string& text) const
{
    // An empty text would be found at the same place again and again, and the loop below would
    // never end.
    if (text.empty()) return 0;
    std::string whole = log();
    std::size_t count = 0;
    // Matches do not overlap: "aa" occurs twice in "aaaa".
    for (std::size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + text.size()))
        ++count;
    return count;
}

bool SimProcess::waitForLog(const std::string& text, int timeoutMs, std::size_t times) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (countLog(text) >= times) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollStepMs));
    }
}

void SimProcess::sendSignal(int signalNumber)
{
    // The child is not collected here, even if the signal ends it; pid_ stays set until stop().
    if (pid_ > 0) ::kill(pid_, signalNumber);
}
