#include "comm/posix/UucpLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace comm {

namespace {

// A lock file is at most a PID, its padding and a newline; more is not a lock.
constexpr std::size_t maxLockFileBytes = 64;

std::string lockFilePath(const std::string& name) { return std::string(uucpLockDirectory) + "/" + name; }

// The PID of a lock file's text: blanks, digits and one newline at most, as
// every current program writes it; 0 for anything else. No library call, so
// that a signal handler may use it.
long pidOfText(const char* text, std::size_t length)
{
    std::size_t at = 0;
    while (at < length && text[at] == ' ') ++at;
    long pid = 0;
    std::size_t digits = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        if (pid > INT_MAX / 10) return 0;
        pid = pid * 10 + (text[at] - '0');
    }
    if (at < length && text[at] == '\n') ++at;
    if (digits == 0 || at != length || pid > INT_MAX) return 0;
    return pid;
}

// The PID the file at path names, read with async-signal-safe calls only: -1
// when there is no file to read, 0 when it names none that is read here.
long readLockPid(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    char buffer[maxLockFileBytes];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n < 0) return 0;
    return pidOfText(buffer, static_cast<std::size_t>(n));
}

// The PID a lock file names: -1 when it does not exist, 0 when it names none.
long lockFilePid(const std::string& path)
{
    long pid = readLockPid(path.c_str());
    // Another program creates its lock and writes the PID in two steps: a file
    // found without a PID is read once more before it counts as naming no one.
    if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid = readLockPid(path.c_str());
    }
    return pid;
}

// Only a process that kill says does not exist is gone; EPERM is a live
// process under another user (ser2net run as root).
bool gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

enum class Verdict { Free, Stale, Ours, Held, Unread };

Verdict verdictOn(const std::string& path, long& pid)
{
    pid = lockFilePid(path);
    if (pid < 0) return Verdict::Free;
    if (pid == 0) return Verdict::Unread;
    if (pid == static_cast<long>(::getpid())) return Verdict::Ours;
    return gone(pid) ? Verdict::Stale : Verdict::Held;
}

// The lock files this process holds, where a signal handler finds them: fixed
// slots, each free, being written or read by the program, or in use.
constexpr int slotFree = 0, slotBusy = 1, slotInUse = 2;
struct HeldSlot {
    std::atomic<int> state{slotFree};
    char path[PATH_MAX];
};
HeldSlot heldSlots[32];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

int rememberHeld(const std::string& path)
{
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < static_cast<int>(std::size(heldSlots)); ++slot) {
        int expected = slotFree;
        if (heldSlots[slot].state.compare_exchange_strong(expected, slotBusy)) {
            std::memcpy(heldSlots[slot].path, path.c_str(), path.size() + 1);
            heldSlots[slot].state.store(slotInUse);
            return slot;
        }
    }
    // More locks than slots: this one is only removed by Release.
    return -1;
}

void forgetHeld(int slot)
{
    if (slot >= 0) heldSlots[slot].state.store(slotFree);
}

// Unlinks the lock at path while it names this process: one taken over meanwhile
// (this process seen as gone) is another's now.
void removeIfOurs(const char* path)
{
    if (readLockPid(path) == static_cast<long>(::getpid())) ::unlink(path);
}

enum class Taking { Taken, Ours, Held, Unread, Unlockable };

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
        switch (verdictOn(path, holder)) {
        case Verdict::Free: continue;
        case Verdict::Ours: return Taking::Ours;
        case Verdict::Held: return Taking::Held;
        case Verdict::Unread: holder = 0; return Taking::Unread;
        case Verdict::Stale:
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Taking::Unlockable;
            break;
        }
    }
    return Taking::Unlockable;
}

std::string resolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return "";
    std::string text = resolved;
    std::free(resolved);
    return text;
}

// The device's other names in the alias directories that have a lock name of
// their own, its own names left out.
std::vector<std::string> aliasPaths(const std::string& device, const std::vector<std::string>& directories,
                                    const std::vector<std::string>& ownNames)
{
    std::vector<std::string> paths;
    if (device.empty()) return paths;
    for (const std::string& directory : directories) {
        DIR* dir = ::opendir(directory.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            std::string path = directory + "/" + entry->d_name;
            if (entry->d_name[0] == '.' || resolvedPath(path) != device) continue;
            std::string name = uucpLockName(path);
            if (!name.empty() && std::find(ownNames.begin(), ownNames.end(), name) == ownNames.end())
                paths.push_back(path);
        }
        ::closedir(dir);
    }
    return paths;
}

extern "C" void removeLocksAndEnd(int signalNumber)
{
    int saved = errno;
    removeHeldUucpLocks();
    errno = saved;
    // The handler was reset to the default on entry; the signal, blocked while
    // this runs, ends the process as soon as it returns.
    ::raise(signalNumber);
}

}  // namespace

const std::vector<std::string>& uucpAliasDirectories()
{
    static const std::vector<std::string> directories{"/dev/serial/by-id", "/dev/serial/by-path"};
    return directories;
}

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
    if (std::string resolved = resolvedPath(devicePath); !resolved.empty()) {
        std::string device = uucpLockName(resolved);
        if (!device.empty() && std::find(names.begin(), names.end(), device) == names.end()) {
            names.push_back(device);
        }
    }
    return names;
}

std::optional<long> uucpLockHolder(const std::string& devicePath)
{
    for (const std::string& name : uucpLockNames(devicePath)) {
        long pid = 0;
        Verdict verdict = verdictOn(lockFilePath(name), pid);
        if (verdict == Verdict::Held || verdict == Verdict::Ours) return pid;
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

std::optional<UucpLockRefusal> UucpLock::Take(const std::string& devicePath,
                                              const std::vector<std::string>& aliasDirectories)
{
    Release();
    std::vector<std::string> names = uucpLockNames(devicePath);
    // Another name of the device, as another program may have been given it: its
    // lock refuses too, but is neither taken nor taken over.
    for (const std::string& alias : aliasPaths(resolvedPath(devicePath), aliasDirectories, names)) {
        std::string path = lockFilePath(uucpLockName(alias));
        long pid = 0;
        Verdict verdict = verdictOn(path, pid);
        if (verdict == Verdict::Held || verdict == Verdict::Unread) return UucpLockRefusal{path, pid};
    }
    for (const std::string& name : names) {
        std::string path = lockFilePath(name);
        long holder = 0;
        switch (takeOne(path, holder)) {
        case Taking::Taken: files_.push_back({path, rememberHeld(path)}); break;
        case Taking::Ours:
        case Taking::Unlockable: break;
        case Taking::Held:
        case Taking::Unread:
            Release();
            return UucpLockRefusal{path, holder};
        }
    }
    return std::nullopt;
}

void UucpLock::Release()
{
    for (const Held& held : files_) {
        removeIfOurs(held.path.c_str());
        forgetHeld(held.slot);
    }
    files_.clear();
}

void removeHeldUucpLocks()
{
    for (HeldSlot& slot : heldSlots) {
        if (slot.state.load() == slotInUse) removeIfOurs(slot.path);
    }
}

void removeUucpLocksOnStopSignals()
{
    struct sigaction action{};
    action.sa_handler = removeLocksAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace comm
