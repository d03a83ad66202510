// A serial line's timing for the simulator. At a baud rate, bytes cross the
// line one after another in each direction, ten bits each (8N1: a start bit,
// eight data bits, a stop bit), and a byte is in once its stop bit is; before
// each reply the controller waits its turnaround. Without a baud rate bytes
// take no time, as on the bare pseudo-terminal.
//
// Time points come in from the caller, so the model runs on a test's clock too.
#pragma once

#include <chrono>
#include <cstddef>

class LineTiming {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr long long bitsPerByte = 10;
    // The rates a serial port can be set to (termios: B50 to B4000000).
    static constexpr long long lowestBaud = 50;
    static constexpr long long highestBaud = 4'000'000;

    // baud 0: bytes take no time.
    explicit LineTiming(long long baud = 0, std::chrono::milliseconds turnaround = {})
        : baud_(baud), turnaround_(turnaround)
    {
    }

    bool paced() const { return baud_ > 0; }
    std::chrono::milliseconds turnaround() const { return turnaround_; }
    // The time count bytes take on the line.
    Clock::duration bytesTime(std::size_t count) const;

    // Bytes that reached the device at `at` go onto the receiving line after
    // whatever is still on it; the time their first byte starts. Byte i of them
    // is in at start + bytesTime(i + 1).
    Clock::time_point receive(Clock::time_point at, std::size_t count);

    // When a reply due at `due` can start: once the reply before it is out.
    Clock::time_point replyStart(Clock::time_point due) const;
    // Takes the sending line for count bytes from start.
    void send(Clock::time_point start, std::size_t count);
    // How many of count bytes started at start are in by now.
    std::size_t bytesIn(Clock::time_point start, std::size_t count, Clock::time_point now) const;

    // Both lines quiet, as on a new device.
    void reset();

private:
    long long baud_;
    std::chrono::milliseconds turnaround_;
    Clock::time_point receivingUntil_{};
    Clock::time_point sendingUntil_{};
};
