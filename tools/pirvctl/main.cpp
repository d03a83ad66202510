#include "PirvCtl.h"

#include "controller/StageController.h"

#include <csignal>
#include <iostream>

#ifndef _WIN32
#include "comm/posix/UucpLock.h"

#include <signal.h>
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

}  // namespace

int main(int argc, char** argv)
{
    catchStopSignals();
    StageController controller;
    return pirvctl::run(argc, argv, controller, std::cout, std::cerr);
}
