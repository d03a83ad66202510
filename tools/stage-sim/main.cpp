// stage-sim: a simulated two-axis stage controller on a pseudo-terminal.
#include "PirvVersion.h"
#include "SimOptions.h"
#include "SimServer.h"

#include <cstdio>

// Exit status 2 means refused options, 1 a failed start; otherwise it is the server's own.
int main(int argc, char** argv)
{
    SimOptions options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "stage-sim: %s\nTry 'stage-sim --help'.\n", error.c_str());
        return 2;
    }
    // Help and version are answered before any server exists, so neither opens a device.
    if (options.help) {
        std::fputs(usageText(argv[0]).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("stage-sim %s\n", projectVersion::text);
        return 0;
    }
    // The server keeps a reference to the options, so they must outlive it.
    SimServer server(options);
    if (!server.start(error)) {
        std::fprintf(stderr, "stage-sim: %s\n", error.c_str());
        return 1;
    }
    return server.run();
}
