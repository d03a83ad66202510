#include "FuzzDevice.h"

#include "controller/Protocol.h"

namespace {

// What a controller writes in its replies: digits, blanks, signs, the point,
// the separator, the status letters and CR LF. Replies made of these reach the
// edges of what is valid far more often than random bytes do.
constexpr char replyAlphabet[] = "0123456789 +-.,DKLe\r\n1";

}  // namespace

FuzzDevice::FuzzDevice(FuzzInput* input) : input_(input)
{
    script = [this](const std::string& line) {
        if (stopAt_ >= 0 || runOut_) return true;  // silent until the query ends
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

bool FuzzDevice::keepAsking(int attempt)
{
    if (attempt == 0) runOut_ = false;
    lastAttempt_ = attempt;
    if (runOut_) return true;
    bool planned = stopAt_ >= 0 && attempt >= stopAt_;
    if (!planned && attempt < patience) return true;
    stopAt_ = -1;
    stoppedAt_ = attempt;
    return false;
}

void FuzzDevice::answerFromInput(const std::string& line)
{
    std::uint8_t plan = input_->byte();
    if (plan == silenceUntilStopped) {
        // One to four more attempts go unanswered, then the caller gives up.
        stopAt_ = lastAttempt_ + 1 + (input_->byte() & 3);
        return;
    }
    if (plan == hangUp) {
        backend.hungUp = true;
        return;
    }
    if (plan == silenceToTheLimit) {
        runOut_ = true;
        return;
    }
    switch (plan & 3) {
    case 0:
        break;  // no reply
    case 1: {
        // A reply of the expected length, so the parsers see every content; to a
        // motion command, a stray answer of four bytes. With bit 2, made of the
        // characters a controller writes.
        std::size_t length = replyLength(line);
        std::string body = input_->bytes(length ? length : 4);
        if (plan & 4) {
            for (char& c : body) c = replyAlphabet[static_cast<unsigned char>(c) % (sizeof replyAlphabet - 1)];
        }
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
