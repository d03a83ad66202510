// The command-line client's whole behaviour, apart from the process entry, so
// tests and fuzzers can run it on any controller and streams.
#pragma once

#include <iosfwd>

class StageController;

namespace pirvctl {

enum ExitCode {
    exitDone = 0,
    exitNoAnswer = 1,  // the controller did not answer, a motion wait gave up, or --timeout ran out
    exitUsage = 2,     // bad usage or a rejected value
    exitNoPort = 3,    // the port did not open
};

// errIsTerminal: err reaches a person, who is told when a query goes unanswered.
int run(int argc, const char* const* argv, StageController& controller, std::ostream& out,
        std::ostream& err, bool errIsTerminal = false);

}  // namespace pirvctl
