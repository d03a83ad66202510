// Runs the build's stage-sim as a child process for one test: a link and a log
// in a fresh temporary directory, ready once the simulator has announced the
// link, stopped with SIGTERM when the object goes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> extraArgs = {});
    ~SimProcess();  // SIGTERM, wait, remove the temporary directory and its files
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return started_; }
    const std::string& link() const { return link_; }  // path of the pty link
    const std::string& logPath() const { return logPath_; }
    // The temporary directory; files a test puts here go with it.
    const std::string& directory() const { return directory_; }
    std::string log() const;  // the whole log file now
    // Each log line with its time stamp, which is on the clock steady_clock reads.
    struct Entry {
        std::chrono::steady_clock::time_point at;
        std::string text;  // "Q:1", "> <bytes>", "! <event>"
    };
    std::vector<Entry> entries() const;
    // Command lines received, in order, without time stamps; lines the simulator
    // did not understand are left out (they are logged with a '?' mark).
    std::vector<std::string> commands() const;
    std::size_t countCommand(const std::string& line) const;
    // Polls the log until the line has been received at least `times` times.
    bool waitForCommand(const std::string& line, int timeoutMs, std::size_t times = 1) const;
    // Polls the log until the text occurs at least `times` times (replies,
    // faults, events: "! client closed", "! fault short Q:1").
    bool waitForLog(const std::string& text, int timeoutMs, std::size_t times = 1) const;
    std::size_t countLog(const std::string& text) const;
    void sendSignal(int signalNumber);
    pid_t pid() const { return pid_; }
    // SIGTERM and wait at most timeoutMs; the exit status as waitpid gives it,
    // or -1 when the process did not end (it is then killed).
    int stop(int timeoutMs = 5000);

    static const char* programPath() { return STAGE_SIM_PATH; }

private:
    std::string directory_;
    std::string link_;
    std::string logPath_;
    pid_t pid_ = -1;
    bool started_ = false;
};
