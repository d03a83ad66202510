// A bare client end of a serial device for tests: opened non-blocking and raw,
// with writes of whole lines and reads bounded by poll time-outs.
#pragma once

#include <string>

class RawTerminal {
public:
    RawTerminal() = default;
    explicit RawTerminal(const std::string& path) { open(path); }
    ~RawTerminal() { close(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Writes all of the bytes, waiting at most timeoutMs for room.
    bool write(const std::string& bytes, int timeoutMs = 1000);
    // The text followed by CR LF.
    bool sendLine(const std::string& text) { return write(text + "\r\n"); }
    // Up to count bytes, waiting at most timeoutMs in all.
    std::string read(std::size_t count, int timeoutMs);
    // Everything that arrives until the line has been quiet for quietMs, at most
    // maxMs in all.
    std::string readUntilQuiet(int quietMs, int maxMs = 2000);
    // Sends a line and takes the reply of the given length.
    std::string query(const std::string& text, std::size_t replyLength, int timeoutMs = 1000);
    // True when the device reports a hang-up (or an error) within timeoutMs.
    bool waitForHangUp(int timeoutMs);

private:
    int fd_ = -1;
};
