// The serial line, opened exclusively for overlapped I/O. Knows nothing of the
// controller protocol.
#pragma once

#include "PortSettings.h"
#include "comm/CommBackend.h"
#include "comm/Win32Api.h"

class Rs232cPort {
public:
    // Results of Open, Configure and Write.
    enum Result : int { failed = 0, succeeded = 1 };
    // Results of WaitByte.
    enum WaitResult : int { gotByte = 0, timedOut = -2 };

    Rs232cPort();
    // Releases nothing: the owner calls Close first.
    ~Rs232cPort() = default;
    Rs232cPort(const Rs232cPort&) = delete;
    Rs232cPort& operator=(const Rs232cPort&) = delete;

    // succeeded when the port is open (now or already before), failed when opening failed.
    int Open(const char* name, std::int32_t inQueueSize, std::int32_t outQueueSize);
    // succeeded when every setting was applied, failed at the first step that failed.
    int Configure(const PortSettings& settings);
    // Bytes placed in buffer, at most count, from what is queued already.
    int Read(unsigned char* buffer, std::uint32_t count);
    // Bytes placed in buffer, at most count, waiting until all count are in or
    // timeoutMs (at least 1) has passed: the driver's wait, which ends as the
    // last byte comes, not at a look some time later. Reads after it take only
    // what is queued again.
    int ReadWithin(unsigned char* buffer, std::uint32_t count, std::uint32_t timeoutMs);
    // gotByte with a byte in out; timedOut when timeoutMs ran out, at once on a lost line.
    int WaitByte(std::uint32_t timeoutMs, unsigned char& out);
    // failed, calling nothing, on a lost line.
    int Write(const unsigned char* buffer, std::uint32_t count);
    // Releases every handle Open obtained and leaves all three null.
    void Close();

    comm::HANDLE handle;
    comm::HANDLE readEvent;
    comm::HANDLE writeEvent;
    std::int32_t inQueueSize;
    std::int32_t outQueueSize;
    // The line hung up (a call failed with ERROR_DEVICE_NOT_CONNECTED). The device
    // handle was closed at once and handle holds INVALID_HANDLE_VALUE; the events
    // stay until Close. Read, WaitByte and Write then return at once.
    bool lineLost;
    // Why the last Open or Configure failed, as the comm layer told it; empty
    // when it cannot tell.
    comm::OpenFailure openFailure;

private:
    // After a failed call: true when it failed because the line hung up, which
    // is then recorded and the dead device closed.
    bool LoseLineIfHungUp();
    // A read's completion, once ReadFile said it is pending: the bytes it took.
    comm::DWORD FinishRead(comm::OVERLAPPED& overlapped);
};
