#include "SimServer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

SimServer::SimServer(const SimOptions& options)
    : options_(options), stage_(options.stage), faults_(options.seed), link_(options.link),
      line_(options.baud, std::chrono::milliseconds(options.turnaroundMs)), startTime_(Clock::now())
{
}

SimulatedStage::Time SimServer::stageTime(Clock::time_point at) const
{
    return std::chrono::duration_cast<SimulatedStage::Time>(at - startTime_);
}

bool SimServer::start(std::string& error)
{
    for (const std::string& script : options_.faultScripts) {
        if (!faults_.addScript(script, error)) return false;
    }
    if (!options_.randomFaults.empty() && !faults_.setRandom(options_.randomFaults, options_.faultRate, error))
        return false;
    faults_.setLateDelay(std::chrono::milliseconds(options_.lateMs));
    if (!options_.logPath.empty() && !log_.open(options_.logPath, error)) return false;

    // Taken from a descriptor in the loop, so a signal never cuts into a write.
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, number);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        error = std::string("sigprocmask: ") + std::strerror(errno);
        return false;
    }
    signalFd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    // Standard output may be a pipe that its reader has closed after the first line.
    std::signal(SIGPIPE, SIG_IGN);

    if (!PtyLink::linkNotInUse(link_.linkPath(), error) || !openDevice(error)) return false;
    log_.event("start pid " + std::to_string(::getpid()) + " link " + link_.linkPath());
    return true;
}

bool SimServer::openDevice(std::string& error)
{
    comeBack_.reset();
    ++deviceGeneration_;
    if (!link_.create(error)) return false;
    if (!clients_.start(link_.slaveName())) log_.event("no client watch on " + link_.slaveName());
    log_.event("pty " + link_.slaveName());
    return true;
}

void SimServer::dropClientState()
{
    pending_.clear();
    pendingBytes_ = 0;
    arriving_.clear();
    lineBuffer_.clear();
    discardingLine_ = false;
}

void SimServer::vanish()
{
    log_.event("vanish " + link_.slaveName());
    clients_.stop();
    // Gone for a while: PATH goes too, as a pulled adapter's name does.
    if (options_.goneMs > 0) link_.removeLink();
    link_.closePty();
    dropClientState();
    line_.reset();
    ++deviceGeneration_;
    if (options_.goneMs > 0) {
        comeBack_ = Clock::now() + std::chrono::milliseconds(options_.goneMs);
        return;
    }
    std::string error;
    if (!openDevice(error)) {
        log_.event("cannot make a new device: " + error);
        std::fprintf(stderr, "stage-sim: %s\n", error.c_str());
    }
}

void SimServer::handleClients()
{
    bool becameIdle = false;
    for (const ClientWatch::Event& event : clients_.read()) {
        log_.event(event.opened ? "client open" : "client closed");
        lineLogged_.clear();
        becameIdle = becameIdle || (!event.opened && event.openersAfter == 0);
    }
    if (!becameIdle) return;
    // What a client wrote just before it left is still its own: read it now, so
    // that a half line cannot run into the next client's first one. Once a new
    // client is in, the waiting bytes may be its own and are left for the loop.
    // Commands of its still on a paced line are acted on at once, as they would
    // have been had the line carried them at the pseudo-terminal's pace.
    bool more = true;
    while (more) {
        more = clients_.openers() == 0 && readCommands();
        handleArrived(Clock::time_point::max());
    }
    // Bytes meant for the client that left must not greet the next one.
    dropClientState();
    link_.dropUnreadInput();
    // Only once nobody holds the device: a newer client may have set these.
    if (clients_.openers() == 0) {
        link_.resetAfterClient();
        log_.event("idle");
    }
}

bool SimServer::readCommands()
{
    char buffer[512];
    while (true) {
        if (arriving_.size() >= maxArriving) return true;
        ssize_t n = ::read(link_.master(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        Clock::time_point start = line_.receive(Clock::now(), static_cast<std::size_t>(n));
        unsigned generation = deviceGeneration_;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buffer[i];
            if (c == '\n') {
                if (!discardingLine_) {
                    std::string_view line = lineBuffer_;
                    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                    if (!line.empty()) {
                        Clock::time_point in = start + line_.bytesTime(static_cast<std::size_t>(i) + 1);
                        arriving_.push_back({std::string(line), in});
                        // Unpaced, it is in already and is acted on before the next is read.
                        handleArrived(Clock::now());
                    }
                    // The device vanished on that line: what followed it went with it.
                    if (deviceGeneration_ != generation) return false;
                }
                lineBuffer_.clear();
                discardingLine_ = false;
            } else if (!discardingLine_) {
                lineBuffer_ += c;
                if (lineBuffer_.size() > maxLineLength) {
                    log_.event("line longer than " + std::to_string(maxLineLength) + " bytes dropped");
                    lineBuffer_.clear();
                    discardingLine_ = true;
                }
            }
        }
    }
}

void SimServer::handleArrived(Clock::time_point upTo)
{
    unsigned generation = deviceGeneration_;
    while (!arriving_.empty() && arriving_.front().in <= upTo) {
        Arriving next = std::move(arriving_.front());
        arriving_.pop_front();
        handleLine(next.line, std::min(next.in, Clock::now()));
        if (deviceGeneration_ != generation) return;
    }
}

void SimServer::handleLine(std::string_view line, Clock::time_point at)
{
    std::optional<SimCommand> command = parseCommand(line);
    if (!command) {
        log_.unknown(line);
        return;
    }
    if (std::string settings = link_.lineSettings(); settings != lineLogged_) {
        log_.event("line " + settings);
        lineLogged_ = settings;
    }
    log_.command(line);
    std::optional<std::string> reply = stage_.execute(*command, stageTime(at));
    Fault fault = faults_.next(*command);
    if (fault != Fault::None) log_.event(std::string("fault ") + faultName(fault) + " " + std::string(command->key));
    if (fault == Fault::Vanish) {
        vanish();
        return;
    }
    std::optional<FaultInjector::Transmission> sent = faults_.shape(fault, reply);
    if (sent && !sent->bytes.empty()) queue(std::move(sent->bytes), at + line_.turnaround() + sent->delay);
}

void SimServer::queue(std::string bytes, Clock::time_point due)
{
    if (pendingBytes_ + bytes.size() > maxPendingBytes) {
        log_.event("output full, " + std::to_string(bytes.size()) + " bytes dropped");
        return;
    }
    pendingBytes_ += bytes.size();
    // Late replies wait in time order; anything due sooner goes out before them.
    auto at = pending_.end();
    while (at != pending_.begin() && std::prev(at)->due > due && !std::prev(at)->started) --at;
    pending_.insert(at, Pending{due, std::move(bytes), 0, std::nullopt});
}

SimServer::Clock::time_point SimServer::nextOutput() const
{
    const Pending& next = pending_.front();
    if (!next.started) return line_.replyStart(next.due);
    return *next.started + line_.bytesTime(next.written + 1);
}

bool SimServer::hasDueOutput() const
{
    return !pending_.empty() && nextOutput() <= Clock::now();
}

void SimServer::writeDue()
{
    while (!pending_.empty()) {
        Pending& next = pending_.front();
        Clock::time_point now = Clock::now();
        if (!next.started) {
            Clock::time_point start = line_.replyStart(next.due);
            if (start > now) return;
            next.started = start;
            line_.send(start, next.bytes.size());
            log_.reply(next.bytes);
        }
        std::size_t in = line_.bytesIn(*next.started, next.bytes.size(), now);
        if (in <= next.written) return;  // its next byte is still on the line
        ssize_t n = ::write(link_.master(), next.bytes.data() + next.written, in - next.written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client's input is full: wait for POLLOUT
        next.written += static_cast<std::size_t>(n);
        if (next.written < next.bytes.size()) continue;
        pendingBytes_ -= next.bytes.size();
        pending_.pop_front();
    }
}

std::optional<SimServer::Clock::time_point> SimServer::nextWake(bool outputDue) const
{
    std::optional<Clock::time_point> next = comeBack_;
    auto consider = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    // Output that is due waits for room (POLLOUT), not for a time.
    if (!pending_.empty() && !outputDue) consider(nextOutput());
    if (!arriving_.empty()) consider(arriving_.front().in);
    return next;
}

int SimServer::run()
{
    std::printf("%s\n", link_.linkPath().c_str());
    std::fflush(stdout);
    while (true) {
        bool due = hasDueOutput();
        pollfd fds[3] = {
            {signalFd_, POLLIN, 0},
            {link_.master(), static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0},
            {clients_.fd(), POLLIN, 0},
        };
        if (arriving_.size() >= maxArriving) fds[1].events &= ~POLLIN;
        std::optional<Clock::time_point> wake = nextWake(due);
        timespec timeout{};
        if (wake) {
            auto wait = std::max(*wake - Clock::now(), Clock::duration::zero());
            // A day at most: a flood of bytes at a low rate can put the next command far ahead.
            wait = std::min<Clock::duration>(wait, std::chrono::hours(24));
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
            timeout.tv_sec = static_cast<time_t>(seconds.count());
            timeout.tv_nsec = static_cast<long>(std::chrono::nanoseconds(wait - seconds).count());
        }
        int ready = ::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "stage-sim: poll: %s\n", std::strerror(errno));
            link_.removeLink();
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGUSR1) {
                    vanish();
                    continue;
                }
                log_.event("stop on signal " + std::to_string(info.ssi_signo));
                link_.removeLink();
                return 0;
            }
            continue;  // descriptors may have changed under the other entries
        }
        if (comeBack_ && Clock::now() >= *comeBack_) {
            std::string error;
            if (!openDevice(error)) {
                log_.event("cannot make a new device: " + error);
                std::fprintf(stderr, "stage-sim: %s\n", error.c_str());
            }
            continue;
        }
        // Opens and closes first: a close must be seen before the next client's lines.
        if (fds[2].revents & POLLIN) handleClients();
        unsigned generation = deviceGeneration_;
        handleArrived(Clock::now());
        if (deviceGeneration_ != generation) continue;  // vanished on a command: the entries are stale
        if (fds[1].revents & POLLIN) readCommands();
        else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Cannot happen while we hold the slave; start over rather than spin.
            log_.event("hang-up on " + link_.slaveName());
            vanish();
            continue;
        }
        writeDue();
    }
}
