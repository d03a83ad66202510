#include "win32/posix/UucpLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace win32 {

namespace {

// A lock file is at most a PID, its padding and a newline; more is not a lock.
constexpr std::size_t maxLockFileBytes = 64;

std::string lockFilePath(const std::string& name) { return std::string(uucpLockDirectory) + "/" + name; }

bool alive(long pid)
{
    if (pid <= 0 || pid > INT_MAX) return false;
    // EPERM: the process exists, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::string> readSmallFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buffer[maxLockFileBytes];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The PID a lock file names: ASCII digits after blanks, as every current program
// writes it. Nothing for a file that names no process.
std::optional<long> lockFilePid(const std::string& path)
{
    std::optional<std::string> text = readSmallFile(path);
    // Another program creates its lock and writes the PID in two steps: a file
    // found empty is read once more before it counts as naming no one.
    if (text && text->empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = readSmallFile(path);
    }
    if (!text || text->empty()) return std::nullopt;
    const char* start = text->c_str();
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || pid <= 0) return std::nullopt;
    return pid;
}

// The live holder of the lock file at path, if any.
std::optional<long> liveHolder(const std::string& path)
{
    std::optional<long> pid = lockFilePid(path);
    if (pid && alive(*pid)) return pid;
    return std::nullopt;
}

enum class Taking { Taken, Ours, Held, Unlockable };

Taking takeOne(const std::string& path, long& holder)
{
    char text[16];
    int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    // A stale lock is removed and the creation tried again; a second program doing
    // the same at once makes one more round at most.
    for (int round = 0; round < 3; ++round) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            // One write, so that a reader finds the whole PID or an empty file.
            bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return Taking::Unlockable;
            }
            return Taking::Taken;
        }
        if (errno != EEXIST) return Taking::Unlockable;
        if (std::optional<long> pid = liveHolder(path)) {
            if (*pid == static_cast<long>(::getpid())) return Taking::Ours;
            holder = *pid;
            return Taking::Held;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Taking::Unlockable;
    }
    return Taking::Unlockable;
}

}  // namespace

std::string uucpLockName(const std::string& devicePath)
{
    if (devicePath.rfind("/dev/pts/", 0) == 0) return "";
    std::string name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.substr(5) : devicePath;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

std::vector<std::string> uucpLockNames(const std::string& devicePath)
{
    std::vector<std::string> names;
    if (std::string own = uucpLockName(devicePath); !own.empty()) names.push_back(own);
    if (char* resolved = ::realpath(devicePath.c_str(), nullptr)) {
        std::string device = uucpLockName(resolved);
        std::free(resolved);
        if (!device.empty() && std::find(names.begin(), names.end(), device) == names.end()) {
            names.push_back(device);
        }
    }
    return names;
}

std::optional<long> uucpLockHolder(const std::string& devicePath)
{
    for (const std::string& name : uucpLockNames(devicePath)) {
        if (std::optional<long> pid = liveHolder(lockFilePath(name))) return pid;
    }
    return std::nullopt;
}

UucpLock::UucpLock(UucpLock&& other) noexcept : files_(std::move(other.files_)) { other.files_.clear(); }

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept
{
    if (this != &other) {
        Release();
        files_ = std::move(other.files_);
        other.files_.clear();
    }
    return *this;
}

std::optional<long> UucpLock::Take(const std::string& devicePath)
{
    Release();
    for (const std::string& name : uucpLockNames(devicePath)) {
        std::string path = lockFilePath(name);
        long holder = 0;
        switch (takeOne(path, holder)) {
        case Taking::Taken: files_.push_back(path); break;
        case Taking::Ours:
        case Taking::Unlockable: break;
        case Taking::Held:
            Release();
            return holder;
        }
    }
    return std::nullopt;
}

void UucpLock::Release()
{
    for (const std::string& path : files_) {
        // Taken over meanwhile (this process seen as gone): the file is another's now.
        std::optional<long> pid = lockFilePid(path);
        if (pid && *pid == static_cast<long>(::getpid())) ::unlink(path.c_str());
    }
    files_.clear();
}

}  // namespace win32
