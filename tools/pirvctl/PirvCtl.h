// The command-line client's whole behaviour, apart from the process entry, so
// tests and fuzzers can run it on any controller and streams.
#pragma once

#include <csignal>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

class StageController;

namespace comm {
struct PortInfo;
}

namespace pirvctl {

// Each way a command can end has its own status; --help, the manual page and
// the README give the same table.
enum ExitCode {
    exitDone = 0,
    exitNoAnswer = 1,     // no valid reply: a silent controller, --timeout before a reply, noise
    exitUsage = 2,        // bad usage or a rejected value; the port is not touched
    exitNoPort = 3,       // the port did not open
    exitAtLimit = 4,      // the axis stopped at a limit, short of where it was sent
    exitStillMoving = 5,  // the wait ended while the stage was still moving
    exitLineLost = 6,     // the device went away
    exitNotWritten = 7,   // what the command got could not be written to standard output
    exitSignalBase = 128,  // interrupted: 128 and the signal's number, 130 for SIGINT
};

// The number of a signal that asks pirvctl to stop (SIGINT, SIGTERM), set by
// the process's handler; a wait in progress then ends at its next attempt.
extern volatile std::sig_atomic_t interruptSignal;

int run(int argc, const char* const* argv, StageController& controller, std::ostream& out,
        std::ostream& err);

// Writes what a run printed to file (standard output) and flushes it; a write
// that fails (a full disk, a closed descriptor) is said on err with its cause
// and ends a run that was done with exitNotWritten. The run's status otherwise.
int writeOutput(const std::string& text, std::FILE* file, int status, std::ostream& err);

// `pirvctl ports`: one device per line, in plain columns.
void printPorts(std::ostream& out, const std::vector<comm::PortInfo>& ports);

}  // namespace pirvctl
