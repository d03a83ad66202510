// The serial port on the platform's own driver, against the simulated controller:
// what the port relies on from the system, and where Wine differs from Windows.
#include "WindowsTestSupport.h"

#include "serial/Rs232cPort.h"

#include <gtest/gtest.h>

#include <string>

namespace windowstest {
namespace {

// What the simulator answers to "Q:1" in its start state.
const std::string positionsReply = "        0,        0\r\n";

// A reply is in the input queue within this time, however loaded the machine.
constexpr int arrivalLimitMs = 3000;

class SerialDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = testPortName();
        if (name.empty()) GTEST_SKIP() << "PIRV_WINDOWS_TEST_PORT names no port";
        ASSERT_EQ(port.Open(name.c_str(), 128, 128), 1) << name;
        ASSERT_EQ(port.Configure(PortSettings{9600, 8, 0, 0}), 1);
    }

    void TearDown() override { port.Close(); }

    void send(const std::string& text)
    {
        ASSERT_EQ(port.Write(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<std::uint32_t>(text.size())), 1);
    }

    comm::DWORD queued()
    {
        comm::DWORD errors = 0;
        comm::COMSTAT stat{};
        if (!comm::ClearCommError(port.handle, &errors, &stat)) return 0;
        return stat.cbInQue;
    }

    // Waits, bounded, until at least count bytes are queued.
    comm::DWORD waitQueued(comm::DWORD count)
    {
        for (int waited = 0; queued() < count && waited < arrivalLimitMs; waited += 10) comm::Sleep(10);
        return queued();
    }

    std::string name;
    Rs232cPort port;
};

TEST_F(SerialDevice, ConfigureReachesTheDriver)
{
    DCB dcb{};
    ASSERT_TRUE(::GetCommState(port.handle, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, comm::NOPARITY);
    EXPECT_EQ(dcb.StopBits, comm::ONESTOPBIT);
    EXPECT_EQ(dcb.fBinary, 1u);

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(::GetCommTimeouts(port.handle, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, comm::MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 20000u);
}

// The client takes one reply's length with Read and drains the rest with
// WaitByte: the queued count must follow every byte taken, and the bytes must
// pass unaltered (no CR or LF translation) both ways.
TEST_F(SerialDevice, ReplyIsReadInPartsAsQueued)
{
    unsigned char buffer[32] = {};
    EXPECT_EQ(port.Read(buffer, 21), 0) << "nothing is asked for while nothing is queued";
    send("Q:1\r\n");
    ASSERT_EQ(waitQueued(21), 21u);

    ASSERT_EQ(port.Read(buffer, 12), 12);
    EXPECT_EQ(queued(), 9u);
    std::string got(reinterpret_cast<char*>(buffer), 12);
    unsigned char byte = 0;
    while (port.WaitByte(1, byte) == 0) got += static_cast<char>(byte);

    EXPECT_EQ(got, positionsReply);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(SerialDevice, ReadAsksForNoMoreThanQueued)
{
    send("Q:1\r\n");
    ASSERT_EQ(waitQueued(21), 21u);

    unsigned char buffer[64] = {};
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 21) << "a larger buffer takes what is there";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 21), positionsReply);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
}

// A second instance of the program must fail at CreateFileA while the first
// holds the port, so that it never reaches the events.
TEST_F(SerialDevice, SecondExclusiveOpenIsRefused)
{
    if (underWine()) GTEST_SKIP() << "Wine grants it: see WineDifferences.SecondExclusiveOpenIsGranted";
    Rs232cPort second;
    EXPECT_EQ(second.Open(name.c_str(), 128, 128), 0);
    EXPECT_EQ(second.handle, comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm::GetLastError(), comm::ERROR_ACCESS_DENIED);
    second.Close();
}

// Where Wine's serial driver does not do what the port relies on from Windows.
// Each test passes while the difference is there, so a Wine that mends it
// shows up here first.
using WineDifferences = SerialDevice;

TEST_F(WineDifferences, SecondExclusiveOpenIsGranted)
{
    if (!underWine()) GTEST_SKIP() << "Windows refuses it: see SerialDevice.SecondExclusiveOpenIsRefused";
    comm::HANDLE second = comm::CreateFileA(name.c_str(), comm::GENERIC_READ | comm::GENERIC_WRITE, 0,
                                              nullptr, comm::OPEN_EXISTING,
                                              comm::FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(second, comm::INVALID_HANDLE_VALUE) << "share mode 0 is not enforced";
    if (second != comm::INVALID_HANDLE_VALUE) comm::CloseHandle(second);
}

// With ReadIntervalTimeout MAXDWORD and no total time-out, Windows ends a read at
// once with what has arrived, even nothing. Wine leaves an overlapped read with
// nothing queued pending until bytes come. The port is safe only because it asks
// for queued bytes alone.
TEST_F(WineDifferences, OverlappedReadOfNothingQueuedStaysPending)
{
    if (!underWine()) GTEST_SKIP() << "Windows ends such a read at once";
    ASSERT_EQ(queued(), 0u);
    unsigned char buffer[16];
    comm::DWORD got = 0;
    comm::OVERLAPPED overlapped{};
    overlapped.hEvent = port.readEvent;
    comm::BOOL done = comm::ReadFile(port.handle, buffer, sizeof buffer, &got, &overlapped);
    comm::DWORD error = comm::GetLastError();
    bool pending = !done && error == comm::ERROR_IO_PENDING &&
                   ::WaitForSingleObject(port.readEvent, 300) == static_cast<DWORD>(WAIT_TIMEOUT);
    if (!done) {
        ::CancelIo(port.handle);
        comm::GetOverlappedResult(port.handle, &overlapped, &got, comm::TRUE);
    }
    EXPECT_TRUE(pending) << "done " << done << ", error " << error;
}

}  // namespace
}  // namespace windowstest
