#pragma once

#include <cstdint>

// Line settings that Rs232cPort::Configure copies into the device control block
// unexamined; the codes are the device control block's own.
struct PortSettings {
    std::uint32_t baudRate;
    std::uint8_t byteSize;
    std::uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits;  // 0 one, 1 one and a half, 2 two
};
