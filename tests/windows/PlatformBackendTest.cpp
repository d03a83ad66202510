// The platform's own backend where no device is needed: results and error codes
// come back from the system unchanged, and the events are the system's.
#include "WindowsTestSupport.h"

#include "serial/Rs232cPort.h"
#include "win32/CommBackend.h"
#include "win32/windows/WindowsHangUp.h"

#include <gtest/gtest.h>

#include <string>

namespace windowstest {
namespace {

// No test maps this port; Windows numbers its ports up to 256.
constexpr const char* missingPort = "COM199";

TEST(PlatformBackend, OpeningAMissingPortFailsWithTheSystemsError)
{
    win32::HANDLE h = win32::CreateFileA(missingPort, win32::GENERIC_READ | win32::GENERIC_WRITE, 0,
                                         nullptr, win32::OPEN_EXISTING, win32::FILE_FLAG_OVERLAPPED,
                                         nullptr);
    // Read right after the call, through the backend: nothing in between may reset it.
    win32::DWORD error = win32::GetLastError();

    EXPECT_EQ(h, win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, win32::ERROR_FILE_NOT_FOUND);
    // The cause in words for the operator, as pirvctl and the dialog show it.
    // COM10 and above open only by their device name, which is the one tried.
    EXPECT_EQ(win32::LastOpenFailure().path, std::string("\\\\.\\") + missingPort);
    EXPECT_EQ(win32::LastOpenFailure().reason, "no such device");

    Rs232cPort port;
    EXPECT_EQ(port.Open(missingPort, 128, 128), 0);
    EXPECT_EQ(port.handle, win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.readEvent, nullptr);
    EXPECT_EQ(port.writeEvent, nullptr);
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>("Q:1\r\n"), 5), 0)
        << "the line cannot report its state on this handle, which counts as a failed write";
    unsigned char byte = 0;
    EXPECT_EQ(port.WaitByte(1, byte), -2);
    port.Close();
}

// A pulled adapter fails the calls on its handle with one of these; an aborted
// operation is a hang-up only when the device no longer answers, since a line
// error under fAbortOnError aborts too and is cleared by ClearCommError.
TEST(PlatformBackend, TheErrorsOfAPulledAdapterAreTheHangUp)
{
    struct Row {
        win32::DWORD error;
        bool deviceAnswers;
        bool hangUp;
    };
    const Row rows[] = {
        {win32::ERROR_ACCESS_DENIED, true, true},
        {win32::errorBadCommand, true, true},
        {win32::errorDeviceRemoved, true, true},
        {win32::errorOperationAborted, false, true},
        {win32::errorOperationAborted, true, false},
        {win32::ERROR_IO_PENDING, false, false},
        {win32::ERROR_INVALID_PARAMETER, false, false},
    };
    for (const Row& row : rows) {
        int asked = 0;
        bool hangUp = win32::MeansHangUp(row.error, [&] {
            ++asked;
            return row.deviceAnswers;
        });
        EXPECT_EQ(hangUp, row.hangUp) << row.error;
        EXPECT_LE(asked, row.error == win32::errorOperationAborted ? 1 : 0) << row.error;
    }
    EXPECT_EQ(win32::errorOperationAborted, static_cast<win32::DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(win32::errorBadCommand, static_cast<win32::DWORD>(ERROR_BAD_COMMAND));
    EXPECT_EQ(win32::errorDeviceRemoved, static_cast<win32::DWORD>(ERROR_DEVICE_REMOVED));
}

// The port's events are named so that other processes find them; they reset
// themselves once a wait has seen them.
TEST(PlatformBackend, NamedEventsAreOneSystemObjectThatResetsItself)
{
    std::string name = "PirvSampleTest" + std::to_string(::GetCurrentProcessId());
    win32::HANDLE first = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    win32::HANDLE second = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, name.c_str());
    win32::DWORD error = win32::GetLastError();
    ASSERT_NE(second, nullptr);

    EXPECT_NE(first, second);
    EXPECT_EQ(error, static_cast<win32::DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(::WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not signalled at first";
    ASSERT_TRUE(::SetEvent(first));
    EXPECT_EQ(::WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the other handle sees the signal";
    EXPECT_EQ(::WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the wait reset it";

    EXPECT_TRUE(win32::CloseHandle(second));
    EXPECT_TRUE(win32::CloseHandle(first));
    EXPECT_FALSE(win32::CloseHandle(first)) << "closed once only";
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace windowstest
