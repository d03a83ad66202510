/*
 * Turns inotify's open and close events on one device node into a running count of open
 * descriptors. start() drops an earlier watch before setting up the new one, and read() drains the
 * non-blocking descriptor until nothing is left, returning each change with the count after it.
 */
#include "ClientWatch.h"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

bool ClientWatch::start(const std::string& devicePath)
{
    stop();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    if (::inotify_add_watch(fd_, devicePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        stop();
        return false;
    }
    return true;
}

void ClientWatch::stop()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    openers_ = 0;
}

std::vector<ClientWatch::Event> ClientWatch::read()
{
    std::vector<Event> events;
    if (fd_ < 0) return events;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The len bytes behind the header are a padded name, so the next event starts past
            // both.
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_OPEN) events.push_back({true, ++openers_});
            if (event.mask & IN_CLOSE) {
                // A client that was already there when the watch began closes without a counted
                // open; the check keeps the count from going below zero.
                if (openers_ > 0) --openers_;
                events.push_back({false, openers_});
            }
        }
    }
    return events;
}
