// A slow link on 127.0.0.1 for one test or benchmark: a TCP proxy in front of a
// server's port that holds every byte for a one-way delay in each direction,
// so that the round trip is twice that. Its own thread; stopped when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class DelayProxy {
public:
    DelayProxy(std::uint16_t targetPort, int oneWayMs);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    bool started() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT" for the proxy's own port.
    std::string url(const std::string& scheme) const;

private:
    void run();
    std::uint16_t targetPort_;
    int oneWayMs_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};
