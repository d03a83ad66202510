// Starting and ending the programs a test runs as child processes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace childprocess {

// Starts program with args (args[0] its name) and the file actions, with
// default signal handling and nothing blocked, whatever the test runner has
// set up; the pid, or -1 when it could not be started.
pid_t spawn(const char* program, std::vector<std::string> args, const posix_spawn_file_actions_t& actions);

// Waits at most timeoutMs for pid to end, and kills it with SIGKILL if it has
// not; the exit status as waitpid gives it, or -1 when it had to be killed or
// could not be waited for.
int reap(pid_t pid, int timeoutMs);

// What run says when a forked child runs it as an unprivileged user (nobody,
// when the test runs as root; the test's own user otherwise); nothing when the
// child could not become that user or did not end cleanly.
std::optional<std::string> saidAsUnprivileged(const std::function<std::string()>& run);

}  // namespace childprocess
