/*
 * Sets up a raw pseudo-terminal, publishes its slave through a symbolic link and tidies the
 * terminal between clients. create() goes from checking the path through opening both ends to
 * renaming the link, and closes the pair if a step fails on the way. Terminal settings are read
 * and reset through the slave descriptor kept here, so those calls do nothing useful once
 * closePty() has run.
 */
#include "PtyLink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string failure(const std::string& what)
{
    // Reads errno, so it has to be called before any other system call can overwrite it.
    return what + ": " + std::strerror(errno);
}

void makeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    // The client's line settings; the pty carries bytes at its own pace anyway.
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // CLOCAL ignores the modem control lines and CREAD enables receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

bool PtyLink::linkPathUsable(const std::string& path, std::string& error)
{
    struct stat info{};
    // lstat looks at the link itself, so a link whose target is gone still counts as replaceable;
    // stat would report it as missing.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        error = failure("cannot check " + path);
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        error = path + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    return true;
}

bool PtyLink::linkNotInUse(const std::string& path, std::string& error)
{
    char target[256];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    // A path that is missing or is not a link has no target to be in use; linkPathUsable() judges
    // those cases.
    if (length < 0) return true;
    target[length] = '\0';
    // A pseudo-terminal's slave exists only while its master is open, so a link
    // to one that still exists is served by someone.
    struct stat info{};
    if (std::strncmp(target, "/dev/pts/", 9) == 0 && ::stat(target, &info) == 0 && S_ISCHR(info.st_mode)) {
        error = path + " points at " + target + ", which is still in use (a running stage-sim?); not taking "
                "it over: stop that one or give another --link";
        return false;
    }
    return true;
}

bool PtyLink::create(std::string& error)
{
    closePty();
    if (!linkPathUsable(linkPath_, error)) return false;
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of programs it starts.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = failure("posix_openpt");
        return false;
    }
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        error = failure("cannot prepare the pseudo-terminal");
        closePty();
        return false;
    }
    slaveName_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        error = failure("cannot open " + slaveName_);
        closePty();
        return false;
    }
    makeRaw(slave_);
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);

    // Build the new link beside the old one and rename it over, so a client
    // never finds the path missing.
    std::string temporary = linkPath_ + ".new." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(slaveName_.c_str(), temporary.c_str()) != 0) {
        error = failure("cannot create link " + temporary);
        closePty();
        return false;
    }
    // Checked again just before the rename: the path may have changed meanwhile.
    if (!linkPathUsable(linkPath_, error) || ::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
        // linkPathUsable() writes its own message, so an empty error here means that the rename
        // failed. The text is built before the unlink, which could change errno.
        if (error.empty()) error = failure("cannot point " + linkPath_ + " at " + slaveName_);
        ::unlink(temporary.c_str());
        closePty();
        return false;
    }
    return true;
}

void PtyLink::closePty()
{
    // slaveName_ is left as it is, so removeLink() can still recognise its own link after the pair
    // is closed.
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

void PtyLink::removeLink()
{
    if (slaveName_.empty()) return;
    char target[256];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    ssize_t length = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (length < 0) return;
    target[length] = '\0';
    if (slaveName_ == target) ::unlink(linkPath_.c_str());
}

void PtyLink::resetAfterClient()
{
    if (slave_ < 0) return;
    // A client that died without closing properly leaves TIOCEXCL set, which
    // would shut out every later opener but root.
    ::ioctl(slave_, TIOCNXCL);
    makeRaw(slave_);
}

void PtyLink::dropUnreadInput()
{
    // What the master wrote is the slave's input, so flushing that queue discards replies no
    // client has read.
    if (slave_ >= 0) ::tcflush(slave_, TCIFLUSH);
}

std::string PtyLink::lineSettings() const
{
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) return {};
    struct Speed {
        speed_t code;
        int rate;
    };
    static constexpr Speed speeds[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},   {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
        {B230400, 230400},
    };
    speed_t code = ::cfgetospeed(&tio);
    // Speed codes need not equal the rate, so the table translates them; a code outside it is
    // shown as "B" and its raw number.
    std::string rate = "B" + std::to_string(code);
    for (const Speed& s : speeds) {
        if (s.code == code) rate = std::to_string(s.rate);
    }
    // CSIZE is a field of several bits, so it is masked and compared whole; what is not 5, 6 or 7
    // must be 8.
    int bits = (tio.c_cflag & CSIZE) == CS5 ? 5 : (tio.c_cflag & CSIZE) == CS6 ? 6 : (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
    char parity = 'N';
    if (tio.c_cflag & PARENB) {
        bool odd = tio.c_cflag & PARODD;
        // CMSPAR turns odd parity into mark and even into space. At 9600 with CS7, PARENB alone
        // and one stop bit, the result is "9600 7E1".
        parity = (tio.c_cflag & CMSPAR) ? (odd ? 'M' : 'S') : (odd ? 'O' : 'E');
    }
    return rate + " " + std::to_string(bits) + parity + ((tio.c_cflag & CSTOPB) ? "2" : "1");
}
