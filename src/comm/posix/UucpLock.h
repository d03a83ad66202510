// The UUCP lock files by which programs on a Linux machine share a serial device
// (ser2net, minicom, cu): /var/lock/LCK..NAME holding the holder's PID as ten
// characters and a newline. Names follow ser2net 4.3.11, so that it and this
// program see each other's locks. One thread; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace comm {

// Where the lock files live.
constexpr const char* uucpLockDirectory = "/var/lock";

// Where udev keeps the other names of a serial device, each a link to its node.
const std::vector<std::string>& uucpAliasDirectories();

// The lock file's name for a device path, as ser2net forms it: a leading "/dev/"
// dropped and every further '/' turned into '_' ("/dev/ttyUSB0" gives
// "LCK..ttyUSB0", "/run/stage/com1" gives "LCK.._run_stage_com1"). Empty for a
// pseudo-terminal slave ("/dev/pts/N"), which ser2net does not lock.
std::string uucpLockName(const std::string& devicePath);

// The lock names that guard a path: its own and, when the path is a link or
// otherwise spelt another way, that of the device it resolves to, so that a
// by-id name and its ttyUSB0 are one device. Names that are empty are left out.
std::vector<std::string> uucpLockNames(const std::string& devicePath);

// The PID of a live process that holds the lock of the path or of its resolved
// device; nothing when neither lock exists, its process is gone, or it names
// none in a form read here. The PID may be this process's own.
std::optional<long> uucpLockHolder(const std::string& devicePath);

// What keeps a device from being locked: the lock file in the way and the live
// PID it names, or 0 when it names none in a form read here (binary, empty,
// text), which may be another program's lock all the same.
struct UucpLockRefusal {
    std::string file;
    long pid = 0;
};

// The locks of one open device, taken at Take and removed at Release (or when
// the object goes, or when a stop signal ends the process: see
// removeUucpLocksOnStopSignals).
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes every lock of uucpLockNames(devicePath), after looking at the locks
    // of the device's other names in aliasDirectories. Only a lock whose PID is
    // provably gone is stale and taken over; one naming a live process (of any
    // user) or none that can be read refuses, and nothing is kept. A lock that
    // this process holds already counts as taken and stays with its first taker.
    // Where no lock file can be written at all (no lock directory, a read-only
    // one), the device goes unlocked, as other programs' locks are still honoured.
    std::optional<UucpLockRefusal> Take(const std::string& devicePath,
                                        const std::vector<std::string>& aliasDirectories = uucpAliasDirectories());
    // Removes the lock files this object wrote, while they still name this process.
    void Release();

private:
    struct Held {
        std::string path;
        int slot;  // its place in the list a signal handler reads, or -1
    };
    std::vector<Held> files_;
};

// Removes every lock file a UucpLock of this process holds, where it still names
// this process. Safe in a signal handler: it allocates nothing and makes only
// async-signal-safe calls.
void removeHeldUucpLocks();

// SIGTERM, SIGINT and SIGHUP remove the held locks, then end the process as the
// signal would have without a handler.
void removeUucpLocksOnStopSignals();

}  // namespace comm
