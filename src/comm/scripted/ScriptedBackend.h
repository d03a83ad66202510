// A comm backend for tests: a fake serial device with scripted arrivals and
// results, a record of every call with its arguments, and a virtual clock that
// only the sleeps and a timed ReadFile's wait advance, so the longest waits run
// in microseconds.
#pragma once

#include "comm/CommBackend.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace comm {

// The interface's calls by name, in the order of its one list.
#define WIN32_COMM_CALL_NAME(result, name, parameters, arguments) std::string_view(#name),
inline constexpr std::string_view commCallNames[] = {WIN32_COMM_BACKEND_CALLS(WIN32_COMM_CALL_NAME)};
#undef WIN32_COMM_CALL_NAME

namespace scripted {

// Left out of the call record: they only read the clock and the last error.
inline constexpr std::string_view unrecordedCalls[] = {"GetLastError", "GetTickCount64", "QueryPerformanceCounter",
                                                       "QueryPerformanceFrequency"};
// Calls whose result a test cannot force: the device model's answer is the only one.
inline constexpr std::string_view unforcedCalls[] = {"CloseHandle",
                                                     "GetLastError",
                                                     "GetTickCount64",
                                                     "QueryPerformanceCounter",
                                                     "QueryPerformanceFrequency",
                                                     "Sleep",
                                                     "SleepMicroseconds"};

constexpr bool among(std::string_view name, const auto& names)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

static_assert(std::all_of(std::begin(unrecordedCalls), std::end(unrecordedCalls),
                          [](std::string_view name) { return among(name, commCallNames); }));
static_assert(std::all_of(std::begin(unforcedCalls), std::end(unforcedCalls),
                          [](std::string_view name) { return among(name, commCallNames); }));

// A call's name, checked as the code that names it compiles: one of the list's
// calls that the backend records (and, for forcing, one whose result it can
// force). A misspelt name does not build, where it would match nothing.
template <bool forcing>
class CallName {
public:
    consteval CallName(const char* name) : name_(name)
    {
        if (!among(name, commCallNames)) throw "not a call of WIN32_COMM_BACKEND_CALLS";
        if (among(name, unrecordedCalls)) throw "a call that ScriptedBackend does not record";
        if (forcing && among(name, unforcedCalls)) throw "a call whose result ScriptedBackend cannot force";
    }
    const char* c_str() const { return name_; }

private:
    const char* name_;
};

}  // namespace scripted

class ScriptedBackend : public CommBackend {
public:
    struct Call {
        std::string name;
        std::vector<std::uint64_t> args;
        std::string text() const;  // "SetupComm 16 2000 2000"
    };
    // A result forced on the next call of one name, instead of the device model's.
    struct Result {
        BOOL ok = FALSE;
        DWORD error = 0;       // for GetLastError afterwards
        DWORD count = 0;       // bytes reported, for ReadFile/WriteFile/GetOverlappedResult
        DWORD lineErrors = 0;  // for ClearCommError
        DWORD queued = 0;      // cbInQue, for ClearCommError
    };

    static constexpr std::uintptr_t deviceHandle = 0x10;
    static constexpr std::uintptr_t firstEventHandle = 0x20;

    ScriptedBackend();

    // Bytes that reach the input queue delayMs from now on the virtual clock.
    void arrive(const std::string& bytes, std::uint64_t delayMs = 0);
    // The same, delayUs microseconds from now.
    void arriveInUs(const std::string& bytes, std::uint64_t delayUs);
    // Bytes that have arrived by now and wait to be read.
    std::size_t queued() const;
    using RecordedCall = scripted::CallName<false>;
    using ForcedCall = scripted::CallName<true>;

    void force(ForcedCall name, Result result, int times = 1);
    // Calls of one name, in order.
    std::vector<Call> callsOf(RecordedCall name) const;
    std::size_t count(RecordedCall name) const { return callsOf(name).size(); }

    bool deviceExists = true;
    bool deviceOpen = false;
    // The open line hung up: every call on its handle but CloseHandle fails at
    // once with ERROR_DEVICE_NOT_CONNECTED. The next CreateFileA clears it and
    // drops the bytes still on their way.
    bool hungUp = false;
    DWORD lineErrors = 0;
    DCB state{};               // what GetCommState reports and SetCommState stores
    COMMTIMEOUTS timeouts{};
    // The virtual clock: whole milliseconds (GetTickCount64), and to the
    // microsecond (the performance counter, counting a million a second).
    std::uint64_t nowMs = 0;
    std::uint64_t nowUs() const { return nowMs * 1000 + fractionUs_; }
    std::string written;       // every byte written, in order
    std::vector<Call> calls;   // every call but the clock's and GetLastError
    // Runs after each write with the bytes just written: a scripted controller.
    std::function<void(const std::string& bytes)> onWrite;

    WIN32_COMM_BACKEND_CALLS(WIN32_COMM_OVERRIDE)

    std::string lastFileName;              // name given to the last CreateFileA
    OpenFailure openFailure;               // what LastOpenFailure tells, as a test sets it
    std::vector<std::string> eventNames;  // names given to CreateEventA, in order
    int openEvents = 0;

private:
    struct Arrival {
        std::uint64_t atUs;
        unsigned char byte;
    };
    void advanceUs(std::uint64_t us);
    // The timed read's wait (COMMTIMEOUTS other than "return at once"): until
    // toRead bytes are in or the total time-out is over, whichever is sooner.
    void awaitBytes(DWORD toRead);
    std::uint64_t fractionUs_ = 0;  // below nowMs, under 1000
    void record(RecordedCall name, std::vector<std::uint64_t> args);
    bool forced(ForcedCall name, Result& result);
    bool isDevice(HANDLE file) const;
    // Whether a call on file fails for a missing or hung-up device; sets the error.
    bool refused(HANDLE file);

    std::deque<Arrival> incoming_;
    std::map<std::string, std::deque<Result>> forced_;
    std::uintptr_t nextEvent_ = firstEventHandle;
    DWORD lastError_ = 0;
};

}  // namespace comm
