/*
 * Drives the client end of a terminal device through one non-blocking descriptor, fd_, which is -1
 * while nothing is open. The methods with a time-out fix a deadline on entry and sleep in poll for
 * what is left of it. When time runs out, the reads give the bytes got so far, while write and
 * waitForHangUp give false.
 */
#include "RawTerminal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Cut to whole milliseconds and never below 0, because poll takes a negative time-out as no limit
// at all.
int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool RawTerminal::open(const std::string& path)
{
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios tio{};
    if (::tcgetattr(fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    return true;
}

void RawTerminal::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawTerminal::write(const std::string& bytes, int timeoutMs)
{
    if (fd_ < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd_, POLLOUT, 0};
        // A poll cut short by a signal or by msLeft's rounding goes round again until the deadline
        // is past. On false, part of the bytes may already have gone out.
        if (::poll(&p, 1, msLeft(deadline)) <= 0 && Clock::now() >= deadline) return false;
    }
    return true;
}

std::string RawTerminal::read(std::size_t count, int timeoutMs)
{
    std::string bytes;
    if (fd_ < 0) return bytes;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        char buffer[256];
        std::size_t want = std::min(sizeof buffer, count - bytes.size());
        ssize_t n = ::read(fd_, buffer, want);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        int left = msLeft(deadline);
        if (left == 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, left) < 0 && errno != EINTR) break;
        // Bytes that came before a hang-up still show as POLLIN and are read first.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL) && !(p.revents & POLLIN)) break;
    }
    return bytes;
}

std::string RawTerminal::readUntilQuiet(int quietMs, int maxMs)
{
    std::string bytes;
    if (fd_ < 0) return bytes;
    auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    while (true) {
        // With quietMs 50 and 30 ms left of maxMs the wait is 30; each read starts the quiet time
        // afresh.
        int wait = std::min(quietMs, msLeft(deadline));
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(p.revents & POLLIN)) break;
        char buffer[256];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Without this check a device that never pauses would keep poll ready even at a wait of 0,
        // and the loop would not end.
        if (msLeft(deadline) == 0) break;
    }
    return bytes;
}

std::string RawTerminal::query(const std::string& text, std::size_t replyLength, int timeoutMs)
{
    // Input already waiting is not dropped first, so it counts towards replyLength.
    if (!sendLine(text)) return {};
    return read(replyLength, timeoutMs);
}

bool RawTerminal::waitForHangUp(int timeoutMs)
{
    if (fd_ < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // poll reports these flags although only POLLIN was asked for.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
        // Bytes still waiting: take them, a hang-up may be right behind them.
        char buffer[256];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EIO) return true;
        if (n == 0) return true;
    }
}
