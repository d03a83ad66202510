#include "PirvCtl.h"

#include "controller/StageController.h"

#include <csignal>
#include <iostream>

namespace {

extern "C" void askToStop(int signalNumber) { pirvctl::interruptSignal = signalNumber; }

// Ctrl+C or a kill ends the wait at its next attempt, so pirvctl can close the
// port and say where the stage was left; without SA_RESTART, so a sleep ends too.
void catchStopSignals()
{
#ifdef _WIN32
    std::signal(SIGINT, askToStop);
    std::signal(SIGTERM, askToStop);
#else
    struct sigaction action{};
    action.sa_handler = askToStop;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM}) ::sigaction(signalNumber, &action, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    catchStopSignals();
    StageController controller;
    return pirvctl::run(argc, argv, controller, std::cout, std::cerr);
}
