// Every packet to or from one TCP port on loopback dropped, for as long as the
// object lives: a table of nftables of the test's own, removed after. usable()
// tells whether nft can be used here (root, nf_tables); tests skip otherwise.
#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace nettest
