// The controller's wire format: every command text the client sends, the reply
// length it takes for each, and where in a reply it reads what.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace protocol {

constexpr const char* portName = "COM1";
constexpr unsigned baudRate = 9600;
constexpr unsigned char byteSize = 8;
constexpr unsigned char parity = 0;    // none
constexpr unsigned char stopBits = 0;  // one
constexpr int inQueueSize = 128;
constexpr int outQueueSize = 128;

// Each %c pair is filled with CR (13) and LF (10).
constexpr const char* positions = "Q:1%c%c";
constexpr const char* sensors = "I:%c%c";

constexpr std::size_t positionsReplyLength = 21;
constexpr std::size_t statusReplyLength = 12;
constexpr std::size_t sensorsReplyLength = 11;

// What differs between the two axes, each a row: the texts of its commands and
// where its position stands in the positions reply.
struct Axis {
    int number;                // the operations' axis argument
    const char* origin;        // a whole command, %c%c for CR LF
    const char* status;        // a whole command, %c%c for CR LF
    const char* absolute;      // a move prefix of exactly prefixLength characters
    const char* relative;      // for both relative moves
    std::size_t positionFrom;  // the number's field in the positions reply
    std::size_t positionTo;    // one past the field's end
};

constexpr Axis axes[] = {
    {1, "H:A%c%c", "Q:A0%c%c", "AGO:A", "MGO:A", 0, 10},
    {2, "H:B%c%c", "Q:B0%c%c", "AGO:B", "MGO:B", 10, positionsReplyLength},
};

// The row of an axis number; nullptr for a number that is no axis.
constexpr const Axis* AxisOf(int number)
{
    for (const Axis& axis : axes) {
        if (axis.number == number) return &axis;
    }
    return nullptr;
}

constexpr std::size_t prefixLength = 5;
constexpr const char* numberFormat = "%.0f%c%c";
// The 20-byte command buffer holds prefix, number, CR, LF and NUL.
constexpr std::size_t maxNumberLength = 12;

// Whether number is finite and its numberFormat text fits the command buffer.
inline bool NumberFits(float number)
{
    // "inf" and "nan" would fit, but the controller reads only digits.
    if (!std::isfinite(number)) return false;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%.0f", static_cast<double>(number));
    return length > 0 && static_cast<std::size_t>(length) <= maxNumberLength;
}

// The status reply: the axis's position in its field, then its letters.
constexpr std::size_t statusPositionField = 0;
constexpr std::size_t statusLettersFrom = 9;

constexpr char busyLetter = 'D';
constexpr char settledLetter = 'K';
constexpr char limitLetter = 'L';

// Sensor reply positions, in the order of the controller's flag fields.
constexpr std::size_t limitCwAAt = 0;
constexpr std::size_t limitCcwAAt = 1;
constexpr std::size_t bOriginAAt = 2;
constexpr std::size_t originAAt = 3;
constexpr std::size_t limitCwBAt = 5;
constexpr std::size_t limitCcwBAt = 6;
constexpr std::size_t bOriginBAt = 7;
constexpr std::size_t originBAt = 8;
constexpr std::size_t sensorFlagsAt[] = {limitCwAAt, limitCcwAAt, bOriginAAt, originAAt,
                                         limitCwBAt, limitCcwBAt, bOriginBAt, originBAt};

constexpr int maxAttemptIndex = 3000;  // attempts run while the counter is at most this
constexpr int readingAttempts = maxAttemptIndex + 1;
constexpr unsigned replyWaitMs = 100;
constexpr unsigned drainTimeoutMs = 1;
// An unanswered attempt on a line: the reply wait, then the drain's one empty
// 10 ms wait for a byte. 3001 of them, about 330 s, before a query gives up.
constexpr unsigned unansweredAttemptMs = replyWaitMs + 10;
constexpr double silentQuerySeconds = readingAttempts * unansweredAttemptMs / 1000.0;
// A character on the line: start bit, eight data bits, stop bit.
constexpr unsigned characterBits = 10;
// The prompt exchange's quiet after a reply before the next command: one
// character time, 1042 us at 9600 baud.
constexpr unsigned quietUs = (characterBits * 1000000 + baudRate - 1) / baudRate;
static_assert(quietUs * baudRate >= characterBits * 1000000);
// The prompt exchange's pause after its send, before it waits for the reply's
// bytes: no reply is in so soon on a line (the command's own bytes take
// longer), and on a network port the pause lasts the link's round trip longer
// (NetworkBackend), which the exchange takes as the link's share of its bound.
constexpr unsigned sendPauseMs = 1;
// A motion's wait gives up after as long as its 3002 status queries take in
// the dialog's exchange when each is answered at its attempt's end (about 330 s):
// counted in queries there, in time in the prompt exchange.
constexpr int motionWaitQueries = maxAttemptIndex + 2;
constexpr std::uint64_t motionWaitMs = std::uint64_t(motionWaitQueries) * unansweredAttemptMs;
// A query unanswered this long is told to whoever waits for it (pirvctl,
// Python, the Tango server); it goes on asking.
constexpr unsigned stillAskingAfterMs = 2000;

}  // namespace protocol
