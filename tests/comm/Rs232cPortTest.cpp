// The serial port's calls, arguments and results on the scripted device.
#include "ScriptedLink.h"

#include "serial/Rs232cPort.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace commtest {
namespace {

constexpr std::uint64_t device = ScriptedBackend::deviceHandle;
// The backend numbers event handles in the order of creation, so these two values hold only for
// the first Open on a fresh backend, where the read event is created before the write event.
constexpr std::uint64_t readEvent = ScriptedBackend::firstEventHandle;
constexpr std::uint64_t writeEvent = ScriptedBackend::firstEventHandle + 1;

// HANDLE is a pointer type while the backend records arguments as integers, so a handle has to
// pass through uintptr_t before the two can be compared.
std::uint64_t value(comm::HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

std::vector<std::string> callNames(const ScriptedBackend& backend)
{
    std::vector<std::string> names;
    for (const auto& call : backend.calls) names.push_back(call.name);
    return names;
}

// Keeps the order of the CloseHandle calls, so a comparison with it checks the order of release as
// well as the set of handles.
std::vector<std::uint64_t> closed(const ScriptedBackend& backend)
{
    std::vector<std::uint64_t> handles;
    for (const auto& call : backend.callsOf("CloseHandle")) handles.push_back(call.args[0]);
    return handles;
}

// The base class is built first and destroyed last, so the scripted backend is already installed
// when the port is constructed and still installed when it is destroyed.
class PortTest : public ScriptedTest {
protected:
    // An open port, with the calls of opening forgotten.
    void open()
    {
        // A failed ASSERT here returns from open() only, not from the calling test, which then
        // goes on with a port that is not open.
        ASSERT_EQ(port.Open("COM1", 128, 128), 1);
        // Call counts and indexes such as calls[0] in the tests therefore start with the first
        // call after Open.
        backend.calls.clear();
    }

    Rs232cPort port;
};

// --- Open and Close ---

TEST_F(PortTest, OpenCreatesTheDeviceThenTheReadAndWriteEvents)
{
    // The two sizes differ so that storing them the wrong way round would be seen. The name is 8
    // characters once its escapes are resolved, which is the length expected below.
    ASSERT_EQ(port.Open("\\\\.\\COM7", 128, 64), 1);

    EXPECT_EQ(callNames(backend), (std::vector<std::string>{"CreateFileA", "CreateEventA", "CreateEventA"}));
    EXPECT_EQ(backend.lastFileName, "\\\\.\\COM7") << "the name goes to CreateFileA unchanged";
    // length of name, access, share, security, disposition, flags, template
    EXPECT_EQ(backend.calls[0].args, (std::vector<std::uint64_t>{8, comm::GENERIC_READ | comm::GENERIC_WRITE,
                                                                 0, 0, comm::OPEN_EXISTING,
                                                                 comm::FILE_FLAG_OVERLAPPED, 0}));
    // security, manual reset, initially signalled
    EXPECT_EQ(backend.calls[1].args, (std::vector<std::uint64_t>{0, 0, 0}));
    // Both events are auto-reset and start unsignalled. The names checked next are what tells the
    // read event from the write event, as the arguments are equal.
    EXPECT_EQ(backend.calls[2].args, (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(backend.eventNames, (std::vector<std::string>{"Rs232cToRead", "Rs232cToWrite"}));
    EXPECT_EQ(value(port.handle), device);
    EXPECT_EQ(value(port.readEvent), readEvent);
    EXPECT_EQ(value(port.writeEvent), writeEvent);
    EXPECT_EQ(port.inQueueSize, 128);
    EXPECT_EQ(port.outQueueSize, 64);
}

TEST_F(PortTest, OpenOfAnOpenPortCallsNothing)
{
    open();
    // Success is reported although another name and other sizes are asked for: the port stays on
    // COM1, and the sizes from the first Open remain.
    EXPECT_EQ(port.Open("COM2", 1, 1), 1);
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_EQ(port.inQueueSize, 128);
}

struct OpenCase {
    const char* name;
    bool deviceExists;
    // Either "read" or "write"; null leaves both events to succeed.
    const char* failingEvent;  // which CreateEventA fails, if any
    int result;
    // Counts attempts, so the call that fails is included.
    int events;  // CreateEventA calls
    bool hasReadEvent, hasWriteEvent;
    // In the order of release: the device first, then the read event, then the write event,
    // leaving out what was not obtained.
    std::vector<std::uint64_t> closedByClose;
};

// GoogleTest prints a parameter through this operator when a case fails; it must stay in the
// type's own namespace to be found.
std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.name; }

// When the write event fails, the device and the read event are already held: two CreateEventA
// calls were made, only the read event is set, and Close releases exactly those two handles.
const OpenCase openCases[] = {
    {"Opened", true, nullptr, 1, 2, true, true, {device, readEvent, writeEvent}},
    {"MissingDevice", false, nullptr, 0, 0, false, false, {}},
    {"ReadEventFails", true, "read", 0, 1, false, false, {device}},
    {"WriteEventFails", true, "write", 0, 2, true, false, {device, readEvent}},
};

// PortTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PortOpen : public PortTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PortOpen, KeepsWhatItObtainedUntilClose)
{
    const OpenCase& c = GetParam();
    backend.deviceExists = c.deviceExists;
    if (c.failingEvent && std::string(c.failingEvent) == "read") {
        // A default Result is a failure. Forced results are used up in order, one for each call,
        // so this one hits the first CreateEventA, which is the read event's.
        backend.force("CreateEventA", Result{});
    } else if (c.failingEvent) {
        // The read event is created first, so a success has to be queued ahead of the failure for
        // the failure to reach the write event.
        backend.force("CreateEventA", Result{comm::TRUE});
        backend.force("CreateEventA", Result{});
    }

    EXPECT_EQ(port.Open("COM1", 128, 128), c.result);

    EXPECT_EQ(backend.count("CreateEventA"), static_cast<std::size_t>(c.events));
    // A device that is missing leaves INVALID_HANDLE_VALUE in the port, not null, so after a
    // failed Open a null check alone does not tell whether the device is open.
    EXPECT_EQ(port.handle, c.deviceExists ? reinterpret_cast<comm::HANDLE>(device) : comm::INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.readEvent != nullptr, c.hasReadEvent);
    EXPECT_EQ(port.writeEvent != nullptr, c.hasWriteEvent);
    EXPECT_EQ(port.inQueueSize, c.result ? 128 : 0) << "sizes are stored only on success";
    EXPECT_EQ(backend.count("CloseHandle"), 0u) << "a failed Open releases nothing";

    port.Close();
    // For the missing device the expected list is empty: the invalid handle must not be passed to
    // CloseHandle.
    EXPECT_EQ(closed(backend), c.closedByClose);
    EXPECT_FALSE(backend.deviceOpen);
    EXPECT_EQ(backend.openEvents, 0);

    // No handle is left to be closed twice or written to after its release.
    EXPECT_EQ(port.handle, nullptr);
    EXPECT_EQ(port.readEvent, nullptr);
    EXPECT_EQ(port.writeEvent, nullptr);
    backend.calls.clear();
    port.Close();
    const unsigned char bytes[] = "Q:1\r\n";
    EXPECT_EQ(port.Write(bytes, 5), Rs232cPort::failed);
    EXPECT_TRUE(backend.calls.empty());
}

// The case name becomes part of the test's name, so each must be unique and made of letters,
// digits or underscores, with no spaces.
INSTANTIATE_TEST_SUITE_P(Open, PortOpen, ::testing::ValuesIn(openCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortTest, CloseOfAFreshPortCallsNothing)
{
    port.Close();
    EXPECT_TRUE(backend.calls.empty());
}

// --- Configure ---

TEST_F(PortTest, ConfigureSetsMaskQueuesTimeoutsAndLineOverTheReportedState)
{
    open();
    // These six fields are given recognisable values because Configure must carry them over from
    // the reported state. Building the state from zero would lose them, and the checks at the end
    // would fail.
    backend.state.fAbortOnError = 1;
    backend.state.fDsrSensitivity = 1;
    backend.state.XonLim = 100;
    backend.state.XoffLim = 200;
    backend.state.EofChar = 0x1A;
    backend.state.EvtChar = 0x0D;

    EXPECT_EQ(port.Configure(PortSettings{9600, 8, 0, 0}), 1);

    // GetCommState has to come before SetCommState, since the settings are laid over what it
    // reports.
    EXPECT_EQ(callNames(backend), (std::vector<std::string>{"SetCommMask", "SetupComm", "SetCommTimeouts",
                                                            "GetCommState", "SetCommState"}));
    EXPECT_EQ(backend.calls[0].text(), "SetCommMask 16 1");
    EXPECT_EQ(backend.calls[1].text(), "SetupComm 16 2000 2000") << "not the 128 given to Open";
    // The first value is MAXDWORD; with both read totals zero it makes a ReadFile return at once
    // with the bytes already received. The last value limits a write to 20000 ms.
    EXPECT_EQ(backend.calls[2].text(), "SetCommTimeouts 16 4294967295 0 0 0 20000");
    // length, baud, size, parity, stop bits, fBinary, fParity
    EXPECT_EQ(backend.calls[4].text(), "SetCommState 16 28 9600 8 0 0 1 1") << "fParity is 1 even without parity";

    const comm::DCB& set = backend.state;
    EXPECT_EQ(set.fOutxCtsFlow, 1u);
    EXPECT_EQ(set.fRtsControl, comm::RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(set.fDtrControl, comm::DTR_CONTROL_ENABLE);
    EXPECT_EQ(set.fOutX, 1u);
    EXPECT_EQ(set.fInX, 1u);
    EXPECT_EQ(set.fAbortOnError, 1u);
    EXPECT_EQ(set.fDsrSensitivity, 1u);
    // The XON and XOFF characters are set by Configure, unlike the limits below, which keep the
    // reported 100 and 200.
    EXPECT_EQ(set.XonChar, 0x11);
    EXPECT_EQ(set.XoffChar, 0x13);
    EXPECT_EQ(set.XonLim, 100);
    EXPECT_EQ(set.XoffLim, 200);
    EXPECT_EQ(set.EofChar, 0x1A);
    EXPECT_EQ(set.EvtChar, 0x0D);
}

TEST_F(PortTest, ConfigureCopiesTheSettingsUnexamined)
{
    open();
    // The size, parity and stop bits lie outside what Windows defines, yet reach SetCommState as
    // given: judging them is left to the driver. The baud rate does not fit in 16 bits, so a
    // narrowed copy would show too.
    EXPECT_EQ(port.Configure(PortSettings{123457, 9, 7, 5}), 1);
    EXPECT_EQ(backend.callsOf("SetCommState")[0].text(), "SetCommState 16 28 123457 9 7 5 1 1");
}

struct ConfigureCase {
    ScriptedBackend::ForcedCall failing;
    int result;
    std::size_t calls;  // of the five steps, how many ran
};

std::ostream& operator<<(std::ostream& out, const ConfigureCase& c) { return out << c.failing.c_str(); }

// GetCommState is the one step whose failure does not end Configure: all five calls are made and
// the result is 1. Each of the others gives 0, and the failing call is the last one made.
const ConfigureCase configureCases[] = {
    {"SetCommMask", 0, 1},   {"SetupComm", 0, 2},    {"SetCommTimeouts", 0, 3},
    {"GetCommState", 1, 5},  {"SetCommState", 0, 5},
};

class PortConfigure : public PortTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(PortConfigure, AFailingStepStopsTheRest)
{
    const ConfigureCase& c = GetParam();
    open();
    // Forced after open(), so the failure is met by Configure.
    backend.force(c.failing, Result{});

    EXPECT_EQ(port.Configure(PortSettings{9600, 8, 0, 0}), c.result);

    std::vector<std::string> steps{"SetCommMask", "SetupComm", "SetCommTimeouts", "GetCommState", "SetCommState"};
    // Cuts the full sequence down to the calls expected. For SetupComm, with 2 calls, it leaves
    // SetCommMask and SetupComm.
    steps.resize(c.calls);
    EXPECT_EQ(callNames(backend), steps);
}

INSTANTIATE_TEST_SUITE_P(Configure, PortConfigure, ::testing::ValuesIn(configureCases),
                         [](const auto& info) { return std::string(info.param.failing.c_str()); });

TEST_F(PortTest, ConfigureWithoutAReportedStateStartsFromAStateWindowsAccepts)
{
    open();
    backend.force("GetCommState", Result{});

    EXPECT_EQ(port.Configure(PortSettings{9600, 8, 0, 0}), 1);

    const comm::DCB& set = backend.state;
    EXPECT_EQ(set.DCBlength, 28u);
    EXPECT_EQ(set.BaudRate, 9600u);
    EXPECT_EQ(set.fBinary, 1u);
    EXPECT_EQ(set.fParity, 1u);
    // Flow control stays off on this path, while the same settings laid over a reported state turn
    // it on, as the test of the full configuration shows.
    EXPECT_EQ(set.fOutxCtsFlow, 0u);
    EXPECT_EQ(set.fRtsControl, 0u);
    EXPECT_EQ(set.fOutX, 0u);
    EXPECT_EQ(set.fInX, 0u);
    // Windows refuses a state whose XON and XOFF characters are the same.
    EXPECT_EQ(set.XonChar, 0x11);
    EXPECT_EQ(set.XoffChar, 0x13);
}

TEST_F(PortTest, ConfigureOfAPortThatDidNotOpenFailsAtTheFirstStep)
{
    backend.deviceExists = false;
    ASSERT_EQ(port.Open("COM1", 128, 128), 0);
    backend.calls.clear();
    // Configure does not stop ahead of the device calls: SetCommMask is tried on the invalid
    // handle, and its failure ends the sequence.
    EXPECT_EQ(port.Configure(PortSettings{9600, 8, 0, 0}), 0);
    EXPECT_EQ(callNames(backend), (std::vector<std::string>{"SetCommMask"}));
}

// --- Read ---

struct ReadCase {
    const char* name;
    std::string queued;
    std::uint32_t count;
    // Run after the port is open and the bytes are queued; null leaves the backend to its normal
    // behaviour.
    std::function<void(ScriptedBackend&)> script;
    int result;
    // An empty list means that ReadFile must not be called at all.
    std::vector<std::uint64_t> readFileSizes;  // toRead of each ReadFile
    // One call asks how many bytes are queued; a second follows only when ReadFile itself fails
    // with an error other than pending.
    std::size_t clearCommErrors;
    std::size_t overlappedResults;
    std::size_t leftQueued;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";

// Read asks ReadFile for the smaller of count and the queued number: 12 of 30 leaves 18, and 21
// with 5 queued asks for 5. When that number is zero or unknown it returns 0 without a ReadFile.
const ReadCase readCases[] = {
    {"CountZero", "abcde", 0, nullptr, 0, {}, 1, 0, 5},
    {"EmptyQueue", "", 12, nullptr, 0, {}, 1, 0, 0},
    {"TwelveOfThirty", thirty, 12, nullptr, 12, {12}, 1, 0, 18},
    {"FiveOfTwentyOne", "abcde", 21, nullptr, 5, {5}, 1, 0, 0},
    {"QueueUnknown", "abcde", 5,
     [](ScriptedBackend& b) { b.force("ClearCommError", Result{}); }, 0, {}, 1, 0, 5},
    {"PendingThenDone", "", 12,
     [](ScriptedBackend& b) {
         // Reports 30 queued bytes although none are, so that Read goes on to ask for min(12, 30)
         // = 12.
         b.force("ClearCommError", Result{comm::TRUE, 0, 0, 0, 30});
         b.force("ReadFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
         // The last argument repeats the result: two incomplete answers and then the success make
         // the three GetOverlappedResult calls expected.
         b.force("GetOverlappedResult", Result{comm::FALSE, comm::ERROR_IO_INCOMPLETE}, 2);
         b.force("GetOverlappedResult", Result{comm::TRUE, 0, 12});
     },
     12, {12}, 1, 3, 0},
    {"PendingThenError", "", 12,
     [](ScriptedBackend& b) {
         b.force("ClearCommError", Result{comm::TRUE, 0, 0, 0, 30});
         b.force("ReadFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
         // An error other than incomplete ends the waiting, and the 3 bytes transferred by then
         // are still returned.
         b.force("GetOverlappedResult", Result{comm::FALSE, comm::ERROR_GEN_FAILURE, 3});
     },
     3, {12}, 1, 1, 0},
    {"ImmediateError", "abcde", 5,
     [](ScriptedBackend& b) { b.force("ReadFile", Result{comm::FALSE, comm::ERROR_GEN_FAILURE, 5}); }, 0,
     {5}, 2, 0, 5},
};

class PortRead : public PortTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PortRead, TakesOnlyWhatIsQueuedUpToCount)
{
    const ReadCase& c = GetParam();
    open();
    backend.arrive(c.queued);
    if (c.script) c.script(backend);
    // Zeroed and longer than the largest count, 21, so the text compared below is terminated and
    // buffer[count] is a valid element that shows an overrun.
    unsigned char buffer[64] = {};

    EXPECT_EQ(port.Read(buffer, c.count), c.result);

    std::vector<std::uint64_t> sizes;
    for (const auto& call : backend.callsOf("ReadFile")) {
        sizes.push_back(call.args[1]);
        EXPECT_EQ(call.args[2], readEvent);
    }
    EXPECT_EQ(sizes, c.readFileSizes);
    EXPECT_EQ(backend.count("ClearCommError"), c.clearCommErrors);
    EXPECT_EQ(backend.count("GetOverlappedResult"), c.overlappedResults);
    for (const auto& call : backend.callsOf("GetOverlappedResult")) {
        EXPECT_EQ(call.args, (std::vector<std::uint64_t>{device, readEvent, 1}));
    }
    EXPECT_EQ(backend.queued(), c.leftQueued);
    // The scripted cases that return bytes queue no text, so their result is a forced number with
    // nothing to compare.
    if (!c.script && c.result > 0) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), c.queued.substr(0, c.result));
    }
    EXPECT_EQ(buffer[c.count], 0) << "nothing placed beyond count";
}

INSTANTIATE_TEST_SUITE_P(Read, PortRead, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- WaitByte ---

struct WaitCase {
    const char* name;
    std::uint32_t timeoutMs;
    std::string byte;
    std::uint64_t arrivesAtMs;
    // 0 when a byte was taken, -2 when the time ran out.
    int result;
    std::size_t reads;  // ClearCommError, one per Read
    std::size_t sleeps;
};

std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }

// An attempt is made only while time is left, and each failed one is followed by a 10 ms sleep.
// With 15 ms the attempts fall at 0 and 10, and the wait ends at 20. A byte due at 25 is found by
// the attempt at 30, the fourth. With no time at all, even a queued byte is not looked at.
const WaitCase waitCases[] = {
    {"ZeroTimeout", 0, "", 0, -2, 0, 0},
    {"ZeroTimeoutWithAByteQueued", 0, "x", 0, -2, 0, 0},
    {"OneMillisecond", 1, "", 0, -2, 1, 1},
    {"FifteenMilliseconds", 15, "", 0, -2, 2, 2},
    {"ByteQueued", 1, "x", 0, 0, 1, 0},
    {"ByteArrivesOnTheFourthAttempt", 100, "x", 25, 0, 4, 3},
    {"ByteArrivesAsTimeRunsOut", 10, "x", 10, -2, 1, 1},
};

class PortWaitByte : public PortTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PortWaitByte, PollsEveryTenMillisecondsOfSleep)
{
    const WaitCase& c = GetParam();
    open();
    backend.arrive(c.byte, c.arrivesAtMs);
    unsigned char out = '?';

    EXPECT_EQ(port.WaitByte(c.timeoutMs, out), c.result);

    EXPECT_EQ(backend.count("ClearCommError"), c.reads);
    EXPECT_EQ(backend.count("Sleep"), c.sleeps);
    for (const auto& call : backend.callsOf("Sleep")) EXPECT_EQ(call.args[0], 10u);
    // Only Sleep moves the virtual clock here; the reads take no time.
    EXPECT_EQ(backend.nowMs, 10 * c.sleeps);
    // The output byte must be left alone when the wait times out.
    EXPECT_EQ(out, c.result == 0 ? 'x' : '?');
    // After a timeout, a byte that has arrived must still be queued for the next read. In the last
    // case it comes at 10 ms, just as the wait ends, so one byte remains.
    EXPECT_EQ(backend.queued(), c.result == 0 || backend.nowMs < c.arrivesAtMs ? 0u : c.byte.size());
}

INSTANTIATE_TEST_SUITE_P(WaitByte, PortWaitByte, ::testing::ValuesIn(waitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadWithinCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> arrivals;  // bytes, when in (us)
    std::uint32_t count;
    std::uint32_t timeoutMs;
    std::string read;
    std::uint64_t endsAtUs;  // on the virtual clock
};

std::ostream& operator<<(std::ostream& out, const ReadWithinCase& c) { return out << c.name; }

// The limit is inclusive of nothing later: with 100 ms, bytes due at 100001 us are left out and
// "abc" is returned at 100000. A timeout of zero ends after 1000 us, where a zero total in the
// driver's timeouts would mean no limit.
const ReadWithinCase readWithinCases[] = {
    {"AllInBeforeTheTimeout", {{"abc", 1500}, {"de", 29042}}, 5, 100, "abcde", 29042},
    {"QueuedAlready", {{"abcdef", 0}}, 5, 100, "abcde", 0},
    {"PartBeforeTheTimeout", {{"abc", 1500}, {"de", 100001}}, 5, 100, "abc", 100000},
    {"NothingComes", {}, 5, 100, "", 100000},
    {"ATimeoutOfZeroStillEnds", {}, 5, 0, "", 1000},
};

class PortReadWithin : public PortTest, public ::testing::WithParamInterface<ReadWithinCase> {};

// The driver's wait: it ends as the last byte wanted comes, or at the timeout
// with what came; the port's timeouts are what Configure set again afterwards,
// so every other read still takes only what is queued.
TEST_P(PortReadWithin, WaitsForTheCountOrTheTimeoutThenReadsAtOnceAgain)
{
    const ReadWithinCase& c = GetParam();
    open();
    for (const auto& [bytes, atUs] : c.arrivals) backend.arriveInUs(bytes, atUs);
    unsigned char buffer[16] = {};

    int got = port.ReadWithin(buffer, c.count, c.timeoutMs);

    // The returned count sets the length of the text, so a byte reported but not delivered would
    // show as a mismatch.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got)), c.read);
    EXPECT_EQ(backend.nowUs(), c.endsAtUs);
    std::vector<comm::DWORD> timeouts = {backend.timeouts.ReadIntervalTimeout,
                                         backend.timeouts.ReadTotalTimeoutMultiplier,
                                         backend.timeouts.ReadTotalTimeoutConstant,
                                         backend.timeouts.WriteTotalTimeoutMultiplier,
                                         backend.timeouts.WriteTotalTimeoutConstant};
    // Configure has not run in this test, so these values come from ReadWithin itself, which sets
    // them whatever was in force before.
    EXPECT_EQ(timeouts, (std::vector<comm::DWORD>{comm::MAXDWORD, 0, 0, 0, 20000}));
    // One call sets up the wait and one puts the immediate reads back; the second is needed after
    // a timeout as much as after a full read.
    EXPECT_EQ(backend.count("SetCommTimeouts"), 2u);
}

INSTANTIATE_TEST_SUITE_P(ReadWithin, PortReadWithin, ::testing::ValuesIn(readWithinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Write ---

TEST_F(PortTest, WriteOnAFreshPortGivesZeroAndCallsNothing)
{
    // The array also holds a terminating zero, so the count of 5 covers just the characters of the
    // line.
    const unsigned char bytes[] = "Q:1\r\n";
    EXPECT_EQ(port.Write(bytes, 5), 0);
    EXPECT_TRUE(backend.calls.empty());
}

struct WriteCase {
    const char* name;
    std::uint32_t count;
    std::function<void(ScriptedBackend&)> script;
    int result;
    std::size_t overlappedResults;
    std::size_t clearCommErrors;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

// When WriteFile fails at once, ClearCommError decides the result: 1 if it reports no line errors,
// 0 if it reports some or fails itself. Once a write is pending, the result is 1 in each case
// here, and a failed completion adds one ClearCommError call.
const WriteCase writeCases[] = {
    {"AtOnce", 5, nullptr, 1, 0, 0},
    {"CountZeroStillWrites", 0, nullptr, 1, 0, 0},
    {"PendingThenDone", 5,
     [](ScriptedBackend& b) {
         b.force("WriteFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
         b.force("GetOverlappedResult", Result{comm::TRUE, 0, 5});
     },
     1, 1, 0},
    {"PendingIncompleteThenDone", 5,
     [](ScriptedBackend& b) {
         b.force("WriteFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
         // Three incomplete answers and one success give the four GetOverlappedResult calls
         // expected: an incomplete write is asked about again.
         b.force("GetOverlappedResult", Result{comm::FALSE, comm::ERROR_IO_INCOMPLETE}, 3);
         b.force("GetOverlappedResult", Result{comm::TRUE, 0, 5});
     },
     1, 4, 0},
    // A completion that failed is not waited for again, line errors or not.
    {"PendingThenErrorWithoutLineErrors", 5,
     [](ScriptedBackend& b) {
         b.force("WriteFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
         // More failures are queued than should be used, so a loop that asked again would go on
         // failing and exceed the one call expected.
         b.force("GetOverlappedResult", Result{comm::FALSE, comm::ERROR_GEN_FAILURE}, 5);
     },
     1, 1, 1},
    {"PendingThenErrorWithLineErrors", 5,
     [](ScriptedBackend& b) {
         b.force("WriteFile", Result{comm::FALSE, comm::ERROR_IO_PENDING});
         b.force("GetOverlappedResult", Result{comm::FALSE, comm::ERROR_GEN_FAILURE});
         b.lineErrors = 0x0008;
     },
     1, 1, 1},
    {"FailsWithoutLineErrors", 5,
     [](ScriptedBackend& b) { b.force("WriteFile", Result{comm::FALSE, comm::ERROR_GEN_FAILURE}); }, 1, 0,
     1},
    {"FailsWithLineErrors", 5,
     [](ScriptedBackend& b) {
         b.force("WriteFile", Result{comm::FALSE, comm::ERROR_GEN_FAILURE});
         b.lineErrors = 0x0008;
     },
     0, 0, 1},
    {"FailsAndTheLineCannotTell", 5,
     [](ScriptedBackend& b) {
         b.force("WriteFile", Result{comm::FALSE, comm::ERROR_GEN_FAILURE});
         b.force("ClearCommError", Result{});
     },
     0, 0, 1},
};

class PortWrite : public PortTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PortWrite, EndsAsTheWriteEnded)
{
    const WriteCase& c = GetParam();
    open();
    if (c.script) c.script(backend);
    const unsigned char bytes[] = "Q:1\r\n";

    EXPECT_EQ(port.Write(bytes, c.count), c.result);

    // Fatal, because the next line takes the first element of the recorded calls.
    ASSERT_EQ(backend.count("WriteFile"), 1u);
    EXPECT_EQ(backend.callsOf("WriteFile")[0].args, (std::vector<std::uint64_t>{device, c.count, writeEvent}));
    EXPECT_EQ(backend.count("GetOverlappedResult"), c.overlappedResults);
    for (const auto& call : backend.callsOf("GetOverlappedResult")) {
        // The wait must be on the write event; the last argument asks the call to block until the
        // operation is complete.
        EXPECT_EQ(call.args, (std::vector<std::uint64_t>{device, writeEvent, 1}));
    }
    EXPECT_EQ(backend.count("ClearCommError"), c.clearCommErrors);
}

INSTANTIATE_TEST_SUITE_P(Write, PortWrite, ::testing::ValuesIn(writeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A port whose device did not open ---

TEST_F(PortTest, APortWhoseDeviceDidNotOpenSendsAndReadsNothing)
{
    backend.deviceExists = false;
    ASSERT_EQ(port.Open("COM1", 128, 128), 0);
    // With a byte on its way, the zero from Read comes from the unopened device and not merely
    // from an empty queue.
    backend.arrive("x");
    const unsigned char bytes[] = "Q:1\r\n";
    unsigned char buffer[8] = {};
    unsigned char out = '?';

    EXPECT_EQ(port.Write(bytes, 5), 0);
    EXPECT_EQ(port.Read(buffer, 5), 0);
    EXPECT_EQ(port.WaitByte(1, out), -2);

    EXPECT_EQ(backend.written, "");
    EXPECT_EQ(out, '?');
    EXPECT_EQ(backend.count("ReadFile"), 0u);
    // WaitByte does not give up early on an unopened device: its 1 ms timeout still costs one
    // attempt and one full 10 ms sleep.
    EXPECT_EQ(backend.nowMs, 10u);
    backend.calls.clear();
    port.Close();
    EXPECT_TRUE(backend.calls.empty()) << "nothing to release, not even the invalid handle";
}

}  // namespace
}  // namespace commtest
