// What a serial server sends on an RFC 2217 connection, any bytes, cut into
// pieces of a size the input chooses. The data the codec keeps is what a plain
// reading of the telnet rules keeps, however the stream is cut; it answers
// only with whole negotiations; and data it frames comes back unchanged.
#include "FuzzCheck.h"
#include "FuzzTargets.h"

#include "comm/net/TelnetCodec.h"

#include <algorithm>

namespace {

using comm::TelnetCodec;
using Bytes = TelnetCodec::Bytes;

// The data bytes of a whole stream, read by the rules in one pass: IAC IAC is
// a 0xFF; IAC and a verb take an option byte; IAC SB runs to IAC SE, inside
// which IAC IAC is part of it and IAC with anything else ends it as a command.
Bytes dataOf(const Bytes& stream)
{
    Bytes data;
    bool inSub = false;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        std::uint8_t b = stream[i];
        if (b != TelnetCodec::IAC) {
            if (!inSub) data.push_back(b);
            continue;
        }
        if (++i >= stream.size()) break;
        std::uint8_t command = stream[i];
        if (inSub) {
            if (command == TelnetCodec::IAC) continue;
            inSub = false;
            if (command == TelnetCodec::SE) continue;
        }
        if (command == TelnetCodec::IAC) data.push_back(TelnetCodec::IAC);
        else if (command >= TelnetCodec::WILL && command <= TelnetCodec::DONT) ++i;
        else if (command == TelnetCodec::SB) inSub = true;
    }
    return data;
}

// Whether bytes are nothing but whole IAC verb option triples.
bool onlyNegotiations(const Bytes& bytes)
{
    if (bytes.size() % 3 != 0) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        if (bytes[i] != TelnetCodec::IAC || bytes[i + 1] < TelnetCodec::WILL) return false;
    }
    return true;
}

}  // namespace

int fuzzTelnetStream(const std::uint8_t* input, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t piece = 1 + input[0] % 17;
    const Bytes stream(input + 1, input + size);

    TelnetCodec whole;
    whole.output().clear();
    Bytes wholeData;
    whole.decode(stream.data(), stream.size(), wholeData);
    FUZZ_CHECK(wholeData == dataOf(stream));
    FUZZ_CHECK(onlyNegotiations(whole.output()));
    std::vector<TelnetCodec::ComPortAnswer> answers = whole.takeAnswers();
    FUZZ_CHECK(answers.size() <= 32);

    TelnetCodec cut;
    cut.output().clear();
    Bytes cutData;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        cut.decode(stream.data() + at, std::min(piece, stream.size() - at), cutData);
    }
    FUZZ_CHECK(cutData == wholeData);
    FUZZ_CHECK(cut.output() == whole.output());
    FUZZ_CHECK(cut.comPortRefused() == whole.comPortRefused());
    std::vector<TelnetCodec::ComPortAnswer> cutAnswers = cut.takeAnswers();
    FUZZ_CHECK(cutAnswers.size() == answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        FUZZ_CHECK(cutAnswers[i].command == answers[i].command && cutAnswers[i].value == answers[i].value);
    }

    // The stream taken as data to send: framed and read back, it is itself.
    TelnetCodec sender;
    sender.output().clear();
    sender.encodeData(stream.data(), stream.size());
    TelnetCodec receiver;
    Bytes echoed;
    receiver.decode(sender.output().data(), sender.output().size(), echoed);
    FUZZ_CHECK(echoed == stream);
    return 0;
}
