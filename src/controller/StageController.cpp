#include "StageController.h"

#include "Protocol.h"
#include "serial/Rs232cPort.h"
#include "win32/CommBackend.h"
#include "win32/Win32Api.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// A decimal number as atof reads it everywhere: white space, a sign, digits with
// a point, an exponent. glibc's atof also takes hexadecimal, "inf" and "nan",
// which the Windows runtime does not, so only the decimal part is handed to it.
float numberAt(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    for (; isDigit(*p); ++p) digits = true;
    if (*p == '.') {
        for (++p; isDigit(*p); ++p) digits = true;
    }
    if (!digits) return 0;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') ++exponent;
        if (isDigit(*exponent)) {
            p = exponent;
            while (isDigit(*p)) ++p;
        }
    }
    std::string number(start, p);
    return toFloat(std::atof(number.c_str()));
}

}  // namespace

StageController::StageController()
    : command{}, reply{}, port(nullptr), positionA(0), positionB(0), busy(0), limitCwA(0),
      limitCcwA(0), bOriginA(0), originA(0), limitCwB(0), limitCcwB(0), bOriginB(0), originB(0)
{
}

int StageController::Open()
{
    if (port != nullptr) return Ended(LineOpen() ? Outcome::answered : NoLineOutcome(), done);
    port = std::make_unique<Rs232cPort>();
    openFailed = true;
    if (port->Open(protocol::portName, protocol::inQueueSize, protocol::outQueueSize) != Rs232cPort::succeeded) {
        return Ended(Outcome::notOpened, notOpened);
    }
    PortSettings settings{protocol::baudRate, protocol::byteSize, protocol::parity, protocol::stopBits};
    if (port->Configure(settings) != Rs232cPort::succeeded) return Ended(Outcome::notOpened, settingsRefused);
    openFailed = false;
    return Ended(Outcome::answered, done);
}

int StageController::Ended(Outcome outcome, int result)
{
    lastOutcome = outcome;
    return result;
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
    return port != nullptr && port->handle != nullptr && port->handle != win32::INVALID_HANDLE_VALUE &&
           !port->lineLost;
}

bool StageController::LineLost() const { return reopenPending || (port != nullptr && port->lineLost); }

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

std::string StageController::OpenFailureCause(int result)
{
    win32::OpenFailure failure = win32::LastOpenFailure();
    // A serial server says why it would not take the settings; a local device does not.
    if (result == settingsRefused && failure.path.empty()) return "the line settings were refused";
    return failure.path.empty() ? std::string() : failure.path + ": " + failure.reason;
}

void StageController::SendCommand()
{
    std::size_t length = strnlen(command, sizeof command);
    if (port != nullptr) {
        port->Write(reinterpret_cast<const unsigned char*>(command), static_cast<std::uint32_t>(length));
    }
}

int StageController::ReceiveReply(char* buffer, int count)
{
    if (port != nullptr) {
        std::memset(buffer, 0, replyClearLength);
        port->Read(reinterpret_cast<unsigned char*>(buffer), static_cast<std::uint32_t>(count));
        unsigned char scratch;
        for (int discarded = 0; discarded < maxDiscardedBytes; ++discarded) {
            if (port->WaitByte(protocol::drainTimeoutMs, scratch) != Rs232cPort::gotByte) break;
        }
    } else {
        std::memset(buffer, '0', replyClearLength);
    }
    return 0;
}

int StageController::SendLine(const std::string& text, std::string& received)
{
    received.clear();
    if (!LineOpen()) return Ended(NoLineOutcome(), gaveUp);
    std::string line = text + "\r\n";
    port->Write(reinterpret_cast<const unsigned char*>(line.data()), static_cast<std::uint32_t>(line.size()));
    if (!LineOpen()) return Ended(Outcome::lineLost, gaveUp);
    win32::Sleep(protocol::replyWaitMs);
    unsigned char chunk[protocol::inQueueSize];
    int got = port->Read(chunk, sizeof chunk);
    received.assign(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got > 0 ? got : 0));
    unsigned char byte;
    while (received.size() < maxLineEcho && port->WaitByte(protocol::drainTimeoutMs, byte) == Rs232cPort::gotByte) {
        received += static_cast<char>(byte);
    }
    if (received.empty() && !LineOpen()) return Ended(Outcome::lineLost, gaveUp);
    return received.empty() ? Ended(Outcome::silent, gaveUp) : Ended(Outcome::answered, done);
}

int StageController::RunQuery(Query query)
{
    const char* format = query == Query::Positions ? protocol::positions
                         : query == Query::StatusA ? protocol::statusA
                         : query == Query::StatusB ? protocol::statusB
                                                   : protocol::sensors;
    std::size_t length = query == Query::Positions ? protocol::positionsReplyLength
                         : query == Query::Sensors ? protocol::sensorsReplyLength
                                                   : protocol::statusReplyLength;
    std::snprintf(command, sizeof command, format, 13, 10);
    lastQueryAnswered = false;
    // Nothing can answer without an open line: attempts would only freeze the caller.
    if (!LineOpen()) {
        std::memset(reply, 0, replyClearLength);
        return Ended(NoLineOutcome(), gaveUp);
    }
    int counter = 0;
    for (;;) {
        if (keepAsking && !keepAsking(counter)) return Ended(Outcome::stopped, gaveUp);
        SendCommand();
        if (!LineOpen()) return Ended(Outcome::lineLost, gaveUp);
        if (counter > protocol::maxAttemptIndex) return Ended(Outcome::silent, gaveUp);
        ++counter;
        win32::Sleep(protocol::replyWaitMs);
        ReceiveReply(reply, static_cast<int>(length));
        if (std::strlen(reply) == length) break;
        if (!LineOpen()) return Ended(Outcome::lineLost, gaveUp);
    }
    lastQueryAnswered = true;
    lastOutcome = Outcome::answered;
    switch (query) {
    case Query::Positions:
        positionA = numberAt(reply + protocol::positionAField);
        positionB = numberAt(reply + protocol::positionBField);
        break;
    case Query::StatusA:
    case Query::StatusB:
        (query == Query::StatusA ? positionA : positionB) = numberAt(reply + protocol::statusPositionField);
        for (std::size_t i = protocol::statusLettersFrom; i < length; ++i) {
            if (reply[i] == protocol::busyLetter) busy = 1;
            else if (reply[i] == protocol::settledLetter || reply[i] == protocol::limitLetter) busy = 0;
            else continue;
            atLimit = reply[i] == protocol::limitLetter;
        }
        break;
    case Query::Sensors: {
        auto flag = [this](std::size_t at) { return reply[at] == '1' ? 1 : 0; };
        limitCwA = flag(protocol::limitCwAAt);
        limitCcwA = flag(protocol::limitCcwAAt);
        bOriginA = flag(protocol::bOriginAAt);
        originA = flag(protocol::originAAt);
        limitCwB = flag(protocol::limitCwBAt);
        limitCcwB = flag(protocol::limitCcwBAt);
        bOriginB = flag(protocol::bOriginBAt);
        originB = flag(protocol::originBAt);
        break;
    }
    }
    return done;
}

int StageController::QueryPositions() { return RunQuery(Query::Positions); }

int StageController::QuerySensors() { return RunQuery(Query::Sensors); }

int StageController::QueryAxisStatus(int axis)
{
    if (axis != 1 && axis != 2) return Ended(Outcome::refused, gaveUp);
    if (RunQuery(axis == 1 ? Query::StatusA : Query::StatusB) != done) return gaveUp;
    return busy;
}

int StageController::StartMotion(int axis, Motion motion, float value)
{
    // Refused before anything is written: an unknown axis has no command text, and
    // a number too long for the buffer would not arrive whole.
    if (axis != 1 && axis != 2) return Ended(Outcome::refused, gaveUp);
    const bool isOrigin = motion == Motion::Origin;
    const float number = motion == Motion::RelativeMinus ? value * -1.0f : value;
    if (!isOrigin && !protocol::NumberFits(number)) return Ended(Outcome::refused, gaveUp);
    if (!LineOpen()) return Ended(NoLineOutcome(), gaveUp);
    if (isOrigin) {
        std::snprintf(command, sizeof command, axis == 1 ? protocol::originA : protocol::originB, 13, 10);
    } else {
        const char* prefix = motion == Motion::Absolute ? (axis == 1 ? protocol::absoluteA : protocol::absoluteB)
                                                        : (axis == 1 ? protocol::relativeA : protocol::relativeB);
        std::memcpy(command, prefix, protocol::prefixLength);
        std::snprintf(command + protocol::prefixLength, sizeof command - protocol::prefixLength,
                      protocol::numberFormat, static_cast<double>(number), 13, 10);
    }
    SendCommand();
    if (!LineOpen()) return Ended(Outcome::lineLost, gaveUp);
    return Ended(Outcome::answered, done);
}

int StageController::WaitForStop(int axis)
{
    if (axis != 1 && axis != 2) return Ended(Outcome::refused, gaveUp);
    int counter = 0;
    for (;;) {
        // A status query that gave up confirms nothing: the wait ends there, rather
        // than as many as 3002 times over or with a success never reported.
        if (RunQuery(axis == 1 ? Query::StatusA : Query::StatusB) != done) return gaveUp;
        if (counter > protocol::maxAttemptIndex) return Ended(Outcome::silent, gaveUp);
        ++counter;
        if (busy == 0) return Ended(Outcome::answered, done);
    }
}

int StageController::MoveAndWait(int axis, Motion motion, float value)
{
    if (StartMotion(axis, motion, value) != done) return gaveUp;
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
