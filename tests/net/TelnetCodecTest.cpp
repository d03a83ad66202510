// The telnet framing on scripted byte streams: what is data, what is answered,
// and what the server said about the line, however the stream is cut.
#include "comm/net/TelnetCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace nettest {
namespace {

using comm::TelnetCodec;
using Bytes = TelnetCodec::Bytes;

Bytes hex(const std::string& text)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A codec past its opening, with nothing queued.
TelnetCodec freshCodec()
{
    TelnetCodec codec;
    codec.output().clear();
    return codec;
}

// What ser2net 4.3 sends first on a telnet(rfc2217) accepter: WILL SGA, DO SGA,
// WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
const Bytes ser2netGreeting = hex("fffb03 fffd03 fffb01 fffe01 fffd00 fffb00 fffd2c");
// Its answer to SET-BAUDRATE 9600, and a modem-state notification.
const Bytes baudAnswer = hex("fffa2c65 00002580 fff0");
const Bytes modemState = hex("fffa2c6b 00 fff0");

TEST(TelnetCodec, OpensWithComPortOptionAndBinaryBothWays)
{
    TelnetCodec codec;
    EXPECT_EQ(codec.output(), hex("fffb2c fffb00 fffd00"));
}

TEST(TelnetCodec, AnswersTheGreetingOnceAndTakesNoEcho)
{
    TelnetCodec codec = freshCodec();
    Bytes data;
    codec.decode(ser2netGreeting.data(), ser2netGreeting.size(), data);
    EXPECT_TRUE(data.empty());
    // SGA both ways accepted, ECHO refused; BINARY and COM-PORT were asked for
    // already and are not answered again.
    EXPECT_EQ(codec.output(), hex("fffd03 fffb03 fffe01"));
    EXPECT_FALSE(codec.comPortRefused());

    // The same offers again: what is on stays on unanswered, so two peers never
    // answer each other's answers; only the fresh ECHO offer is refused again.
    codec.output().clear();
    codec.decode(ser2netGreeting.data(), ser2netGreeting.size(), data);
    EXPECT_EQ(codec.output(), hex("fffe01"));
}

struct NegotiationCase {
    const char* name;
    const char* in;
    const char* out;
    bool refused;
};

TEST(TelnetCodec, NegotiatesEachOption)
{
    const NegotiationCase cases[] = {
        {"unknown option offered", "fffb18", "fffe18", false},
        {"unknown option asked for", "fffd18", "fffc18", false},
        {"echo offered", "fffb01", "fffe01", false},
        {"echo withdrawn before it was on", "fffc01", "", false},
        {"com port declined before it was on", "fffe2c", "", true},
        {"com port granted, then withdrawn", "fffd2c fffe2c", "fffc2c", true},
        {"binary granted, then refused", "fffb00 fffc00", "fffe00", false},
    };
    for (const NegotiationCase& c : cases) {
        TelnetCodec codec = freshCodec();
        Bytes in = hex(c.in), data;
        codec.decode(in.data(), in.size(), data);
        EXPECT_EQ(codec.output(), hex(c.out)) << c.name;
        EXPECT_EQ(codec.comPortRefused(), c.refused) << c.name;
        EXPECT_TRUE(data.empty()) << c.name;
    }
}

// A status reply with a doubled 0xFF in it, telnet commands and
// subnegotiations around and inside it, and the answers to keep.
const Bytes mixedStream = join(join(join(join(join(join(ser2netGreeting, ascii("  1500")),
    hex("fff1")),                              // NOP in the middle of the data
    hex("ffff")), ascii(",K")), join(baudAnswer, modemState)),
    join(hex("fffa2c66 08 fff0 fffa2c65 0000ffff25 fff0"), ascii("\r\n")));
const Bytes mixedData = join(join(ascii("  1500"), hex("ff")), ascii(",K\r\n"));

TEST(TelnetCodec, KeepsOnlyDataHoweverTheStreamIsCut)
{
    TelnetCodec whole = freshCodec();
    Bytes wholeData;
    whole.decode(mixedStream.data(), mixedStream.size(), wholeData);
    ASSERT_EQ(wholeData, mixedData);
    std::vector<TelnetCodec::ComPortAnswer> answers = whole.takeAnswers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].command, TelnetCodec::SetBaudRate);
    EXPECT_EQ(answers[0].value, hex("00002580"));
    EXPECT_EQ(answers[1].command, 7);  // NOTIFY-MODEMSTATE
    EXPECT_EQ(answers[2].command, TelnetCodec::SetDataSize);
    EXPECT_EQ(answers[2].value, hex("08"));
    EXPECT_EQ(answers[3].value, hex("0000ff25"));  // IAC IAC inside is one 0xFF
    EXPECT_TRUE(whole.takeAnswers().empty());

    // Every piece size, so that every command is split at every byte.
    for (std::size_t piece = 1; piece < mixedStream.size(); ++piece) {
        TelnetCodec codec = freshCodec();
        Bytes data;
        for (std::size_t at = 0; at < mixedStream.size(); at += piece) {
            codec.decode(mixedStream.data() + at, std::min(piece, mixedStream.size() - at), data);
        }
        EXPECT_EQ(data, mixedData) << "pieces of " << piece;
        EXPECT_EQ(codec.output(), whole.output()) << "pieces of " << piece;
        EXPECT_EQ(codec.takeAnswers().size(), 4u) << "pieces of " << piece;
    }
}

TEST(TelnetCodec, DropsAnOverlongSubnegotiationAndGoesOn)
{
    TelnetCodec codec = freshCodec();
    Bytes stream = join(join(hex("fffa2c65"), Bytes(1000, 0x41)), join(hex("fff0"), ascii("OK")));
    Bytes data;
    codec.decode(stream.data(), stream.size(), data);
    EXPECT_EQ(data, ascii("OK"));
    EXPECT_TRUE(codec.takeAnswers().empty());
}

TEST(TelnetCodec, EndsABrokenSubnegotiationAtTheStrayCommand)
{
    // IAC WILL inside a subnegotiation: the subnegotiation ends, the offer counts.
    TelnetCodec codec = freshCodec();
    Bytes stream = join(hex("fffa2c65 0000 fffb03"), ascii("ok"));
    Bytes data;
    codec.decode(stream.data(), stream.size(), data);
    EXPECT_EQ(data, ascii("ok"));
    EXPECT_EQ(codec.output(), hex("fffd03"));
    EXPECT_TRUE(codec.takeAnswers().empty());
}

TEST(TelnetCodec, EscapesIacInDataAndInCommandValues)
{
    TelnetCodec codec = freshCodec();
    Bytes data = join(ascii("Q:1\r\n"), hex("ff00ff"));
    codec.encodeData(data.data(), data.size());
    EXPECT_EQ(codec.output(), join(ascii("Q:1\r\n"), hex("ffff00ffff")));

    Bytes doComPort = hex("fffd2c");
    codec.decode(doComPort.data(), doComPort.size(), data);
    codec.output().clear();
    codec.encodeComPort(TelnetCodec::SetBaudRate, hex("00002580"));
    codec.encodeComPort(TelnetCodec::SetBaudRate, hex("0000ffff"));
    EXPECT_EQ(codec.output(), hex("fffa2c01 00002580 fff0 fffa2c01 0000ffffffff fff0"));
}

TEST(TelnetCodec, SendsComPortCommandsOnlyOnceTheServerAgreed)
{
    struct Case {
        const char* name;
        Bytes fromServer;  // after the client queued SET-BAUDRATE 9600
        Bytes sent;        // what the client then has queued
    };
    const Case cases[] = {
        {"nothing yet: held", Bytes(), Bytes()},
        {"the greeting's DO COM-PORT last: after the answers",
         ser2netGreeting, hex("fffd03 fffb03 fffe01 fffa2c01 00002580 fff0")},
        {"DO COM-PORT cut from its option byte", hex("fffd"), Bytes()},
        {"declined: dropped", hex("fffe2c"), Bytes()},
        {"declined, then asked for: still dropped", hex("fffe2c fffd2c"), hex("fffb2c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetCodec codec = freshCodec();
        codec.encodeComPort(TelnetCodec::SetBaudRate, hex("00002580"));
        Bytes data;
        codec.decode(c.fromServer.data(), c.fromServer.size(), data);
        EXPECT_EQ(codec.output(), c.sent);
    }
}

}  // namespace
}  // namespace nettest
