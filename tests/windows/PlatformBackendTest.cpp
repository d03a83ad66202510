// The platform's own backend where no device is needed: results and error codes
// come back from the system unchanged, and the events are the system's.
#include "WindowsTestSupport.h"

#include "serial/Rs232cPort.h"
#include "comm/CommBackend.h"
#include "comm/windows/WindowsHangUp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace windowstest {
namespace {

// No test maps this port; Windows numbers its ports up to 256.
constexpr const char* missingPort = "COM199";

TEST(PlatformBackend, OpeningAMissingPortFailsWithTheSystemsError)
{
    comm::HANDLE h = comm::CreateFileA(missingPort, comm::GENERIC_READ | comm::GENERIC_WRITE, 0,
                                         nullptr, comm::OPEN_EXISTING, comm::FILE_FLAG_OVERLAPPED,
                                         nullptr);
    // Read right after the call, through the backend: nothing in between may reset it.
    comm::DWORD error = comm::GetLastError();

    EXPECT_EQ(h, comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, comm::ERROR_FILE_NOT_FOUND);
    // The cause in words for the operator, as pirvctl and the dialog show it.
    // COM10 and above open only by their device name, which is the one tried.
    EXPECT_EQ(comm::LastOpenFailure().path, std::string("\\\\.\\") + missingPort);
    EXPECT_EQ(comm::LastOpenFailure().reason, "no such device");

    Rs232cPort port;
    EXPECT_EQ(port.Open(missingPort, 128, 128), 0);
    EXPECT_EQ(port.handle, comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.readEvent, nullptr);
    EXPECT_EQ(port.writeEvent, nullptr);
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>("Q:1\r\n"), 5), 0)
        << "the line cannot report its state on this handle, which counts as a failed write";
    unsigned char byte = 0;
    EXPECT_EQ(port.WaitByte(1, byte), -2);
    port.Close();
}

// The Windows build has no TLS: a ?tls URL is refused before any connect,
// with what to use instead, and a plain URL beside it is tried as ever.
TEST(PlatformBackend, ATlsUrlIsRefusedWithWhatToUseInstead)
{
    struct Row {
        const char* url;
        comm::DWORD error;
        const char* reason;
    };
    const Row rows[] = {
        {"rfc2217://127.0.0.1:9?tls", comm::ERROR_INVALID_NAME,
         "TLS is not available in the Windows build: reach the server through an ssh tunnel or stunnel, or from Linux"},
        {"socket://127.0.0.1:9?tls&ca=C:\\lab\\ca.pem", comm::ERROR_INVALID_NAME,
         "TLS is not available in the Windows build: reach the server through an ssh tunnel or stunnel, or from Linux"},
        {"rfc2217://127.0.0.1:9?tls&verify=0", comm::ERROR_INVALID_NAME, "unknown option \"verify\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        ASSERT_EQ(_putenv_s("PIRVSAMPLE_COM199", row.url), 0);
        Rs232cPort port;
        EXPECT_EQ(port.Open(missingPort, 128, 128), 0);
        EXPECT_EQ(comm::GetLastError(), row.error);
        EXPECT_EQ(comm::LastOpenFailure().path, row.url);
        EXPECT_EQ(comm::LastOpenFailure().reason.substr(0, std::string(row.reason).size()), row.reason);
        port.Close();
    }
    _putenv_s("PIRVSAMPLE_COM199", "");
}

// A pulled adapter fails the calls on its handle with one of these; an aborted
// operation is a hang-up only when the device no longer answers, since a line
// error under fAbortOnError aborts too and is cleared by ClearCommError.
TEST(PlatformBackend, TheErrorsOfAPulledAdapterAreTheHangUp)
{
    struct Row {
        comm::DWORD error;
        bool deviceAnswers;
        bool hangUp;
    };
    const Row rows[] = {
        {comm::ERROR_ACCESS_DENIED, true, true},
        {comm::errorBadCommand, true, true},
        {comm::errorDeviceRemoved, true, true},
        {comm::errorOperationAborted, false, true},
        {comm::errorOperationAborted, true, false},
        {comm::ERROR_IO_PENDING, false, false},
        {comm::ERROR_INVALID_PARAMETER, false, false},
    };
    for (const Row& row : rows) {
        int asked = 0;
        bool hangUp = comm::MeansHangUp(row.error, [&] {
            ++asked;
            return row.deviceAnswers;
        });
        EXPECT_EQ(hangUp, row.hangUp) << row.error;
        EXPECT_LE(asked, row.error == comm::errorOperationAborted ? 1 : 0) << row.error;
    }
    EXPECT_EQ(comm::errorOperationAborted, static_cast<comm::DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(comm::errorBadCommand, static_cast<comm::DWORD>(ERROR_BAD_COMMAND));
    EXPECT_EQ(comm::errorDeviceRemoved, static_cast<comm::DWORD>(ERROR_DEVICE_REMOVED));
}

// The port's events are named so that other processes find them; they reset
// themselves once a wait has seen them.
TEST(PlatformBackend, NamedEventsAreOneSystemObjectThatResetsItself)
{
    std::string name = "PirvSampleTest" + std::to_string(::GetCurrentProcessId());
    comm::HANDLE first = comm::CreateEventA(nullptr, comm::FALSE, comm::FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    comm::HANDLE second = comm::CreateEventA(nullptr, comm::FALSE, comm::FALSE, name.c_str());
    comm::DWORD error = comm::GetLastError();
    ASSERT_NE(second, nullptr);

    EXPECT_NE(first, second);
    EXPECT_EQ(error, static_cast<comm::DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(::WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "not signalled at first";
    ASSERT_TRUE(::SetEvent(first));
    EXPECT_EQ(::WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the other handle sees the signal";
    EXPECT_EQ(::WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the wait reset it";

    EXPECT_TRUE(comm::CloseHandle(second));
    EXPECT_TRUE(comm::CloseHandle(first));
    EXPECT_FALSE(comm::CloseHandle(first)) << "closed once only";
    EXPECT_EQ(comm::GetLastError(), comm::ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace windowstest
