/*
 * Each log line is built whole in memory from a monotonic time stamp, a mark and the escaped text,
 * then handed to the descriptor. Until open() succeeds the descriptor is -1 and write() returns at
 * once, so running without a log needs no check by the caller.
 */
#include "SimLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

SimLog::~SimLog()
{
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool SimLog::open(const std::string& path, std::string& error)
{
    if (path == "-") {
        // Standard error is borrowed: owned_ stays false, so the destructor leaves it open.
        fd_ = STDERR_FILENO;
        return true;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
        error = "cannot open log " + path + ": " + std::strerror(errno);
        return false;
    }
    owned_ = true;
    return true;
}

std::string SimLog::escape(std::string_view bytes)
{
    std::string text;
    for (char c : bytes) {
        // Where char is signed, byte 0xE9 would be negative and print as FFFFFFE9; unsigned it
        // gives \xE9.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') text += "\\\\";
        else if (c == '\r') text += "\\r";
        else if (c == '\n') text += "\\n";
        else if (byte < 0x20 || byte > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        } else text += c;
    }
    return text;
}

void SimLog::write(std::string_view mark, std::string_view text)
{
    if (fd_ < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    std::string line = stamp;
    line += mark;
    line += escape(text);
    line += '\n';
    // A log that cannot take a line loses it; the simulator carries on.
    std::size_t done = 0;
    // Normally one pass; after a short write the loop sends the rest.
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}
