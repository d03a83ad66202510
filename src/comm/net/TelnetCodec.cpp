#include "comm/net/TelnetCodec.h"

namespace comm {

namespace {

// No COM-PORT answer is near this long (a signature text at most); a longer
// subnegotiation is noise, read to its end and dropped.
constexpr std::size_t maxSubnegotiation = 256;
constexpr std::uint8_t answerOffset = 100;
constexpr std::size_t maxAnswers = 32;
// COM-PORT commands held for the server's agreement: a few line settings.
constexpr std::size_t maxHeld = 256;

bool weAccept(std::uint8_t option)
{
    return option == TelnetCodec::optionBinary || option == TelnetCodec::optionSga ||
           option == TelnetCodec::optionComPort;
}

// Not optionEcho: the server would echo our commands into the replies.
bool theyMay(std::uint8_t option)
{
    return option == TelnetCodec::optionBinary || option == TelnetCodec::optionSga;
}

}  // namespace

TelnetCodec::TelnetCodec()
{
    us_[optionComPort] = Side::WantYes;
    send3(WILL, optionComPort);
    us_[optionBinary] = Side::WantYes;
    send3(WILL, optionBinary);
    them_[optionBinary] = Side::WantYes;
    send3(DO, optionBinary);
}

void TelnetCodec::send3(std::uint8_t verb, std::uint8_t option)
{
    output_.insert(output_.end(), {IAC, verb, option});
}

void TelnetCodec::decode(const std::uint8_t* bytes, std::size_t count, Bytes& data)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == IAC) state_ = State::Command;
            else data.push_back(b);
            break;
        case State::Command:
            command(b, data);
            break;
        case State::Option:
            negotiate(verb_, b);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC) state_ = State::SubCommand;
            else if (sub_.size() < maxSubnegotiation) sub_.push_back(b);
            else subTooLong_ = true;
            break;
        case State::SubCommand:
            if (b == SE) {
                if (!subTooLong_) subnegotiation();
                state_ = State::Data;
            } else if (b == IAC) {
                if (sub_.size() < maxSubnegotiation) sub_.push_back(IAC);
                else subTooLong_ = true;
                state_ = State::Sub;
            } else {
                // Anything but SE or IAC after an IAC inside a subnegotiation
                // breaks the rules; end it there and take the byte as a command.
                command(b, data);
            }
            break;
        }
    }
}

void TelnetCodec::command(std::uint8_t b, Bytes& data)
{
    state_ = State::Data;
    if (b == IAC) {
        data.push_back(IAC);
    } else if (b == WILL || b == WONT || b == DO || b == DONT) {
        verb_ = b;
        state_ = State::Option;
    } else if (b == SB) {
        sub_.clear();
        subTooLong_ = false;
        state_ = State::Sub;
    }
    // NOP, data mark, break, go ahead and the like carry nothing for us.
}

void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option)
{
    // Answer only what changes a side's state, so two peers never echo each
    // other's answers back and forth (RFC 854, RFC 1143).
    bool theirSide = verb == WILL || verb == WONT;
    bool wantsOn = verb == WILL || verb == DO;
    Side& side = theirSide ? them_[option] : us_[option];
    std::uint8_t yes = theirSide ? DO : WILL;
    std::uint8_t no = theirSide ? DONT : WONT;
    bool acceptable = theirSide ? theyMay(option) : weAccept(option);
    if (wantsOn) {
        if (side == Side::Yes) return;
        if (side == Side::WantYes) {
            side = Side::Yes;
            comPortAgreed(theirSide, option);
            return;
        }
        if (acceptable) {
            side = Side::Yes;
            send3(yes, option);
            comPortAgreed(theirSide, option);
        } else {
            send3(no, option);
        }
    } else {
        if (side == Side::No) return;
        bool wasOn = side == Side::Yes;
        side = Side::No;
        if (wasOn) send3(no, option);
        if (!theirSide && option == optionComPort) {
            comPortRefused_ = true;
            held_.clear();
        }
    }
}

void TelnetCodec::comPortAgreed(bool theirSide, std::uint8_t option)
{
    if (theirSide || option != optionComPort) return;
    output_.insert(output_.end(), held_.begin(), held_.end());
    held_.clear();
}

void TelnetCodec::subnegotiation()
{
    if (sub_.size() < 2 || sub_[0] != optionComPort || sub_[1] < answerOffset) return;
    // Notifications nobody asked for must not pile up unread.
    if (answers_.size() >= maxAnswers) answers_.erase(answers_.begin());
    answers_.push_back({static_cast<std::uint8_t>(sub_[1] - answerOffset), Bytes(sub_.begin() + 2, sub_.end())});
}

void TelnetCodec::encodeData(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        output_.push_back(bytes[i]);
        if (bytes[i] == IAC) output_.push_back(IAC);
    }
}

void TelnetCodec::encodeComPort(ComPortCommand command, const Bytes& value)
{
    // A subnegotiation of an option not yet agreed is one a server may drop:
    // it waits for the server's DO COM-PORT-OPTION.
    Bytes& to = us_[optionComPort] == Side::Yes ? output_ : held_;
    if (comPortRefused_ || held_.size() > maxHeld) return;
    to.insert(to.end(), {IAC, SB, optionComPort, command});
    for (std::uint8_t b : value) {
        to.push_back(b);
        if (b == IAC) to.push_back(IAC);
    }
    to.insert(to.end(), {IAC, SE});
}

std::vector<TelnetCodec::ComPortAnswer> TelnetCodec::takeAnswers()
{
    std::vector<ComPortAnswer> taken;
    taken.swap(answers_);
    return taken;
}

}  // namespace comm
