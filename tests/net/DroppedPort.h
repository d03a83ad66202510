// Every packet to or from one TCP port on loopback dropped, for as long as the
// object lives: a table of nftables of the test's own, removed after, also when
// the test process is killed. usable() tells whether nft can be used here (root,
// nf_tables); tests skip otherwise.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace nettest {

class DroppedPort {
public:
    explicit DroppedPort(std::uint16_t port);
    ~DroppedPort();
    DroppedPort(const DroppedPort&) = delete;
    DroppedPort& operator=(const DroppedPort&) = delete;

    bool installed() const { return installed_; }
    static bool usable();

private:
    std::string table_;
    bool installed_ = false;
    pid_t warden_ = -1;
    int wardenPipe_ = -1;
};

}  // namespace nettest
