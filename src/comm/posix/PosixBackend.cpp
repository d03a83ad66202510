#include "comm/posix/PosixBackend.h"

#include "comm/PortNames.h"
#include "comm/PortList.h"
#include "comm/posix/UucpLock.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace comm {

namespace {

thread_local DWORD lastError = 0;

// The performance counter counts CLOCK_MONOTONIC's nanoseconds.
constexpr std::int64_t nanosecondsPerSecond = 1000000000;

struct BaudEntry {
    DWORD rate;
    speed_t speed;
};

constexpr BaudEntry baudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

bool speedForRate(DWORD rate, speed_t& speed)
{
    for (const BaudEntry& entry : baudTable) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

DWORD rateForSpeed(speed_t speed)
{
    for (const BaudEntry& entry : baudTable) {
        if (entry.speed == speed) return entry.rate;
    }
    return 0;
}

// The line as a serial driver presents it on Windows: every byte passes both ways
// unchanged, no flow control, no line editing, echo or signals, the modem lines
// ignored; reads never block in the driver, the time-outs are applied here instead.
void makeRaw(termios& tio)
{
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    tio.c_cflag &= ~CRTSCTS;
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

// A device that went away (adapter pulled, pseudo-terminal peer closed) hangs up.
bool hungUp(int fd)
{
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

enum class TerminalKind { SerialLine, Console, NotATerminal };

// Which kind of character device the numbers name. Pseudo-terminal slaves have
// no entry under /sys; every other terminal is in the tty class there.
TerminalKind terminalKind(dev_t device)
{
    unsigned kind = major(device), unit = minor(device);
    // UNIX98 pseudo-terminal slaves: the simulator's and the tests' lines.
    if (kind >= 136 && kind <= 143) return TerminalKind::SerialLine;
    // /dev/tty, /dev/console, /dev/ptmx, and the virtual consoles tty0 to tty63.
    if (kind == 5 || (kind == 4 && unit < 64)) return TerminalKind::Console;
    std::string entry = "/sys/dev/char/" + std::to_string(kind) + ":" + std::to_string(unit) + "/subsystem";
    char target[PATH_MAX];
    ssize_t n = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string subsystem(target, static_cast<std::size_t>(n));
        return subsystem.size() >= 4 && subsystem.compare(subsystem.size() - 4, 4, "/tty") == 0
                   ? TerminalKind::SerialLine
                   : TerminalKind::NotATerminal;
    }
    // Without /sys, the serial drivers' fixed numbers: ttyS, ttyUSB, ttyACM and the
    // low-density serial ports.
    if (::access("/sys/dev/char", F_OK) != 0 && (kind == 4 || kind == 188 || kind == 166 || kind == 204)) {
        return TerminalKind::SerialLine;
    }
    return TerminalKind::NotATerminal;
}

}  // namespace

PosixBackend::~PosixBackend()
{
    for (auto& [handle, dev] : devices_) {
        if (dev.fd >= 0) ::close(dev.fd);
    }
}

namespace {

// Each errno the device calls give, as the port sees it: the Win32 error of a
// failed open, that of a call on a line that was open (where a device that went
// away says EIO, ENXIO or ENODEV: the hang-up), and the reason for the operator.
// A reason left null is the system's own words for the errno.
struct ErrnoEntry {
    int error;
    DWORD beforeOpen;
    DWORD onOpenLine;
    const char* reason;
};

constexpr const char* noDevice = "no such device";
// With the hint that names the user the process runs as (reasonFromErrno): a
// server that Starter runs as tango needs tango in dialout, not its operator.
constexpr const char* noPermission = "permission denied";
constexpr const char* heldElsewhere = "busy; another program holds it";

constexpr ErrnoEntry errnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, noDevice},
    {ENODEV, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED, noDevice},
    {ENXIO, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED, noDevice},
    {EIO, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, nullptr},
    {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, noPermission},
    {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, noPermission},
    {EBUSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, heldElsewhere},
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, heldElsewhere},
    {ENOTTY, ERROR_INVALID_NAME, ERROR_INVALID_NAME, "not a terminal"},
    {EBADF, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, nullptr},
    {EINVAL, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, nullptr},
};
constexpr ErrnoEntry otherErrno{0, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, nullptr};

const ErrnoEntry& errnoEntry(int error)
{
    for (const ErrnoEntry& entry : errnoTable) {
        if (entry.error == error) return entry;
    }
    return otherErrno;
}

}  // namespace

DWORD PosixBackend::errorFromErrno(int error) { return errnoEntry(error).beforeOpen; }

DWORD PosixBackend::lineErrorFromErrno(int error) { return errnoEntry(error).onOpenLine; }

std::string PosixBackend::reasonFromErrno(int error)
{
    const char* reason = errnoEntry(error).reason;
    if (reason == noPermission)
        return std::string(noPermission) + "; is the user " + ownerName(::geteuid()) + " in the dialout group?";
    return reason ? reason : std::strerror(error);
}

namespace {

// Whether the device is one of the kernel's active consoles as the list names
// them ("tty0 ttyS0"), each told by its numbers: /sys/class/tty/NAME/dev, else
// the node /dev/NAME.
bool isActiveConsole(dev_t device, const std::string& consoleList)
{
    int fd = ::open(consoleList.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    std::string names(text, static_cast<std::size_t>(n));
    for (std::size_t start = names.find_first_not_of(" \n"); start != std::string::npos;) {
        std::size_t end = names.find_first_of(" \n", start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? end : names.find_first_not_of(" \n", end);
        if (name.find("..") != std::string::npos) continue;
        unsigned kind = 0, unit = 0;
        if (FILE* numbers = std::fopen(("/sys/class/tty/" + name + "/dev").c_str(), "re")) {
            bool read = std::fscanf(numbers, "%u:%u", &kind, &unit) == 2;
            std::fclose(numbers);
            if (read && makedev(kind, unit) == device) return true;
            if (read) continue;
        }
        struct stat node{};
        if (::stat(("/dev/" + name).c_str(), &node) == 0 && S_ISCHR(node.st_mode) && node.st_rdev == device)
            return true;
    }
    return false;
}

// The session whose controlling terminal the device is, found among the
// processes in /proc (tty_nr, the seventh field of each stat, holds the numbers
// of the process's controlling terminal); 0 when none has it.
pid_t sessionOnTerminal(dev_t device)
{
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[1024];
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) continue;
        text[n] = '\0';
        // The command name in parentheses may hold anything, a ')' too.
        const char* rest = std::strrchr(text, ')');
        char state = 0;
        long parent = 0, group = 0, session = 0, terminal = 0;
        if (!rest || std::sscanf(rest + 1, " %c %ld %ld %ld %ld", &state, &parent, &group, &session, &terminal) != 5)
            continue;
        unsigned long numbers = static_cast<unsigned long>(terminal);
        unsigned kind = (numbers >> 8) & 0xfff, unit = (numbers & 0xff) | ((numbers >> 12) & 0xfff00);
        if (terminal != 0 && makedev(kind, unit) == device && session > 0) {
            found = static_cast<pid_t>(session);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string inUseBySession(pid_t session)
{
    return "the controlling terminal of session " + std::to_string(session) + ", not a free serial line";
}

}  // namespace

std::optional<PosixBackend::Refusal> PosixBackend::refusalBeforeOpen(const std::string& path,
                                                                     const std::string& consoleList)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        int error = errno;
        return Refusal{errorFromErrno(error), permissionReason(path, error)};
    }
    if (!S_ISCHR(info.st_mode)) return Refusal{errorFromErrno(ENOTTY), reasonFromErrno(ENOTTY)};
    switch (terminalKind(info.st_rdev)) {
    case TerminalKind::SerialLine: break;
    case TerminalKind::Console: return Refusal{ERROR_INVALID_NAME, "a console, not a serial line"};
    case TerminalKind::NotATerminal: return Refusal{errorFromErrno(ENOTTY), reasonFromErrno(ENOTTY)};
    }
    // The kernel writes its messages there, and a login may run on it.
    if (isActiveConsole(info.st_rdev, consoleList))
        return Refusal{ERROR_INVALID_NAME, "the kernel's active console, not a free serial line"};
    return std::nullopt;
}

HANDLE PosixBackend::failOpen(const std::string& path, int error)
{
    return failOpen(path, errorFromErrno(error), permissionReason(path, error));
}

std::string PosixBackend::permissionReason(const std::string& path, int error)
{
    // The dialout hint helps only where dialout owns the device; elsewhere the
    // owner, group and mode say who may open it.
    struct stat info{};
    if ((error != EACCES && error != EPERM) || ::stat(path.c_str(), &info) != 0 || groupName(info.st_gid) == "dialout")
        return reasonFromErrno(error);
    return "permission denied (owner " + ownerName(info.st_uid) + ", group " + groupName(info.st_gid) + ", mode " +
           modeText(info.st_mode) + ")";
}

HANDLE PosixBackend::failOpen(const std::string& path, DWORD error, const std::string& reason)
{
    lastError = error;
    SetLastOpenFailure({path, reason});
    return INVALID_HANDLE_VALUE;
}

BOOL PosixBackend::fail(DWORD error)
{
    lastError = error;
    return FALSE;
}

PosixBackend::Device* PosixBackend::device(HANDLE file)
{
    std::lock_guard<std::mutex> lock(handlesLock_);
    auto it = devices_.find(file);
    return it == devices_.end() ? nullptr : &it->second;
}

HANDLE PosixBackend::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                 LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD,
                                 HANDLE)
{
    // A COM port by its number; any other name is the device's own path.
    std::optional<std::string> path;
    if (fileName && *fileName) path = comPortNumber(fileName) ? devicePathForPort(fileName) : fileName;
    if (!path || creationDisposition != OPEN_EXISTING) {
        lastError = path ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
        SetLastOpenFailure({path.value_or(fileName ? fileName : ""),
                            path ? "not opened as an existing device" : "no device for this port name"});
        return INVALID_HANDLE_VALUE;
    }
    // Only a terminal device is opened at all, told from its numbers before the
    // open: the path comes from the environment, and opening a watchdog or a tape
    // drive does something even when it is closed at once.
    if (std::optional<Refusal> refusal = refusalBeforeOpen(*path, consoleList_))
        return failOpen(*path, refusal->error, refusal->reason);
    struct stat info{};
    if (::stat(path->c_str(), &info) != 0) return failOpen(*path, errno);
    // A terminal some session runs on (the operator's own, through /dev/stdin or
    // /proc/self/fd/0) is in use: its line settings and input are the session's.
    if (pid_t session = sessionOnTerminal(info.st_rdev))
        return failOpen(*path, ERROR_SHARING_VIOLATION, inUseBySession(session));
    UucpLock lock;
    if (shareMode == 0) {
        // Before the open, which would already raise the modem lines of a held line.
        if (std::optional<UucpLockRefusal> held = lock.Take(*path)) {
            return failOpen(*path, ERROR_SHARING_VIOLATION,
                            held->pid > 0 ? "another program holds it: PID " + std::to_string(held->pid) + " (" +
                                                held->file + ")"
                                          : "locked by " + held->file + ", which names no PID in a form read here");
        }
    }
    int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    bool reads = desiredAccess & GENERIC_READ, writes = desiredAccess & GENERIC_WRITE;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    int fd = ::open(path->c_str(), flags);
    if (fd < 0) return failOpen(*path, errno);
    struct stat opened{};
    if (!::isatty(fd) || ::fstat(fd, &opened) != 0 || opened.st_rdev != info.st_rdev) {
        ::close(fd);
        return failOpen(*path, ENOTTY);
    }
    // The same for this process's own terminal where there is no /proc to read.
    if (pid_t session = 0; ::ioctl(fd, TIOCGSID, &session) == 0) {
        ::close(fd);
        return failOpen(*path, ERROR_SHARING_VIOLATION, inUseBySession(session));
    }
    if (shareMode == 0) {
        // TIOCEXCL alone lets root through; the lock holds against every opener.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            int error = errno;
            ::close(fd);
            return failOpen(*path, error == EWOULDBLOCK ? EBUSY : error);
        }
    }
    // A tty fresh from the kernel keeps the terminal's defaults (XON/XOFF, CR to
    // LF, echo); GetCommState must report a raw line, as Windows does on open.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        makeRaw(tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    // What waits in the input is an earlier run's: a reply to another query.
    ::tcflush(fd, TCIFLUSH);
    SetLastOpenFailure({});
    std::lock_guard<std::mutex> handles(handlesLock_);
    HANDLE handle = reinterpret_cast<HANDLE>(nextHandle_++);
    Device& dev = devices_[handle];
    dev.fd = fd;
    dev.lock = std::move(lock);
    lastError = 0;
    return handle;
}

HANDLE PosixBackend::CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR name)
{
    std::lock_guard<std::mutex> lock(handlesLock_);
    HANDLE handle = reinterpret_cast<HANDLE>(nextHandle_++);
    events_[handle] = name ? name : "";
    lastError = 0;
    return handle;
}

BOOL PosixBackend::SetCommMask(HANDLE file, DWORD)
{
    // Nothing waits on comm events, so the mask only has to be accepted.
    return device(file) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL PosixBackend::SetupComm(HANDLE file, DWORD, DWORD)
{
    // Linux sizes its tty queues itself (4 KiB and more), above what is asked here.
    return device(file) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

BOOL PosixBackend::SetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts)
{
    Device* dev = device(file);
    if (!dev) return fail(ERROR_INVALID_HANDLE);
    if (!timeouts) return fail(ERROR_INVALID_PARAMETER);
    dev->timeouts = *timeouts;
    return TRUE;
}

PosixBackend::Device* PosixBackend::lineOf(HANDLE file, const DCB* dcb, termios& tio)
{
    Device* dev = device(file);
    DWORD error = !dev                            ? ERROR_INVALID_HANDLE
                  : !dcb                          ? ERROR_INVALID_PARAMETER
                  : ::tcgetattr(dev->fd, &tio) != 0 ? errorFromErrno(errno)
                                                  : 0;
    if (error == 0) return dev;
    fail(error);
    return nullptr;
}

BOOL PosixBackend::GetCommState(HANDLE file, DCB* dcb)
{
    termios tio{};
    if (!lineOf(file, dcb, tio)) return FALSE;
    std::memset(dcb, 0, sizeof *dcb);
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = rateForSpeed(cfgetospeed(&tio));
    dcb->fBinary = 1;
    dcb->fParity = (tio.c_iflag & INPCK) ? 1 : 0;
    bool rtscts = tio.c_cflag & CRTSCTS;
    dcb->fOutxCtsFlow = rtscts;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb->fOutX = (tio.c_iflag & IXON) ? 1 : 0;
    dcb->fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
    switch (tio.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8; break;
    }
    if (!(tio.c_cflag & PARENB)) dcb->Parity = NOPARITY;
    else if (tio.c_cflag & CMSPAR) dcb->Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else dcb->Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb->StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    dcb->XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    return TRUE;
}

BOOL PosixBackend::SetCommState(HANDLE file, DCB* dcb)
{
    termios tio{};
    Device* dev = lineOf(file, dcb, tio);
    if (!dev) return FALSE;
    speed_t speed;
    if (!speedForRate(dcb->BaudRate, speed)) return fail(ERROR_INVALID_PARAMETER);
    tcflag_t size;
    switch (dcb->ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    tcflag_t parity;
    switch (dcb->Parity) {
    case NOPARITY: parity = 0; break;
    case ODDPARITY: parity = PARENB | PARODD; break;
    case EVENPARITY: parity = PARENB; break;
    case MARKPARITY: parity = PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: parity = PARENB | CMSPAR; break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    tcflag_t stop;
    switch (dcb->StopBits) {
    case ONESTOPBIT: stop = 0; break;
    case TWOSTOPBITS: stop = CSTOPB; break;
    // Linux has no setting for one and a half stop bits.
    default: return fail(ERROR_INVALID_PARAMETER);
    }

    makeRaw(tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= size | parity | stop;
    // Parity errors are only checked where there is a parity bit to check.
    if (dcb->fParity && parity) tio.c_iflag |= INPCK;
    if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) tio.c_cflag |= CRTSCTS;
    if (dcb->fOutX) tio.c_iflag |= IXON;
    if (dcb->fInX) tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (::tcsetattr(dev->fd, TCSANOW, &tio) != 0) return fail(errorFromErrno(errno));
    return TRUE;
}

BOOL PosixBackend::ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat)
{
    Device* dev = device(file);
    if (!dev) return fail(ERROR_INVALID_HANDLE);
    if (hungUp(dev->fd)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    int queued = 0, outgoing = 0;
    if (::ioctl(dev->fd, FIONREAD, &queued) != 0) return fail(lineErrorFromErrno(errno));
    if (::ioctl(dev->fd, TIOCOUTQ, &outgoing) != 0) outgoing = 0;
    // Linux keeps no per-port error flags to report or clear; a bad byte arrives as data.
    if (errors) *errors = 0;
    if (stat) {
        std::memset(stat, 0, sizeof *stat);
        stat->cbInQue = static_cast<DWORD>(queued < 0 ? 0 : queued);
        stat->cbOutQue = static_cast<DWORD>(outgoing < 0 ? 0 : outgoing);
    }
    return TRUE;
}

BOOL PosixBackend::ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped)
{
    Device* dev = device(file);
    if (read) *read = 0;
    if (!dev) return fail(ERROR_INVALID_HANDLE);
    if (toRead == 0) return TRUE;
    if (!buffer) return fail(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS t = dev->timeouts;
    bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    Deadline deadline([this] { return GetTickCount64(); },
                      immediate ? 0 : std::uint64_t(t.ReadTotalTimeoutMultiplier) * toRead +
                                          t.ReadTotalTimeoutConstant);
    DWORD got = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (got < toRead) {
        ssize_t n = ::read(dev->fd, bytes + got, toRead - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (got > 0) break;
            return fail(lineErrorFromErrno(errno));
        }
        if (n == 0 && got == 0 && hungUp(dev->fd)) return fail(ERROR_DEVICE_NOT_CONNECTED);
        if (immediate || deadline.expired()) break;
        pollfd p{dev->fd, POLLIN, 0};
        ::poll(&p, 1, deadline.remainingMs());
    }
    if (read) *read = got;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = got;
    }
    return TRUE;
}

PosixBackend::Progress PosixBackend::advanceWrite(const Device& dev, PendingWrite& write,
                                                  int& error)
{
    while (write.sent < write.bytes.size()) {
        ssize_t n = ::write(dev.fd, write.bytes.data() + write.sent, write.bytes.size() - write.sent);
        if (n > 0) {
            write.sent += static_cast<DWORD>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            error = errno;
            return Progress::Failed;
        } else {
            return Progress::Waiting;
        }
    }
    int outgoing = 0;
    if (::ioctl(dev.fd, TIOCOUTQ, &outgoing) != 0) outgoing = 0;
    return outgoing > 0 ? Progress::Waiting : Progress::Done;
}

BOOL PosixBackend::WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped)
{
    Device* dev = device(file);
    if (written) *written = 0;
    if (!dev) return fail(ERROR_INVALID_HANDLE);
    if (toWrite && !buffer) return fail(ERROR_INVALID_PARAMETER);
    if (hungUp(dev->fd)) return fail(ERROR_DEVICE_NOT_CONNECTED);
    std::uint64_t limit = std::uint64_t(dev->timeouts.WriteTotalTimeoutMultiplier) * toWrite +
                          dev->timeouts.WriteTotalTimeoutConstant;
    auto write = std::make_unique<PendingWrite>(Deadline([this] { return GetTickCount64(); }, limit));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    write->bytes.assign(bytes, bytes + toWrite);
    write->overlapped = overlapped;
    int error = 0;
    Progress progress = advanceWrite(*dev, *write, error);
    if (progress == Progress::Failed) return fail(lineErrorFromErrno(error));
    dev->pending = std::move(write);
    if (progress == Progress::Done || !overlapped) return finishWrite(*dev, written, TRUE);
    // The bytes are in the driver but not yet on the line: as on Windows, the write
    // completes later and GetOverlappedResult waits for it.
    return fail(ERROR_IO_PENDING);
}

BOOL PosixBackend::finishWrite(Device& dev, DWORD* transferred, BOOL wait)
{
    PendingWrite& write = *dev.pending;
    for (;;) {
        int error = 0;
        Progress progress = advanceWrite(dev, write, error);
        if (progress == Progress::Done) break;
        if (progress == Progress::Failed || hungUp(dev.fd)) {
            // A hang-up while the bytes drain would otherwise wait out the whole limit.
            if (transferred) *transferred = write.sent;
            dev.pending.reset();
            return fail(progress == Progress::Failed ? lineErrorFromErrno(error) : ERROR_DEVICE_NOT_CONNECTED);
        }
        if (!wait) {
            if (transferred) *transferred = write.sent;
            return fail(ERROR_IO_INCOMPLETE);
        }
        if (write.deadline.expired()) break;
        int slice = write.deadline.unlimited() ? 100 : std::min(write.deadline.remainingMs(), 100);
        if (write.sent < write.bytes.size()) {
            pollfd p{dev.fd, POLLOUT, 0};
            ::poll(&p, 1, slice);
        } else {
            // Draining: tcdrain has no time limit, so watch the output queue instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 1)));
        }
    }
    // A write that ran out of time completes with the bytes it sent, as a serial
    // write time-out does on Windows.
    if (transferred) *transferred = write.sent;
    if (write.overlapped) write.overlapped->InternalHigh = write.sent;
    dev.pending.reset();
    lastError = 0;
    return TRUE;
}

BOOL PosixBackend::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                       BOOL wait)
{
    Device* dev = device(file);
    if (!dev) return fail(ERROR_INVALID_HANDLE);
    if (dev->pending && dev->pending->overlapped == overlapped) {
        return finishWrite(*dev, transferred, wait);
    }
    // Reads complete inside ReadFile; their count stays in the record.
    if (transferred) *transferred = overlapped ? static_cast<DWORD>(overlapped->InternalHigh) : 0;
    return TRUE;
}

DWORD PosixBackend::GetLastError() { return lastError; }

BOOL PosixBackend::CloseHandle(HANDLE object)
{
    std::lock_guard<std::mutex> lock(handlesLock_);
    if (auto it = devices_.find(object); it != devices_.end()) {
        int fd = it->second.fd;
        // The exclusive flag belongs to the device, not to this descriptor: on a
        // device that stays open elsewhere it would refuse the next opener.
        ::ioctl(fd, TIOCNXCL);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        // The lock files go last, once the device is free.
        devices_.erase(it);
        return TRUE;
    }
    if (events_.erase(object) != 0) return TRUE;
    return fail(ERROR_INVALID_HANDLE);
}

void PosixBackend::Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t PosixBackend::GetTickCount64()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

BOOL PosixBackend::QueryPerformanceCounter(LARGE_INTEGER* count)
{
    timespec now{};
    if (!count || ::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return fail(ERROR_INVALID_PARAMETER);
    count->QuadPart = std::int64_t(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
    return TRUE;
}

BOOL PosixBackend::QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return fail(ERROR_INVALID_PARAMETER);
    frequency->QuadPart = nanosecondsPerSecond;
    return TRUE;
}

void PosixBackend::SleepMicroseconds(DWORD microseconds)
{
    timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    // A signal handled meanwhile cuts the sleep short; the rest is slept still.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

CommBackend& deviceCommBackend()
{
    static PosixBackend devices;
    return devices;
}

}  // namespace comm
