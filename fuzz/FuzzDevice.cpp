#include "FuzzDevice.h"

#include "controller/Protocol.h"

FuzzDevice::FuzzDevice(FuzzInput* input) : input_(input)
{
    script = [this](const std::string& line) {
        if (muted_ > 0) {
            --muted_;
            return true;
        }
        if (input_ == nullptr || input_->empty()) return false;
        answerFromInput(line);
        return true;
    };
}

std::size_t FuzzDevice::replyLength(const std::string& line)
{
    if (line == "Q:1\r\n") return protocol::positionsReplyLength;
    if (line == "Q:A0\r\n" || line == "Q:B0\r\n") return protocol::statusReplyLength;
    if (line == "I:\r\n") return protocol::sensorsReplyLength;
    return 0;
}

void FuzzDevice::answerFromInput(const std::string& line)
{
    std::uint8_t plan = input_->byte();
    if (plan == muteAll) {
        // Enough silence for the query under way to use up all its attempts.
        muted_ = protocol::maxAttemptIndex + 1;
        return;
    }
    switch (plan & 3) {
    case 0:
        break;  // no reply
    case 1: {
        // A reply of the expected length, so the parsers see every content; to a
        // motion command, a stray answer of four bytes.
        std::size_t length = replyLength(line);
        std::string body = input_->bytes(length ? length : 4);
        backend.arrive(body, input_->byte());
        break;
    }
    default: {
        // Up to four chunks of up to 47 bytes, each at its own delay of up to
        // 255 ms: before, at and after the client's 100 ms wait.
        int chunks = 1 + ((plan >> 2) & 3);
        for (int i = 0; i < chunks && !input_->empty(); ++i) {
            std::size_t length = input_->byte() % 48;
            std::uint64_t delay = input_->byte();
            backend.arrive(input_->bytes(length), delay);
        }
        break;
    }
    }
}
