// The simulator's log: one line per event, written with a single write() so a
// test reading the file sees whole lines at once.
//
//   <seconds> <command>   a command line received ("AGO:A1500")
//   <seconds> ? <line>    a line received that is no command
//   <seconds> > <bytes>   bytes written to the client
//   <seconds> ! <event>   start, client open and close, idle, faults, pty changes, stop,
//                         the line settings in force ("line 9600 8N1")
//
// Seconds are CLOCK_MONOTONIC with microseconds, the clock std::chrono::steady_clock
// reads, so a test can set them against its own time points. Bytes outside
// printable ASCII and the backslash are written as \r, \n, \\ or \xNN.
#pragma once

#include <string>
#include <string_view>

class SimLog {
public:
    SimLog() = default;
    ~SimLog();
    SimLog(const SimLog&) = delete;
    SimLog& operator=(const SimLog&) = delete;

    // "-" logs to standard error.
    bool open(const std::string& path, std::string& error);

    void command(std::string_view line) { write("", line); }
    void unknown(std::string_view line) { write("? ", line); }
    void reply(std::string_view bytes) { write("> ", bytes); }
    void event(std::string_view text) { write("! ", text); }

    static std::string escape(std::string_view bytes);

private:
    void write(std::string_view mark, std::string_view text);

    int fd_ = -1;
    bool owned_ = false;
};
