// The telnet framing of an RFC 2217 connection (RFC 854, 855, 2217), client
// side, without I/O: the caller feeds in what the socket gave, in pieces of any
// size, and sends what the codec queues. Data bytes travel with 0xFF doubled;
// option negotiation is answered here; the server's COM-PORT-OPTION answers
// (the line settings it put in force) are kept for the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace comm {

class TelnetCodec {
public:
    using Bytes = std::vector<std::uint8_t>;

    // COM-PORT-OPTION commands as the client sends them; the server answers each
    // with the same command plus 100 and the value in force.
    enum ComPortCommand : std::uint8_t {
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        PurgeData = 12,
    };
    struct ComPortAnswer {
        std::uint8_t command;  // the client's command, 100 taken off
        Bytes value;
    };

    // Queues the client's opening: it will speak COM-PORT-OPTION, and both
    // directions carry binary data (no CR NUL stuffing).
    TelnetCodec();

    // Appends the data bytes among bytes to data; answers negotiation and keeps
    // COM-PORT answers. A command split across calls is completed by the next.
    void decode(const std::uint8_t* bytes, std::size_t count, Bytes& data);

    // Queues data for the server, 0xFF doubled.
    void encodeData(const std::uint8_t* bytes, std::size_t count);
    // Queues a COM-PORT-OPTION command; value in network byte order. Until the
    // server said DO COM-PORT-OPTION it is held back, and sent when it does.
    void encodeComPort(ComPortCommand command, const Bytes& value);

    // Bytes waiting to go to the server; the caller erases what it sent.
    Bytes& output() { return output_; }

    // The COM-PORT answers received since the last call, in order.
    std::vector<ComPortAnswer> takeAnswers();
    // The server declined COM-PORT-OPTION: it cannot take line settings.
    bool comPortRefused() const { return comPortRefused_; }

    static constexpr std::uint8_t IAC = 255;
    static constexpr std::uint8_t DONT = 254;
    static constexpr std::uint8_t DO = 253;
    static constexpr std::uint8_t WONT = 252;
    static constexpr std::uint8_t WILL = 251;
    static constexpr std::uint8_t SB = 250;
    static constexpr std::uint8_t SE = 240;
    static constexpr std::uint8_t optionBinary = 0;
    static constexpr std::uint8_t optionEcho = 1;
    static constexpr std::uint8_t optionSga = 3;
    static constexpr std::uint8_t optionComPort = 44;

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    // RFC 1143's states, less the queue: a request we made is never taken back.
    enum class Side : std::uint8_t { No, WantYes, Yes };

    void command(std::uint8_t b, Bytes& data);
    void negotiate(std::uint8_t verb, std::uint8_t option);
    void subnegotiation();
    void send3(std::uint8_t verb, std::uint8_t option);
    // The server agreed to an option of ours: held COM-PORT commands go now.
    void comPortAgreed(bool theirSide, std::uint8_t option);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    bool subTooLong_ = false;
    Side us_[256] = {};    // options we perform (WILL/WONT from us)
    Side them_[256] = {};  // options the server performs (DO/DONT from us)
    bool comPortRefused_ = false;
    Bytes output_;
    Bytes held_;
    std::vector<ComPortAnswer> answers_;
};

}  // namespace comm
