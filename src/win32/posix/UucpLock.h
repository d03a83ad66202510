// The UUCP lock files by which programs on a Linux machine share a serial device
// (ser2net, minicom, cu): /var/lock/LCK..NAME holding the holder's PID as ten
// characters and a newline. Names follow ser2net 4.3.11, so that it and this
// program see each other's locks. One thread; no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace win32 {

// Where the lock files live.
constexpr const char* uucpLockDirectory = "/var/lock";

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
// device; nothing when neither lock exists, or its process is gone. The PID may
// be this process's own.
std::optional<long> uucpLockHolder(const std::string& devicePath);

// The locks of one open device, taken at Take and removed at Release (or when
// the object goes).
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes every lock of uucpLockNames(devicePath); a stale one (its process is
    // gone, or it names none) is taken over. A lock that this process holds
    // already counts as taken and stays with its first taker. When another live
    // process holds one, nothing is kept and the result is its PID. Where no lock
    // file can be written at all (no lock directory, a read-only one), the device
    // goes unlocked, as other programs' locks are still honoured.
    std::optional<long> Take(const std::string& devicePath);
    // Removes the lock files this object wrote, while they still name this process.
    void Release();

private:
    std::vector<std::string> files_;
};

}  // namespace win32
