#include "PirvCtl.h"

#include "controller/StageController.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#ifndef _WIN32
#include "comm/posix/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
extern "C" void askToStop(int signalNumber) { pirvctl::interruptSignal = signalNumber; }
#else
// A second signal, while the first is still ending the command, ends pirvctl at
// once, its device's lock removed.
extern "C" void askToStop(int signalNumber)
{
    if (pirvctl::interruptSignal == 0) {
        pirvctl::interruptSignal = signalNumber;
        return;
    }
    comm::removeHeldUucpLocks();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}
#endif

// Ctrl+C, a kill or a closed terminal ends the wait at its next attempt, so
// pirvctl can close the port and say where the stage was left; without
// SA_RESTART, so a sleep ends too.
void catchStopSignals()
{
#ifdef _WIN32
    std::signal(SIGINT, askToStop);
    std::signal(SIGTERM, askToStop);
#else
    struct sigaction action{};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
#endif
}

// A standard output or error closed at the start (>&-) is held by /dev/null
// opened read-only, as gnulib's stdopen does: its writes still fail, as on the
// closed descriptor, and no port or socket opened later takes its number and
// gets what was meant for the terminal.
void holdClosedOutputs()
{
#ifndef _WIN32
    for (int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(descriptor, F_GETFD) != -1) continue;
        int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != descriptor) {
            ::dup2(held, descriptor);
            ::close(held);
        }
    }
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    holdClosedOutputs();
    catchStopSignals();
    StageController controller;
    // What the command got is written at the end, in one piece, so that a write
    // that fails is known with its cause and decides the exit status.
    std::ostringstream out;
    int status = pirvctl::run(argc, argv, controller, out, std::cerr);
    return pirvctl::writeOutput(out.str(), stdout, status, std::cerr);
}
