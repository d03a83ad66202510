#include "DroppedPort.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nettest {

namespace {

// Runs nft with a script on its standard input; whether it took it.
bool nft(const std::string& script)
{
    std::string command = "nft -f - >/dev/null 2>&1 <<'EOF'\n" + script + "\nEOF\n";
    return std::system(command.c_str()) == 0;
}

// A name of its own for each table, also for two in one process.
std::string tableName(const char* what)
{
    static std::atomic<int> count{0};
    return std::string("pirvsample_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(count++);
}

// Removes the tables a test process left when it was killed before it could:
// those named for a process that is gone.
void removeStaleTables()
{
    FILE* listing = ::popen("nft list tables 2>/dev/null", "r");
    if (!listing) return;
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, listing)) > 0;) text.append(buffer, n);
    ::pclose(listing);
    static const std::regex table("table inet (pirvsample_(drop|probe)_([0-9]+)_[0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), table), end; it != end; ++it) {
        pid_t owner = static_cast<pid_t>(std::stol((*it)[3].str()));
        if (::kill(owner, 0) != 0 && errno == ESRCH) nft("delete table inet " + (*it)[1].str());
    }
}

// A process of its own, in a session of its own, that removes the table once
// this process has gone, however it went (a failure, SIGTERM from a time-out,
// SIGKILL): it waits for the end of a pipe only this process holds open.
pid_t startWarden(const std::string& table, int& pipeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::string script = "cat >/dev/null; nft delete table inet " + table + " >/dev/null 2>&1";
    pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of the test's may stay open in it: not a socket whose close a
        // test waits for, nor the output CTest reads to its end.
        ::setsid();
        ::dup2(fds[0], 0);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::closefrom(3);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return -1;
    }
    pipeEnd = fds[1];
    return pid;
}

}  // namespace

DroppedPort::DroppedPort(std::uint16_t port) : table_(tableName("drop"))
{
    removeStaleTables();
    warden_ = startWarden(table_, wardenPipe_);
    std::string p = std::to_string(port);
    installed_ = nft("table inet " + table_ + " {\n chain out {\n  type filter hook output priority 0;\n"
                     "  tcp dport " + p + " drop\n  tcp sport " + p + " drop\n }\n}");
}

DroppedPort::~DroppedPort()
{
    if (installed_) nft("delete table inet " + table_);
    if (wardenPipe_ >= 0) ::close(wardenPipe_);
    if (warden_ > 0) ::waitpid(warden_, nullptr, 0);
}

bool DroppedPort::usable()
{
    std::string probe = tableName("probe");
    return nft("table inet " + probe + " {}\ndelete table inet " + probe);
}

}  // namespace nettest
