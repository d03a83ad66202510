/*
 * Writes a ser2net configuration, starts the program on it and holds the constructor until each
 * port listens or the start has failed. Both constructors end in start(), which spawns the child
 * and polls the kernel's socket tables through waitListening(). A failure is kept as text in
 * failure_, whose emptiness is what started() reports. kill() and stop() differ only in the
 * signal; both collect the child through reap(), which resets pid_ so that a later call does
 * nothing.
 */
#include "Ser2netProcess.h"

#include "LoopbackTcp.h"

#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whether 127.0.0.1:port is in the listening state, from the kernel's table,
// so that readiness is seen without a connection that ser2net would serve.
bool listening(std::uint16_t port)
{
    char loopback[32], any[32], any6[48];
    std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
    // An accepter with no address listens on every one, IPv6 with IPv4 beside it.
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    std::snprintf(any6, sizeof any6, "00000000000000000000000000000000:%04X", port);
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is a listening socket; the table's heading line fails this test and needs
            // no skipping.
            if ((local == loopback || local == any || local == any6) && state == "0A") return true;
        }
    }
    return false;
}

}  // namespace

Ser2netProcess::Ser2netProcess(const std::string& directory, const std::string& device,
                               std::vector<Accepter> accepters, Locking locking)
    : accepters_(std::move(accepters))
{
    if (::access(SER2NET_PATH, X_OK) != 0) {
        failure_ = std::string("ser2net is not installed at ") + SER2NET_PATH +
                   " (scripts/install-deps.sh installs it)";
        return;
    }
    std::ostringstream configuration;
    for (std::size_t i = 0; i < accepters_.size(); ++i) {
        std::uint16_t port = freeLoopbackPort();
        ports_.push_back(port);
        const Accepter& a = accepters_[i];
        std::string stack = a.scheme == "rfc2217" ? "telnet(rfc2217)," : "";
        if (!a.ssl.empty()) stack += "ssl(" + a.ssl + "),";
        // The index in the anchor keeps the connection names distinct, and the leading blanks are
        // YAML structure.
        configuration << "connection: &port" << i << "\n"
                      << "  accepter: " << stack << "tcp,127.0.0.1," << port << "\n"
                      << "  connector: serialdev," << device << "," << a.lineOptions << ",local\n";
        if (!a.authDirectory.empty()) configuration << "  options:\n    authdir: " << a.authDirectory << "\n";
    }
    start(directory, configuration.str(), locking);
}

// The ports only tell start() what to wait for and must match the configuration. accepters_ stays
// empty here, so url() throws std::out_of_range; port() works.
Ser2netProcess::Ser2netProcess(const std::string& directory, const std::string& configuration,
                               std::vector<std::uint16_t> ports)
    : ports_(std::move(ports))
{
    if (::access(SER2NET_PATH, X_OK) != 0) {
        failure_ = std::string("ser2net is not installed at ") + SER2NET_PATH +
                   " (scripts/install-deps.sh installs it)";
        return;
    }
    start(directory, configuration, Locking::none);
}

void Ser2netProcess::start(const std::string& directory, const std::string& configuration, Locking locking)
{
    std::string config = directory + "/ser2net.yaml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ser2net reads it.
    std::ofstream(config) << configuration;

    // -n: in the foreground, so the pid is its own; -u: no UUCP lock files,
    // which need /var/lock and outlive a killed server, unless a test asks for them.
    std::string pidFile = directory + "/ser2net.pid";
    std::vector<std::string> args = {SER2NET_PATH, "-n", "-c", config, "-P", pidFile};
    // Position 2 lies between -n and -c, which keeps -c next to its file name.
    if (locking == Locking::none) args.insert(args.begin() + 2, "-u");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string output = directory + "/ser2net.out";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This must follow the open: stderr copies whatever stdout is at that moment, and only then do
    // both end up in the output file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_ = childprocess::spawn(SER2NET_PATH, std::move(args), actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) {
        failure_ = "cannot start ser2net";
        return;
    }
    if (!waitListening(5000)) {
        std::ifstream said(output);
        std::ostringstream text;
        text << said.rdbuf();
        failure_ = "ser2net did not listen within 5 s: " + text.str();
        kill();
    }
}

Ser2netProcess::~Ser2netProcess() { stop(); }

std::string Ser2netProcess::url(std::size_t index) const
{
    return accepters_.at(index).scheme + "://127.0.0.1:" + std::to_string(ports_.at(index));
}

bool Ser2netProcess::waitListening(int timeoutMs) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        bool all = true;
        // All ports must be found listening in the same pass; an empty list counts as ready.
        for (std::uint16_t port : ports_) all = all && listening(port);
        if (all) return true;
        int status = 0;
        // WNOHANG gives 0 while the child runs, so a ser2net that exits early ends the wait before
        // the deadline.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Ser2netProcess::reap()
{
    if (pid_ <= 0) return;
    childprocess::reap(pid_, 5000);
    pid_ = -1;
}

void Ser2netProcess::kill()
{
    // The guard matters because a pid of -1 would send the signal to every process the user may
    // signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    reap();
}

void Ser2netProcess::stop()
{
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    reap();
}
