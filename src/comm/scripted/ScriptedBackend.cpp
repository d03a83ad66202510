/*
 * Plays a serial device and its clock in memory, so that code using the Win32 comm calls runs
 * without hardware and without real waiting. The calls on the device record their arguments first,
 * then answer with a result queued by force if there is one, and otherwise check the handle and
 * act on the modelled state. Incoming bytes wait in incoming_, ordered by arrival time, until
 * ReadFile takes them. Time is simulated: the sleeps and a waiting read move it forward through
 * advanceUs.
 */
#include "comm/scripted/ScriptedBackend.h"

#include <algorithm>
#include <cstring>

namespace comm {

namespace {
// Handles and pointers are recorded and compared as plain numbers.
std::uint64_t value(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
}  // namespace

// The name, then each argument in decimal after a space: a recorded Sleep of 5 gives "Sleep 5".
std::string ScriptedBackend::Call::text() const
{
    std::string out = name;
    for (std::uint64_t arg : args) out += " " + std::to_string(arg);
    return out;
}

ScriptedBackend::ScriptedBackend()
{
    // What a device reports before anyone configures it: 19200 7E1 with RTS/CTS and
    // XON/XOFF, so that a test sees which fields a configuration keeps.
    state.DCBlength = sizeof(DCB);
    state.BaudRate = 19200;
    state.fBinary = 1;
    state.fOutxCtsFlow = 1;
    state.fRtsControl = RTS_CONTROL_HANDSHAKE;
    state.fDtrControl = DTR_CONTROL_ENABLE;
    state.fOutX = 1;
    state.fInX = 1;
    state.ByteSize = 7;
    state.Parity = EVENPARITY;
    state.StopBits = ONESTOPBIT;
    state.XonChar = 0x11;
    state.XoffChar = 0x13;
}

void ScriptedBackend::arrive(const std::string& bytes, std::uint64_t delayMs) { arriveInUs(bytes, delayMs * 1000); }

// The delay counts from the simulated present. At time 0, "AB" after 5000 us and then "C" after
// 2000 us are read as C, A, B.
void ScriptedBackend::arriveInUs(const std::string& bytes, std::uint64_t delayUs)
{
    for (char c : bytes) incoming_.push_back({nowUs() + delayUs, static_cast<unsigned char>(c)});
    // Bytes of one call share one arrival time, so the sort has to be stable to keep them in
    // sequence. ReadFile and awaitBytes rely on this order.
    std::stable_sort(incoming_.begin(), incoming_.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atUs < b.atUs; });
}

// Counts only bytes whose time has come; those still on their way stay out, as they do from
// cbInQue.
std::size_t ScriptedBackend::queued() const
{
    return static_cast<std::size_t>(std::count_if(incoming_.begin(), incoming_.end(),
                                                  [this](const Arrival& a) { return a.atUs <= nowUs(); }));
}

void ScriptedBackend::advanceUs(std::uint64_t us)
{
    // The part below a millisecond is kept, so that short sleeps add up: 2700 us plus 1500 us is
    // 4200 us, stored as 4 ms and 200 us.
    std::uint64_t now = nowUs() + us;
    nowMs = now / 1000;
    fractionUs_ = now % 1000;
}

// Moves the clock to the moment a read of toRead bytes would return; ReadFile then collects what
// has arrived by then.
void ScriptedBackend::awaitBytes(DWORD toRead)
{
    const COMMTIMEOUTS& t = timeouts;
    // These settings ask Win32 for a read that returns at once with whatever is there, so no time
    // passes.
    if (toRead == 0 || (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0)) {
        return;
    }
    // Widened to 64 bits before multiplying, so that large time-outs do not wrap. A multiplier of
    // 10, 8 bytes and a constant of 100 give 180 ms; if the eighth byte is due after 50 ms the
    // read ends there, and with only three bytes coming it lasts the full 180 ms.
    std::uint64_t totalMs = std::uint64_t(t.ReadTotalTimeoutMultiplier) * toRead + t.ReadTotalTimeoutConstant;
    // Without a total time-out a read would wait on for bytes that never come;
    // the model waits only for those on their way.
    std::uint64_t untilUs = totalMs != 0      ? nowUs() + totalMs * 1000
                            : incoming_.empty() ? nowUs()
                                                : incoming_.back().atUs;
    // The arrivals are in order: the last byte the read takes decides.
    if (incoming_.size() >= toRead) untilUs = std::min(untilUs, incoming_[toRead - 1].atUs);
    // The deciding byte may have arrived long ago; the unsigned difference would then wrap, and
    // the clock must not run back.
    if (untilUs > nowUs()) advanceUs(untilUs - nowUs());
}

// Queues the result for the next calls of that name, behind those already queued; each call uses
// up one.
void ScriptedBackend::force(ForcedCall name, Result result, int times)
{
    for (int i = 0; i < times; ++i) forced_[name.c_str()].push_back(result);
}

std::vector<ScriptedBackend::Call> ScriptedBackend::callsOf(RecordedCall name) const
{
    std::vector<Call> out;
    for (const Call& call : calls) {
        if (call.name == name.c_str()) out.push_back(call);
    }
    return out;
}

void ScriptedBackend::record(RecordedCall name, std::vector<std::uint64_t> args)
{
    calls.push_back({name.c_str(), std::move(args)});
}

// Takes the oldest queued result and sets the last error from it, on a forced success too. Without
// one, result and the last error stay as they are.
bool ScriptedBackend::forced(ForcedCall name, Result& result)
{
    auto it = forced_.find(name.c_str());
    if (it == forced_.end() || it->second.empty()) return false;
    result = it->second.front();
    it->second.pop_front();
    lastError_ = result.error;
    return true;
}

bool ScriptedBackend::isDevice(HANDLE file) const
{
    return deviceOpen && value(file) == deviceHandle;
}

bool ScriptedBackend::refused(HANDLE file)
{
    // The handle is judged first: a wrong or closed one is invalid even while the line is hung up.
    DWORD error = !isDevice(file) ? ERROR_INVALID_HANDLE : hungUp ? ERROR_DEVICE_NOT_CONNECTED : 0;
    if (error != 0) lastError_ = error;
    return error != 0;
}

HANDLE ScriptedBackend::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                    LPSECURITY_ATTRIBUTES securityAttributes,
                                    DWORD creationDisposition, DWORD flagsAndAttributes,
                                    HANDLE templateFile)
{
    // Arguments are numbers, so the name is recorded by its length, 0 for null; its text goes to
    // lastFileName.
    record("CreateFileA", {fileName ? std::uint64_t(std::strlen(fileName)) : 0, desiredAccess,
                           shareMode, value(securityAttributes), creationDisposition,
                           flagsAndAttributes, value(templateFile)});
    lastFileName = fileName ? fileName : "";
    SetLastOpenFailure(openFailure);
    Result result;
    // A forced success opens the device even if it does not exist or is already open; a forced
    // failure leaves its state alone.
    if (forced("CreateFileA", result)) {
        if (!result.ok) return INVALID_HANDLE_VALUE;
    } else if (!deviceExists) {
        lastError_ = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    } else if (deviceOpen) {
        lastError_ = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    deviceOpen = true;
    // What was on its way over the line that hung up went with it.
    if (hungUp) incoming_.clear();
    hungUp = false;
    lastError_ = 0;
    return reinterpret_cast<HANDLE>(deviceHandle);
}

HANDLE ScriptedBackend::CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset,
                                     BOOL initialState, LPCSTR name)
{
    record("CreateEventA", {value(eventAttributes), std::uint64_t(manualReset),
                            std::uint64_t(initialState)});
    // Noted before the outcome is known, so a creation forced to fail is listed too.
    eventNames.push_back(name ? name : "");
    Result result;
    if (forced("CreateEventA", result) && !result.ok) return nullptr;
    ++openEvents;
    return reinterpret_cast<HANDLE>(nextEvent_++);
}

BOOL ScriptedBackend::SetCommMask(HANDLE file, DWORD eventMask)
{
    record("SetCommMask", {value(file), eventMask});
    Result result;
    if (forced("SetCommMask", result)) return result.ok;
    if (refused(file)) return FALSE;
    return TRUE;
}

BOOL ScriptedBackend::SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    record("SetupComm", {value(file), inQueue, outQueue});
    Result result;
    if (forced("SetupComm", result)) return result.ok;
    if (refused(file)) return FALSE;
    return TRUE;
}

BOOL ScriptedBackend::SetCommTimeouts(HANDLE file, COMMTIMEOUTS* t)
{
    record("SetCommTimeouts", {value(file), t->ReadIntervalTimeout, t->ReadTotalTimeoutMultiplier,
                               t->ReadTotalTimeoutConstant, t->WriteTotalTimeoutMultiplier,
                               t->WriteTotalTimeoutConstant});
    Result result;
    // A forced result replaces the whole call: even a forced success leaves the stored time-outs
    // unchanged. SetCommState treats state the same way.
    if (forced("SetCommTimeouts", result)) return result.ok;
    if (refused(file)) return FALSE;
    timeouts = *t;
    return TRUE;
}

BOOL ScriptedBackend::GetCommState(HANDLE file, DCB* dcb)
{
    record("GetCommState", {value(file)});
    Result result;
    // A forced success returns without filling dcb.
    if (forced("GetCommState", result)) return result.ok;
    if (refused(file)) return FALSE;
    *dcb = state;
    return TRUE;
}

BOOL ScriptedBackend::SetCommState(HANDLE file, DCB* dcb)
{
    record("SetCommState", {value(file), dcb->DCBlength, dcb->BaudRate, dcb->ByteSize, dcb->Parity,
                            dcb->StopBits, dcb->fBinary, dcb->fParity});
    Result result;
    if (forced("SetCommState", result)) return result.ok;
    if (refused(file)) return FALSE;
    state = *dcb;
    return TRUE;
}

BOOL ScriptedBackend::ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat)
{
    record("ClearCommError", {value(file)});
    Result result;
    if (forced("ClearCommError", result)) {
        if (result.ok) {
            // Only cbInQue is set in stat here, and the model's own lineErrors stay pending for a
            // later unforced call.
            if (errors) *errors = result.lineErrors;
            if (stat) stat->cbInQue = result.queued;
        }
        return result.ok;
    }
    if (refused(file)) return FALSE;
    if (errors) *errors = lineErrors;
    if (stat) {
        std::memset(stat, 0, sizeof *stat);
        stat->cbInQue = static_cast<DWORD>(queued());
    }
    // Reporting the errors clears them, so the next call sees 0 unless new ones are set.
    lineErrors = 0;
    return TRUE;
}

BOOL ScriptedBackend::ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                               OVERLAPPED* overlapped)
{
    record("ReadFile", {value(file), toRead, value(overlapped ? overlapped->hEvent : nullptr)});
    Result result;
    // A forced read sets only the count: the buffer is not filled and no incoming byte is used up.
    if (forced("ReadFile", result)) {
        if (read) *read = result.count;
        return result.ok;
    }
    if (refused(file)) return FALSE;
    awaitBytes(toRead);
    DWORD got = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    // The queue is in time order, so the first byte still in the future ends the read. A time-out
    // is a success with fewer bytes, possibly 0.
    while (got < toRead && !incoming_.empty() && incoming_.front().atUs <= nowUs()) {
        out[got++] = incoming_.front().byte;
        incoming_.pop_front();
    }
    if (read) *read = got;
    return TRUE;
}

BOOL ScriptedBackend::WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* count,
                                OVERLAPPED* overlapped)
{
    record("WriteFile", {value(file), toWrite, value(overlapped ? overlapped->hEvent : nullptr)});
    Result result;
    bool isForced = forced("WriteFile", result);
    // A forced result goes before the handle check, so it also applies on a closed or hung-up
    // device.
    if (!isForced && refused(file)) return FALSE;
    std::string bytes(static_cast<const char*>(buffer), toWrite);
    // A pending write still reaches the line; only its completion is reported later.
    if (!isForced || result.error == ERROR_IO_PENDING || result.ok) {
        // The whole buffer counts as sent, even where a forced result reports a smaller count; a
        // forced failure other than pending sends nothing.
        written += bytes;
        // Runs before the write returns, so a reply it schedules with arrive is in place for the
        // next read.
        if (onWrite) onWrite(bytes);
    }
    if (isForced) {
        if (count) *count = result.count;
        return result.ok;
    }
    if (count) *count = toWrite;
    return TRUE;
}

BOOL ScriptedBackend::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                          BOOL wait)
{
    record("GetOverlappedResult", {value(file), value(overlapped ? overlapped->hEvent : nullptr),
                                   std::uint64_t(wait)});
    Result result;
    // A forced result supplies the outcome and byte count of a write left pending; wait is
    // recorded but moves no time.
    if (forced("GetOverlappedResult", result)) {
        if (transferred) *transferred = result.count;
        return result.ok;
    }
    if (refused(file)) return FALSE;
    return TRUE;
}

BOOL ScriptedBackend::CloseHandle(HANDLE object)
{
    record("CloseHandle", {value(object)});
    // A hang-up is not checked here, so a lost device can still be closed and then opened again.
    if (value(object) == deviceHandle && deviceOpen) {
        deviceOpen = false;
        return TRUE;
    }
    // Event handles are given out in rising order, so a range check is enough to recognise one.
    if (value(object) >= firstEventHandle && value(object) < nextEvent_) {
        --openEvents;
        return TRUE;
    }
    lastError_ = ERROR_INVALID_HANDLE;
    return FALSE;
}

DWORD ScriptedBackend::GetLastError() { return lastError_; }

// Whole milliseconds only: at 4200 us this gives 4.
std::uint64_t ScriptedBackend::GetTickCount64() { return nowMs; }

void ScriptedBackend::Sleep(DWORD milliseconds)
{
    record("Sleep", {milliseconds});
    advanceUs(std::uint64_t(milliseconds) * 1000);
}

BOOL ScriptedBackend::QueryPerformanceCounter(LARGE_INTEGER* count)
{
    count->QuadPart = static_cast<std::int64_t>(nowUs());
    return TRUE;
}

BOOL ScriptedBackend::QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    // One tick is one microsecond, matching the count QueryPerformanceCounter takes from nowUs;
    // the two must change together.
    frequency->QuadPart = 1000000;
    return TRUE;
}

void ScriptedBackend::SleepMicroseconds(DWORD microseconds)
{
    record("SleepMicroseconds", {microseconds});
    advanceUs(microseconds);
}

}  // namespace comm
