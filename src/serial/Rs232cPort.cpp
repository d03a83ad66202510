#include "Rs232cPort.h"

// The calls are spelled comm::, since on Windows the platform's functions of
// the same names are visible too.
using namespace comm;

namespace {

constexpr DWORD driverQueueSize = 2000;
constexpr DWORD writeTimeoutMs = 20000;
constexpr DWORD pollStepMs = 10;
constexpr char xonChar = 0x11;   // DC1
constexpr char xoffChar = 0x13;  // DC3

// A read takes what is queued and returns at once; a write gives up after writeTimeoutMs.
COMMTIMEOUTS lineTimeouts(DWORD readTotalMs = 0)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = readTotalMs == 0 ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = readTotalMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = writeTimeoutMs;
    return timeouts;
}

}  // namespace

Rs232cPort::Rs232cPort()
    : handle(nullptr), readEvent(nullptr), writeEvent(nullptr), inQueueSize(0), outQueueSize(0),
      lineLost(false)
{
}

bool Rs232cPort::LoseLineIfHungUp()
{
    if (comm::GetLastError() != ERROR_DEVICE_NOT_CONNECTED) return false;
    // Closed now, not at Close: while a descriptor stays open the kernel gives a
    // replugged adapter a new name, and a reopen by the old path would miss it.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) comm::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    lineLost = true;
    return true;
}

int Rs232cPort::Open(const char* name, std::int32_t inSize, std::int32_t outSize)
{
    if (handle != nullptr) return succeeded;
    handle = comm::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    // Taken at once, on this thread: the next open anywhere would replace it.
    openFailure = comm::LastOpenFailure();
    if (handle == INVALID_HANDLE_VALUE) return failed;
    readEvent = comm::CreateEventA(nullptr, FALSE, FALSE, "Rs232cToRead");
    if (readEvent == nullptr) return failed;
    writeEvent = comm::CreateEventA(nullptr, FALSE, FALSE, "Rs232cToWrite");
    if (writeEvent == nullptr) return failed;
    inQueueSize = inSize;
    outQueueSize = outSize;
    return succeeded;
}

int Rs232cPort::Configure(const PortSettings& settings)
{
    // A serial server says why it would not take the settings, or why the line
    // ended while they were being set.
    auto failedWithCause = [this] {
        openFailure = comm::LastOpenFailure();
        return failed;
    };
    if (!comm::SetCommMask(handle, EV_RXCHAR)) return failedWithCause();
    if (!comm::SetupComm(handle, driverQueueSize, driverQueueSize)) return failedWithCause();
    COMMTIMEOUTS timeouts = lineTimeouts();
    if (!comm::SetCommTimeouts(handle, &timeouts)) return failedWithCause();
    // Should the device not report its state, the base is defined rather than
    // stack garbage: no flow control, and the usual XON and XOFF characters,
    // since Windows refuses a state whose two are the same.
    DCB dcb{};
    if (!comm::GetCommState(handle, &dcb)) {
        dcb = DCB{};
        dcb.XonChar = xonChar;
        dcb.XoffChar = xoffChar;
    }
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = settings.baudRate;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.ByteSize = settings.byteSize;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stopBits;
    return comm::SetCommState(handle, &dcb) ? succeeded : failedWithCause();
}

int Rs232cPort::Read(unsigned char* buffer, std::uint32_t count)
{
    if (lineLost) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    // A device that cannot report its queue (not open, gone) counts as holding nothing.
    if (!comm::ClearCommError(handle, &errors, &stat)) {
        if (LoseLineIfHungUp()) return 0;
        stat.cbInQue = 0;
    }
    DWORD n = count < stat.cbInQue ? count : stat.cbInQue;
    if (n == 0) return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = readEvent;
    if (comm::ReadFile(handle, buffer, n, &n, &overlapped)) return static_cast<int>(n);
    if (comm::GetLastError() == ERROR_IO_PENDING) {
        n = FinishRead(overlapped);
        return static_cast<int>(n <= count ? n : count);
    }
    if (LoseLineIfHungUp()) return 0;
    n = 0;
    comm::ClearCommError(handle, &errors, &stat);
    return 0;
}

DWORD Rs232cPort::FinishRead(OVERLAPPED& overlapped)
{
    DWORD n = 0;
    for (;;) {
        if (comm::GetOverlappedResult(handle, &overlapped, &n, TRUE)) break;
        if (comm::GetLastError() != ERROR_IO_INCOMPLETE) {
            LoseLineIfHungUp();
            break;
        }
    }
    return n;
}

int Rs232cPort::ReadWithin(unsigned char* buffer, std::uint32_t count, std::uint32_t timeoutMs)
{
    if (lineLost || count == 0) return 0;
    // A zero total time-out would mean no limit at all.
    COMMTIMEOUTS timed = lineTimeouts(timeoutMs > 0 ? timeoutMs : 1);
    if (!comm::SetCommTimeouts(handle, &timed)) {
        LoseLineIfHungUp();
        return 0;
    }
    DWORD n = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = readEvent;
    if (!comm::ReadFile(handle, buffer, count, &n, &overlapped)) {
        if (comm::GetLastError() == ERROR_IO_PENDING) {
            n = FinishRead(overlapped);
        } else {
            LoseLineIfHungUp();
            n = 0;
        }
    }
    if (!lineLost) {
        COMMTIMEOUTS immediate = lineTimeouts();
        comm::SetCommTimeouts(handle, &immediate);
    }
    return static_cast<int>(n <= count ? n : count);
}

int Rs232cPort::WaitByte(std::uint32_t timeoutMs, unsigned char& out)
{
    std::uint32_t elapsed = 0;
    while (elapsed < timeoutMs) {
        unsigned char byte;
        if (Read(&byte, 1) != 0) {
            out = byte;
            break;
        }
        // Nothing comes on a line that hung up: no use waiting out the time.
        if (lineLost) return timedOut;
        comm::Sleep(pollStepMs);
        elapsed += pollStepMs;
    }
    return elapsed < timeoutMs ? gotByte : timedOut;
}

int Rs232cPort::Write(const unsigned char* buffer, std::uint32_t count)
{
    if (handle == nullptr || lineLost) return failed;
    DWORD written = 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent;
    if (comm::WriteFile(handle, buffer, count, &written, &overlapped)) return succeeded;
    DWORD errors = 0;
    COMSTAT stat{};
    if (comm::GetLastError() == ERROR_IO_PENDING) {
        for (;;) {
            if (comm::GetOverlappedResult(handle, &overlapped, &written, TRUE)) return succeeded;
            if (comm::GetLastError() == ERROR_IO_INCOMPLETE) continue;
            if (LoseLineIfHungUp()) return failed;
            // Any other failure ends the wait, flags or not: retrying a completion
            // that failed would wait without end. The call still clears the line.
            comm::ClearCommError(handle, &errors, &stat);
            return succeeded;
        }
    }
    if (LoseLineIfHungUp()) return failed;
    // A device that cannot report its state is taken as failed, not as clean.
    if (!comm::ClearCommError(handle, &errors, &stat)) return failed;
    return errors != 0 ? failed : succeeded;
}

void Rs232cPort::Close()
{
    if (handle == nullptr) return;
    if (handle != INVALID_HANDLE_VALUE) comm::CloseHandle(handle);
    if (readEvent != nullptr) comm::CloseHandle(readEvent);
    if (writeEvent != nullptr) comm::CloseHandle(writeEvent);
    handle = nullptr;
    readEvent = nullptr;
    writeEvent = nullptr;
    lineLost = false;
}
