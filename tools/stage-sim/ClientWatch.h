// Notices clients opening and closing the slave device (inotify on its node),
// so the simulator can tidy up between one client and the next.
#pragma once

#include <string>
#include <vector>

class ClientWatch {
public:
    ClientWatch() = default;
    ~ClientWatch() { stop(); }
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

    // Opens made before the watch starts are not counted.
    bool start(const std::string& devicePath);
    void stop();
    int fd() const { return fd_; }

    struct Event {
        bool opened;      // else closed
        int openersAfter;
    };
    // Takes the events waiting now, in order.
    std::vector<Event> read();
    int openers() const { return openers_; }

private:
    int fd_ = -1;
    int openers_ = 0;
};
