#include "StageController.h"

#include "Protocol.h"
#include "serial/Rs232cPort.h"
#include "comm/CommBackend.h"
#include "comm/Win32Api.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace {

constexpr int replyClearLength = 50;
// A device that never stops sending would otherwise keep the drain going forever;
// this is the driver queue's size, more than any reply and its trailing noise.
constexpr int maxDiscardedBytes = 2000;

// Where rounding to the nearest float leaves FLT_MAX for infinity: half a step
// (2^103) above it; the tie itself goes to infinity, whose significand is even.
constexpr double floatRoundingLimit = static_cast<double>(FLT_MAX) + 0x1p103;

// Narrowing as the hardware does it, to the nearest float: out of range becomes
// infinity, not undefined, and a value just above FLT_MAX is still FLT_MAX.
float toFloat(double value)
{
    if (value >= floatRoundingLimit) return HUGE_VALF;
    if (value <= -floatRoundingLimit) return -HUGE_VALF;
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One past the end of the decimal number that starts exactly at text + at, as
// atof reads it: a sign, digits with a point, an exponent only when digits
// follow its mark. at itself when no number starts there.
std::size_t numberEnd(const char* text, std::size_t at)
{
    std::size_t p = at;
    if (text[p] == '+' || text[p] == '-') ++p;
    bool digits = false;
    for (; isDigit(text[p]); ++p) digits = true;
    if (text[p] == '.') {
        for (++p; isDigit(text[p]); ++p) digits = true;
    }
    if (!digits) return at;
    if (text[p] == 'e' || text[p] == 'E') {
        std::size_t exponent = p + 1;
        if (text[exponent] == '+' || text[exponent] == '-') ++exponent;
        if (isDigit(text[exponent])) {
            p = exponent;
            while (isDigit(text[p])) ++p;
        }
    }
    return p;
}

// A decimal number as atof reads it everywhere: white space, a sign, digits with
// a point, an exponent. glibc's atof also takes hexadecimal, "inf" and "nan",
// which the Windows runtime does not, so only the decimal part is handed to it.
float numberAt(const char* text)
{
    std::size_t start = 0;
    while (std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    std::size_t end = numberEnd(text, start);
    if (end == start) return 0;
    std::string number(text + start, text + end);
    return toFloat(std::atof(number.c_str()));
}

// A byte that no controller sends: anything but printable ASCII, CR and LF.
bool noControllerByte(unsigned char c) { return (c < 0x20 && c != '\r' && c != '\n') || c >= 0x7f; }

bool noControllerByteIn(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (noControllerByte(bytes[i])) return true;
    }
    return false;
}

// What a controller writes between and after its fields.
bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\r' || c == '\n'; }

bool isStatusLetter(char c)
{
    return c == protocol::busyLetter || c == protocol::settledLetter || c == protocol::limitLetter;
}

// Where the number of a field that starts at from ends: it starts after blanks
// and before limit. from itself when the field holds no number there.
std::size_t fieldNumberEnd(const char* text, std::size_t from, std::size_t limit)
{
    std::size_t at = from;
    while (at < limit && text[at] == ' ') ++at;
    if (at >= limit) return from;
    std::size_t end = numberEnd(text, at);
    return end == at ? from : end;
}

// The eight flags in the order of protocol::sensorFlagsAt, each axis's four in
// the order of AxisSensors.
constexpr std::size_t sensorsPerAxis = 4;
constexpr std::int32_t StageController::*sensorFlags[] = {
    &StageController::limitCwA, &StageController::limitCcwA, &StageController::bOriginA, &StageController::originA,
    &StageController::limitCwB, &StageController::limitCcwB, &StageController::bOriginB, &StageController::originB,
};
static_assert(std::size(sensorFlags) == std::size(protocol::sensorFlagsAt));
static_assert(std::size(sensorFlags) == sensorsPerAxis * std::size(protocol::axes));

// The ending of a call whose outcome says all there is to say.
struct OutcomeEnding {
    StageController::Outcome outcome;
    StageController::Ending ending;
};

constexpr OutcomeEnding outcomeEndings[] = {
    {StageController::Outcome::answered, StageController::Ending::done},
    {StageController::Outcome::silent, StageController::Ending::silent},
    {StageController::Outcome::lineLost, StageController::Ending::lineLost},
    {StageController::Outcome::stopped, StageController::Ending::stopped},
    {StageController::Outcome::notOpened, StageController::Ending::notOpened},
    {StageController::Outcome::refused, StageController::Ending::refused},
};

}  // namespace

StageController::StageController(std::string portName)
    : portName(std::move(portName)), command{}, reply{}, port(nullptr), positionA(0), positionB(0), busy(0), limitCwA(0),
      limitCcwA(0), bOriginA(0), originA(0), limitCwB(0), limitCcwB(0), bOriginB(0), originB(0)
{
}

int StageController::Open()
{
    if (port != nullptr) return EndWith(LineOpen() ? Outcome::answered : NoLineOutcome(), done);
    port = std::make_unique<Rs232cPort>();
    openFailed = true;
    if (port->Open(portName.c_str(), protocol::inQueueSize, protocol::outQueueSize) != Rs232cPort::succeeded) {
        return EndWith(Outcome::notOpened, failed);
    }
    PortSettings settings{protocol::baudRate, protocol::byteSize, protocol::parity, protocol::stopBits};
    if (port->Configure(settings) != Rs232cPort::succeeded) return EndWith(Outcome::notOpened, settingsRefused);
    openFailed = false;
    return EndWith(Outcome::answered, done);
}

int StageController::EndWith(Outcome outcome, int result)
{
    lastOutcome = outcome;
    for (const OutcomeEnding& row : outcomeEndings) {
        if (row.outcome == outcome) lastEnding = row.ending;
    }
    return result;
}

int StageController::QueryFailed(Outcome outcome)
{
    EndWith(outcome, failed);
    // Bytes came but none made a reply: another speed or framing, another device.
    if (lastRepliesGarbled && outcome == Outcome::silent) lastEnding = Ending::garbled;
    if (lastRepliesGarbled && outcome == Outcome::stopped) lastEnding = Ending::stoppedGarbled;
    return failed;
}

int StageController::RetryOpen()
{
    if (LineLost()) return Reopen();
    if (!openFailed) return done;
    Close();
    return Open();
}

StageController::Outcome StageController::NoLineOutcome() const
{
    return LineLost() ? Outcome::lineLost : Outcome::notOpened;
}

void StageController::Close()
{
    if (port != nullptr) port->Close();
    port.reset();
    openFailed = false;
}

bool StageController::LineOpen() const
{
    return port != nullptr && port->handle != nullptr && port->handle != comm::INVALID_HANDLE_VALUE &&
           !port->lineLost;
}

bool StageController::LineLost() const { return reopenPending || (port != nullptr && port->lineLost); }

bool StageController::LineLostMeanwhile()
{
    unsigned char none;
    if (LineOpen()) port->Read(&none, 0);
    return LineLost();
}

int StageController::Reopen()
{
    if (!LineLost()) return done;
    // A new port by the same name, with the same exclusive open and line settings:
    // whatever the backend, the device is found again as it was found at the start.
    Close();
    int result = Open();
    reopenPending = result != done;
    // A reopen that failed leaves the line lost, and says why it was not opened.
    return result;
}

std::string StageController::OpenFailureMessage(const std::string& cause, const char* separator,
                                               const char* closing)
{
    std::string message = "Can not open COM1 port.";
    if (!cause.empty()) message += separator + cause + closing;
    return message;
}

std::string StageController::OpenFailureCause(int result) const
{
    comm::OpenFailure failure = port != nullptr ? port->openFailure : comm::OpenFailure{};
    // A serial server says why it would not take the settings; a local device does not.
    if (result == settingsRefused && failure.path.empty()) return "the line settings were refused";
    return failure.path.empty() ? std::string() : failure.path + ": " + failure.reason;
}

void StageController::SendCommand()
{
    std::size_t length = strnlen(command, sizeof command);
    if (port != nullptr) {
        WaitQuiet();
        DiscardInput();
        port->Write(reinterpret_cast<const unsigned char*>(command), static_cast<std::uint32_t>(length));
    }
}

int StageController::ReceiveReply(char* buffer, int count)
{
    if (port != nullptr) {
        std::memset(buffer, 0, replyClearLength);
        auto* bytes = reinterpret_cast<unsigned char*>(buffer);
        int got = port->Read(bytes, static_cast<std::uint32_t>(count));
        // A NUL counts as well: it ends the text, so the reply looks short.
        if (got > 0 && noControllerByteIn(bytes, static_cast<std::size_t>(got))) noiseTaken = true;
        Drain();
    } else {
        std::memset(buffer, '0', replyClearLength);
    }
    return 0;
}

void StageController::Drain()
{
    unsigned char scratch;
    for (int discarded = 0; discarded < maxDiscardedBytes; ++discarded) {
        if (port->WaitByte(protocol::drainTimeoutMs, scratch) != Rs232cPort::gotByte) break;
        if (noControllerByte(scratch)) noiseTaken = true;
    }
}

void StageController::TakeReply(std::size_t length)
{
    if (exchange == Exchange::fixed) {
        comm::Sleep(protocol::replyWaitMs);
        ReceiveReply(reply, static_cast<int>(length));
        return;
    }
    std::memset(reply, 0, replyClearLength);
    // The pause after the send is the reply wait's first part: on a network
    // port it lasts the link's round trip longer, and the bound counts from its end.
    constexpr std::uint64_t pauseUs = std::uint64_t(protocol::sendPauseMs) * 1000;
    std::uint64_t sentUs = comm::PerformanceMicroseconds();
    comm::Sleep(protocol::sendPauseMs);
    std::uint64_t pausedUs = comm::PerformanceMicroseconds() - sentUs;
    std::uint64_t linkUs = pausedUs > pauseUs ? pausedUs - pauseUs : 0;
    replyBoundUs = sentUs + linkUs + std::uint64_t(protocol::replyWaitMs) * 1000;
    auto* bytes = reinterpret_cast<unsigned char*>(reply);
    std::size_t taken = 0;
    for (;;) {
        std::uint64_t now = comm::PerformanceMicroseconds();
        std::uint64_t leftUs = now < replyBoundUs ? replyBoundUs - now : 0;
        auto wanted = static_cast<std::uint32_t>(length - taken);
        // The driver waits whole milliseconds, and its wait ends as the last
        // byte comes; what is left of the bound below a millisecond ends with a
        // last look.
        int got = 0;
        if (leftUs >= 1000) {
            got = port->ReadWithin(bytes + taken, wanted, static_cast<std::uint32_t>(leftUs / 1000));
        } else {
            if (leftUs > 0) comm::SleepMicroseconds(static_cast<comm::DWORD>(leftUs));
            got = port->Read(bytes + taken, wanted);
        }
        if (got > 0) {
            if (noControllerByteIn(bytes + taken, static_cast<std::size_t>(got))) noiseTaken = true;
            taken += static_cast<std::size_t>(got);
        }
        if (taken == length || !LineOpen() || leftUs < 1000) break;
    }
    if (taken == length && !noiseTaken) {
        replyTakenUs = comm::PerformanceMicroseconds();
        quietOwed = true;
    } else {
        GiveUpAttempt();
    }
}

void StageController::GiveUpAttempt()
{
    quietOwed = false;
    if (!LineOpen()) return;
    // An attempt without a reply lasts as the fixed exchange's: its bound, then
    // the drain, which lets what may still be coming end, so that its tail is
    // no later reply's head.
    std::uint64_t now = comm::PerformanceMicroseconds();
    if (now < replyBoundUs) comm::SleepMicroseconds(static_cast<comm::DWORD>(replyBoundUs - now));
    Drain();
}

void StageController::WaitQuiet()
{
    if (!quietOwed || exchange != Exchange::prompt) return;
    quietOwed = false;
    std::uint64_t elapsed = comm::PerformanceMicroseconds() - replyTakenUs;
    if (elapsed < protocol::quietUs) comm::SleepMicroseconds(static_cast<comm::DWORD>(protocol::quietUs - elapsed));
}

void StageController::DiscardInput()
{
    if (!LineOpen()) return;
    // Only what is queued already: no wait, so a healthy line's timing stays.
    unsigned char scratch[protocol::inQueueSize];
    for (int discarded = 0; discarded < maxDiscardedBytes;) {
        int got = port->Read(scratch, sizeof scratch);
        if (got <= 0) break;
        if (noControllerByteIn(scratch, static_cast<std::size_t>(got))) noiseTaken = true;
        discarded += got;
    }
}

int StageController::SendLine(const std::string& text, std::string& received)
{
    received.clear();
    if (!LineOpen()) return EndWith(NoLineOutcome(), failed);
    std::string line = text + "\r\n";
    WaitQuiet();
    DiscardInput();
    port->Write(reinterpret_cast<const unsigned char*>(line.data()), static_cast<std::uint32_t>(line.size()));
    if (!LineOpen()) return EndWith(Outcome::lineLost, failed);
    comm::Sleep(protocol::replyWaitMs);
    unsigned char chunk[protocol::inQueueSize];
    int got = port->Read(chunk, sizeof chunk);
    received.assign(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got > 0 ? got : 0));
    unsigned char byte;
    while (received.size() < maxLineEcho && port->WaitByte(protocol::drainTimeoutMs, byte) == Rs232cPort::gotByte) {
        received += static_cast<char>(byte);
    }
    if (received.empty() && !LineOpen()) return EndWith(Outcome::lineLost, failed);
    return received.empty() ? EndWith(Outcome::silent, failed) : EndWith(Outcome::answered, done);
}

bool StageController::ReplyValid(Query query, const char* text, std::size_t length)
{
    if (noControllerByteIn(reinterpret_cast<const unsigned char*>(text), length)) return false;
    // From where a number ends up to where the next thing read begins, a
    // controller writes blanks, a comma, CR or LF, nothing else.
    auto separatedUpTo = [text](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (!isSeparator(text[i])) return false;
        }
        return true;
    };
    switch (query) {
    case Query::Positions:
        for (const protocol::Axis& axis : protocol::axes) {
            std::size_t end = fieldNumberEnd(text, axis.positionFrom, axis.positionTo);
            if (end == axis.positionFrom || end > axis.positionTo) return false;
            if (!separatedUpTo(end, axis.positionTo)) return false;
        }
        return true;
    case Query::Status: {
        // The number may run up to the letter that decides, which must be there:
        // without one the reply says nothing of the axis being busy or not.
        std::size_t deciding = length;
        for (std::size_t i = protocol::statusLettersFrom; i < length; ++i) {
            if (isStatusLetter(text[i])) deciding = i;
        }
        if (deciding == length) return false;
        std::size_t end = fieldNumberEnd(text, protocol::statusPositionField, deciding);
        if (end == protocol::statusPositionField) return false;
        // At 9 to 11 any other byte changes nothing, as the letters are read.
        return separatedUpTo(end, std::max(end, protocol::statusLettersFrom));
    }
    case Query::Sensors:
        for (std::size_t at : protocol::sensorFlagsAt) {
            if (text[at] != '0' && text[at] != '1') return false;
        }
        return true;
    }
    return false;
}

int StageController::RunQuery(Query query, const protocol::Axis* axis)
{
    const char* format = query == Query::Positions ? protocol::positions
                         : query == Query::Status  ? axis->status
                                                   : protocol::sensors;
    std::size_t length = query == Query::Positions ? protocol::positionsReplyLength
                         : query == Query::Sensors ? protocol::sensorsReplyLength
                                                   : protocol::statusReplyLength;
    std::snprintf(command, sizeof command, format, 13, 10);
    lastQueryAnswered = false;
    lastRepliesGarbled = false;
    // Nothing can answer without an open line: attempts would only freeze the caller.
    if (!LineOpen()) {
        std::memset(reply, 0, replyClearLength);
        return QueryFailed(NoLineOutcome());
    }
    int counter = 0;
    for (;;) {
        if (keepAsking && !keepAsking(counter)) return QueryFailed(Outcome::stopped);
        // Whatever waited before the send (a late reply's tail, the reply to a
        // send before) is thrown away by it, and noise among it counts.
        noiseTaken = false;
        SendCommand();
        if (noiseTaken) lastRepliesGarbled = true;
        if (!LineOpen()) return QueryFailed(Outcome::lineLost);
        if (counter > protocol::maxAttemptIndex) return QueryFailed(Outcome::silent);
        ++counter;
        noiseTaken = false;
        TakeReply(length);
        std::size_t taken = std::strlen(reply);
        // Bytes no controller writes there count as no reply: asked again, as a short one is.
        if (taken == length && ReplyValid(query, reply, length)) break;
        if (exchange == Exchange::prompt && quietOwed) GiveUpAttempt();
        // Garbled: a wrong reply of the right length, or bytes no controller sends.
        if (taken == length || noiseTaken) lastRepliesGarbled = true;
        if (!LineOpen()) return QueryFailed(Outcome::lineLost);
    }
    lastQueryAnswered = true;
    lastRepliesGarbled = false;
    EndWith(Outcome::answered, done);
    switch (query) {
    case Query::Positions:
        for (const protocol::Axis& row : protocol::axes) PositionOf(row) = numberAt(reply + row.positionFrom);
        break;
    case Query::Status:
        PositionOf(*axis) = numberAt(reply + protocol::statusPositionField);
        for (std::size_t i = protocol::statusLettersFrom; i < length; ++i) {
            if (reply[i] == protocol::busyLetter) busy = 1;
            else if (reply[i] == protocol::settledLetter || reply[i] == protocol::limitLetter) busy = 0;
            else continue;
            atLimit = reply[i] == protocol::limitLetter;
        }
        break;
    case Query::Sensors:
        for (std::size_t i = 0; i < std::size(sensorFlags); ++i) {
            this->*sensorFlags[i] = reply[protocol::sensorFlagsAt[i]] == '1' ? 1 : 0;
        }
        break;
    }
    return done;
}

StageController::AxisSensors StageController::SensorsOf(int axis) const
{
    const protocol::Axis* row = protocol::AxisOf(axis);
    if (row == nullptr) return {};
    const std::int32_t StageController::* const* flags = sensorFlags + (row - protocol::axes) * sensorsPerAxis;
    return {this->*flags[0] != 0, this->*flags[1] != 0, this->*flags[2] != 0, this->*flags[3] != 0};
}

void StageController::Poll(const std::function<bool(Polled polled, int result)>& seen)
{
    int result = QueryPositions();
    if (!seen(Polled::positions, result) || LineLost()) return;
    PauseBetweenQueries();
    result = QuerySensors();
    seen(Polled::sensors, result);
}

void StageController::PauseBetweenQueries() const
{
    if (exchange == Exchange::fixed) comm::Sleep(pollPauseMs);
}

float& StageController::PositionOf(const protocol::Axis& axis)
{
    // In the order of protocol::axes.
    static constexpr float StageController::*positions[] = {&StageController::positionA, &StageController::positionB};
    static_assert(std::size(positions) == std::size(protocol::axes));
    return this->*positions[&axis - protocol::axes];
}

int StageController::QueryPositions() { return RunQuery(Query::Positions); }

int StageController::QuerySensors() { return RunQuery(Query::Sensors); }

int StageController::QueryAxisStatus(int axis)
{
    const protocol::Axis* row = protocol::AxisOf(axis);
    if (row == nullptr) return EndWith(Outcome::refused, failed);
    if (RunQuery(Query::Status, row) != done) return failed;
    return busy;
}

int StageController::StartMotion(int axis, Motion motion, float value)
{
    // Refused before anything is written: an unknown axis has no command text, and
    // a number too long for the buffer would not arrive whole.
    const protocol::Axis* row = protocol::AxisOf(axis);
    if (row == nullptr) return EndWith(Outcome::refused, failed);
    const bool isOrigin = motion == Motion::Origin;
    const float number = motion == Motion::RelativeMinus ? value * -1.0f : value;
    if (!isOrigin && !protocol::NumberFits(number)) return EndWith(Outcome::refused, failed);
    if (!LineOpen()) return EndWith(NoLineOutcome(), failed);
    if (isOrigin) {
        std::snprintf(command, sizeof command, row->origin, 13, 10);
    } else {
        std::memcpy(command, motion == Motion::Absolute ? row->absolute : row->relative, protocol::prefixLength);
        std::snprintf(command + protocol::prefixLength, sizeof command - protocol::prefixLength,
                      protocol::numberFormat, static_cast<double>(number), 13, 10);
    }
    SendCommand();
    if (!LineOpen()) return EndWith(Outcome::lineLost, failed);
    return EndWith(Outcome::answered, done);
}

bool StageController::MotionWaitOver(std::uint64_t startedMs, int queries) const
{
    if (exchange == Exchange::fixed) return queries >= protocol::motionWaitQueries;
    return comm::GetTickCount64() - startedMs >= protocol::motionWaitMs;
}

int StageController::WaitForStop(int axis)
{
    const protocol::Axis* row = protocol::AxisOf(axis);
    if (row == nullptr) return EndWith(Outcome::refused, failed);
    waits[row - protocol::axes] = Wait{comm::GetTickCount64(), 0, false};
    return RunWait(*row);
}

int StageController::ResumeWait(int axis)
{
    const protocol::Axis* row = protocol::AxisOf(axis);
    if (row == nullptr) return EndWith(Outcome::refused, failed);
    // As the wait left it: its last status said busy, whatever was asked since.
    busy = 1;
    return RunWait(*row);
}

int StageController::RunWait(const protocol::Axis& axis)
{
    Wait& wait = waits[&axis - protocol::axes];
    for (;;) {
        // A status query that gave up confirms nothing: the wait ends there, rather
        // than as many as 3002 times over. On a present line that left busy at 0
        // it ends as the wait would, with done, and the ending says it was silent.
        if (RunQuery(Query::Status, &axis) != done) {
            if (lastOutcome == Outcome::stopped && wait.sawBusy) lastEnding = Ending::stoppedMoving;
            return lastOutcome == Outcome::silent && busy == 0 ? done : failed;
        }
        ++wait.counter;
        if (MotionWaitOver(wait.startedMs, wait.counter)) {
            EndWith(Outcome::silent, failed);
            lastEnding = Ending::stillMoving;
            return failed;
        }
        if (busy == 0) {
            lastEnding = atLimit ? Ending::atLimit : Ending::done;
            return done;
        }
        wait.sawBusy = true;
    }
}

int StageController::MoveAndWait(int axis, Motion motion, float value)
{
    if (StartMotion(axis, motion, value) != done) return failed;
    return WaitForStop(axis);
}

int StageController::MoveToOrigin(int axis) { return MoveAndWait(axis, Motion::Origin, 0.0f); }

int StageController::MoveAbsolute(int axis, float value) { return MoveAndWait(axis, Motion::Absolute, value); }

int StageController::MoveRelativePlus(int axis, float value)
{
    return MoveAndWait(axis, Motion::RelativePlus, value);
}

int StageController::MoveRelativeMinus(int axis, float value)
{
    return MoveAndWait(axis, Motion::RelativeMinus, value);
}
