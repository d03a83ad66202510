/*
 * Turns the command line into a SimOptions and supplies the help text. parseOptions looks each
 * argument up in optionTable, takes its value from behind the '=' or from the next argument, and
 * passes both to apply, which checks the value and stores it. A refusal comes back as false, with
 * an optional detail that parseOptions wraps into the full message. Checks that involve more than
 * one option wait until every argument has been read, so the order of options on the command line
 * does not matter to them.
 */
#include "SimOptions.h"

#include "FaultInjector.h"
#include "LineTiming.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Accepts the text only if strtoll consumes all of it and the number lies in low..high, both ends
// included. On failure value keeps what it held, so a default survives.
bool parseInteger(const std::string& text, long long low, long long high, long long& value)
{
    if (text.empty()) return false;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The end pointer catches trailing text: "12x" stops at 'x'. With no digits at all it stays at
    // the first character, which refuses "abc" as well.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// The counterpart of parseInteger for fractions, with the same rules: whole text, inclusive range,
// value untouched on failure.
bool parseReal(const std::string& text, double low, double high, double& value)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    // NaN compares false with both bounds and would pass the range test, so isfinite has to refuse
    // it; strtod does accept the words "nan" and "inf".
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// "MIN:MAX"; a leading '-' belongs to MIN, so the first ':' after it divides.
bool parseRange(const std::string& text, StageSettings::Axis& axis)
{
    // Searching from index 1 means an empty MIN such as ":500" finds no divider and is refused.
    // "-500:2000" divides at index 4 into "-500" and "2000"; in "1:2:3" the rest "2:3" fails as a
    // number.
    std::size_t colon = text.find(':', 1);
    if (colon == std::string::npos) return false;
    long long low, high;
    if (!parseInteger(text.substr(0, colon), StageSettings::lowestPosition, StageSettings::highestPosition, low)
        || !parseInteger(text.substr(colon + 1), StageSettings::lowestPosition, StageSettings::highestPosition,
                         high)
        || low > high)
        return false;
    // Both ends are stored only after both have parsed and are in order, so a bad range never
    // leaves half of itself behind. MIN equal to MAX is allowed.
    axis.minPosition = low;
    axis.maxPosition = high;
    return true;
}

// Far beyond the 100 ms in which a controller answers, yet a wait a test can sit out.
constexpr long long maxTurnaroundMs = 10'000;

enum class Option {
    Link, Log, Speed, Settle, LimitA, LimitB, PosA, PosB, BOrigin, Faults, FaultRate, Seed, FaultScript,
    LateMs, GoneMs, Baud, Turnaround, Help, Version
};

// takesValue decides whether parseOptions may consume the next argument, so a wrong flag here
// would shift the reading of everything after it.
struct OptionEntry {
    std::string_view name;
    Option option;
    bool takesValue;
};

// A new option needs an entry here, a case in apply and its lines in usageText. Two names may
// share one Option, as "-h" and "--help" do.
constexpr OptionEntry optionTable[] = {
    {"--link", Option::Link, true},
    {"--log", Option::Log, true},
    {"--speed", Option::Speed, true},
    {"--settle-ms", Option::Settle, true},
    {"--limit-a", Option::LimitA, true},
    {"--limit-b", Option::LimitB, true},
    {"--pos-a", Option::PosA, true},
    {"--pos-b", Option::PosB, true},
    {"--b-origin", Option::BOrigin, true},
    {"--faults", Option::Faults, true},
    {"--fault-rate", Option::FaultRate, true},
    {"--seed", Option::Seed, true},
    {"--fault-script", Option::FaultScript, true},
    {"--late-ms", Option::LateMs, true},
    {"--gone-ms", Option::GoneMs, true},
    {"--baud", Option::Baud, true},
    {"--turnaround-ms", Option::Turnaround, true},
    {"--help", Option::Help, false},
    {"-h", Option::Help, false},
    {"--version", Option::Version, false},
};

// Checks one value and stores it. Error is filled only where there is more to say than "bad
// value", since the caller adds the option's name and text. Giving an option again replaces its
// earlier value, except --fault-script, which adds to a list.
bool apply(Option option, const std::string& value, SimOptions& options, std::string& error)
{
    long long integer = 0;
    switch (option) {
    case Option::Link:
        if (value.empty()) return false;
        options.link = value;
        return true;
    case Option::Log:
        // An empty logPath means no log at all, so "--log=" is refused instead of quietly turning
        // logging off.
        if (value.empty()) return false;
        options.logPath = value;
        return true;
    // The lower bound keeps zero and negative speeds out.
    case Option::Speed: return parseReal(value, 1e-3, StageSettings::maxSpeed, options.stage.speed);
    case Option::Settle:
        if (!parseInteger(value, 0, 60'000, integer)) return false;
        options.stage.settle = std::chrono::milliseconds(integer);
        return true;
    // The start position is not compared with the limits here, because --pos-a may still follow;
    // parseOptions does that at the end.
    case Option::LimitA: return parseRange(value, options.stage.axes[0]);
    case Option::LimitB: return parseRange(value, options.stage.axes[1]);
    case Option::PosA:
        return parseInteger(value, StageSettings::lowestPosition, StageSettings::highestPosition,
                            options.stage.axes[0].start);
    case Option::PosB:
        return parseInteger(value, StageSettings::lowestPosition, StageSettings::highestPosition,
                            options.stage.axes[1].start);
    case Option::BOrigin:
        return parseInteger(value, 0, StageSettings::highestPosition, options.stage.bOriginWindow);
    case Option::Faults: {
        // This injector is thrown away and serves only to refuse a bad list while the command line
        // is read. The text itself is kept, and SimServer::start parses it again into the real
        // injector. The rate is passed as 0.0 because --fault-rate may come later.
        FaultInjector check;
        if (!check.setRandom(value, 0.0, error)) return false;
        options.randomFaults = value;
        return true;
    }
    // The rate has no effect by itself: SimServer::start passes it on only when --faults gave a
    // list.
    case Option::FaultRate: return parseReal(value, 0.0, 1.0, options.faultRate);
    case Option::Seed: {
        // strtoull takes a minus sign and wraps the result, so "-1" would become
        // 18446744073709551615; hence the test on the first character.
        if (value.empty() || value[0] == '-') return false;
        errno = 0;
        char* end = nullptr;
        // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8, unlike the other
        // integer options, which are read as decimal.
        unsigned long long seed = std::strtoull(value.c_str(), &end, 0);
        if (errno != 0 || *end != '\0') return false;
        options.seed = seed;
        return true;
    }
    case Option::FaultScript: {
        FaultInjector check;
        if (!check.addScript(value, error)) return false;
        // Scripts are kept in the order given, and SimServer::start adds them in that order. It
        // matters because the first script that matches a command and has steps left claims it.
        options.faultScripts.push_back(value);
        return true;
    }
    case Option::LateMs:
        if (!parseInteger(value, 0, 60'000, integer)) return false;
        // The upper bound of 60'000 fits an int, so the cast loses nothing. The same holds for
        // goneMs and turnaroundMs below; raising a bound must keep it so.
        options.lateMs = static_cast<int>(integer);
        return true;
    case Option::GoneMs:
        if (!parseInteger(value, 0, 600'000, integer)) return false;
        options.goneMs = static_cast<int>(integer);
        return true;
    case Option::Baud:
        // A baud of 0 means an unpaced line and lies below the accepted range, so it is had only
        // by leaving the option out.
        if (parseInteger(value, LineTiming::lowestBaud, LineTiming::highestBaud, options.baud)) return true;
        error = "a rate in baud from " + std::to_string(LineTiming::lowestBaud) + " to "
                + std::to_string(LineTiming::highestBaud);
        return false;
    case Option::Turnaround:
        if (!parseInteger(value, 0, maxTurnaroundMs, integer)) {
            error = "milliseconds from 0 to " + std::to_string(maxTurnaroundMs);
            return false;
        }
        options.turnaroundMs = static_cast<int>(integer);
        return true;
    case Option::Help: options.help = true; return true;
    case Option::Version: options.version = true; return true;
    }
    // Each enumerator returns above. With no default label, a compiler can warn when a new Option
    // lacks its case.
    return false;
}

}  // namespace

// Stops at the first bad argument. Options already applied stay in options, so after a false
// return its contents are a partial mix and should not be used.
bool parseOptions(int argc, const char* const* argv, SimOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Only the first '=' divides, so "--fault-script=Q:1=short" gives the value "Q:1=short".
        // Without an '=' find returns npos and substr yields the whole argument.
        std::string_view name = arg.substr(0, arg.find('='));
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& candidate : optionTable) {
            if (candidate.name == name) entry = &candidate;
        }
        if (!entry) {
            error = "unknown option: " + std::string(arg);
            return false;
        }
        std::string value;
        // A name shorter than the argument means an '=' was present, even with nothing behind it:
        // "--link=" arrives in apply as an empty value and does not swallow the next argument.
        if (name.size() < arg.size()) {
            if (!entry->takesValue) {
                error = "option " + std::string(name) + " takes no value";
                return false;
            }
            value = std::string(arg.substr(name.size() + 1));
        } else if (entry->takesValue) {
            if (i + 1 >= argc) {
                error = "option " + std::string(name) + " needs a value";
                return false;
            }
            // The next argument is taken whatever it starts with, which is what lets "--pos-a
            // -500" work. The increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        std::string detail;
        if (!apply(entry->option, value, options, detail)) {
            // With a detail the message reads, for example: bad value for --turnaround-ms: "-1"
            // (milliseconds from 0 to 10000).
            error = "bad value for " + std::string(name) + ": \"" + value + "\"";
            if (!detail.empty()) error += " (" + detail + ")";
            return false;
        }
    }
    // Help and version need no link, so they return before the checks below. A bad option anywhere
    // on the line still fails, since the loop has read all of it by then.
    if (options.help || options.version) return true;
    if (options.link.empty()) {
        error = "--link PATH is required";
        return false;
    }
    // Runs after the loop so that limits and start positions may come in either order. Both limits
    // count as inside. With "--limit-a 100:500" alone the default start of 0 is refused, so
    // --pos-a must be given too.
    for (int axis = 0; axis < 2; ++axis) {
        const StageSettings::Axis& range = options.stage.axes[axis];
        if (range.start < range.minPosition || range.start > range.maxPosition) {
            // Indexing the literal "AB" gives the axis letter: 0 is 'A', 1 is 'B'.
            error = std::string("start position of axis ") + "AB"[axis] + " lies outside its limits";
            return false;
        }
    }
    return true;
}

// Builds the text and prints nothing itself. A null or empty program name falls back to
// "stage-sim".
std::string usageText(const char* programName)
{
    std::string name = programName && *programName ? programName : "stage-sim";
    // The raw string keeps backslashes as typed, so \r and \xNN appear literally in the help; the
    // sequence )" inside the text would end it early. Ranges and defaults are written out by hand
    // here, so a changed bound in apply or default in SimOptions has to be changed in this text as
    // well.
    return "Usage: " + name + " --link PATH [options]\n"
R"(
Simulates the two-axis stage controller on a pseudo-terminal. PATH becomes a
symbolic link to the pseudo-terminal's slave device; once it is ready, PATH is
printed on standard output. A PATH that exists and is not a symbolic link is
never replaced, and neither is a link to a pseudo-terminal still in use, such as
that of a simulator already running.

Commands (each ends with CR LF or LF; empty lines are ignored):
  H:A  H:B            return to the origin (move to 0)
  AGO:A<n>  AGO:B<n>  move to n
  MGO:A<n>  MGO:B<n>  move by n (from where the axis is now)
  Q:A0  Q:B0          status, 12 bytes: position in 0..7, ',', letter, CR LF
                        D = moving or settling, K = settled, L = stopped at a limit
  Q:1                 positions, 21 bytes: A in 0..8, ',', B in 10..18, CR LF
  I:                  sensors, 11 bytes: LIMIT CW, LIMIT CCW, B-ORIGIN, ORIGIN of A
                        in 0..3, ',', the same of B in 5..8, CR LF ('1' on, '0' off)
n is an integer: optional '-', digits. Moves get no reply; unknown or malformed
lines get none either and are logged with '?'.

Motion:
  Positions are integers in -9999999..99999999, the range that fits the 8
  characters of a status reply; that range is the travel without --limit-*.
  A move that would pass a limit stops there and sets LIMIT CW (at MAX) or LIMIT
  CCW (at MIN); the status then reports L until the next move. A move while the
  axis moves starts from where it is. ORIGIN is on at position 0, B-ORIGIN while
  the position is within the --b-origin window around 0.

Options:
  --link PATH           the link to create (required)
  --log FILE            log to FILE ("-" for standard error), format below
  --speed UNITS_PER_S   motion speed (default 2000)
  --settle-ms MS        D after arriving for MS more (default 0)
  --limit-a MIN:MAX     travel limits of axis A
  --limit-b MIN:MAX     travel limits of axis B
  --pos-a N, --pos-b N  start positions (default 0)
  --b-origin N          B-ORIGIN window, |position| <= N (default 100)
  --fault-script SCRIPT deterministic faults, may be repeated (below)
  --faults LIST         random faults of these kinds (comma-separated)...
  --fault-rate P        ...for each command with probability P (default 0)
  --seed N              seed of the random faults and garbage (default 1)
  --late-ms MS          delay of a late reply (default 150; the client waits 100)
  --gone-ms MS          how long a vanished device stays away, PATH missing
                        meanwhile (default 0: a new one at once)
  --baud N              a line at N baud (50..4000000): each byte takes 10/N s
                        each way (default: none, bytes at the pty's pace)
  --turnaround-ms MS    wait MS (0..10000) before each reply's first byte
                        (default 0)
  -h, --help            this text
  --version             the version

Faults:
  short    the reply cut to half its length
  long     the reply followed by "**" CR LF
  late     the reply sent --late-ms after the command (and its turnaround)
  missing  no reply
  nul      the reply with its middle byte replaced by NUL
  garbage  32 random bytes instead of the reply
  stray    a motion command answered with "OK" CR LF
  vanish   the device vanishes instead of answering, as on SIGUSR1 (below)
  ok       (scripts only) no fault
  A fault script is KEY=STEP,STEP,... with several joined by ';'. KEY is a
  command without its number (Q:1, Q:A0, Q:B0, I:, H:A, H:B, AGO:A, AGO:B,
  MGO:A, MGO:B) or * for any command. A STEP is a fault name, or NAME*COUNT
  for COUNT commands in a row. Each command takes the next step of the first
  script whose key matches it and that has steps left; after its last step a
  script does nothing. With * a step that does not fit the command (stray on a
  query, a reply fault on a move) is used up and does nothing.
  Example: --fault-script "Q:1=short,ok,missing*2;AGO:A=stray"
  Random faults apply to commands that no script claims; a command draws only
  among the listed kinds that fit it.

Line timing:
  With --baud N a byte takes 10/N s (8N1: start bit, 8 data bits, stop bit)
  and bytes cross the line one after another each way. A command's bytes go
  on the line as they reach the simulator, each after the one before; the
  command is acted on once its LF is in (Q:1 CR LF at 9600: 5.2 ms after its
  first byte came). Its reply is due --turnaround-ms later, starts once the
  reply before it is out (a reply in progress is always finished), and is
  written a byte at a time as each byte is in: 21 bytes take 21.9 ms at 9600.
  At most 64 commands wait on the line; then no more is read until they are
  in. A client that closes the device has its commands still on the line
  acted on at once; a reply it left takes its time on the line all the same.
  A vanished device takes its lines with it. The speed a client sets on the
  pseudo-terminal is only logged; --baud alone paces the bytes.
  --turnaround-ms without --baud sends each whole reply after the turnaround.

Log (one line each, written at once):
  <seconds> <command>   a command received, e.g. "512.345678 AGO:A1500"
  <seconds> ? <line>    a line that is no command
  <seconds> > <bytes>   bytes sent, e.g. "512.345901 >        0,K\r\n"; a
                        reply at --baud when it starts
  <seconds> ! <event>   start, pty, client open, client closed, idle (the
                        last client has gone and the device is reset for the
                        next), fault <kind> <command>, vanish, stop
  Seconds are CLOCK_MONOTONIC (std::chrono::steady_clock) with microseconds.
  Bytes outside printable ASCII are written as \r, \n, \\ or \xNN.

Signals:
  SIGUSR1          the device vanishes: master and slave are closed (a client
                   sees a hang-up), a new pseudo-terminal is made and PATH is
                   pointed at it, after --gone-ms without PATH; positions are
                   kept.
  SIGINT, SIGTERM, SIGHUP
                   stop: PATH is removed if it still points at our device; exit 0.

Exit status: 0 after a signal to stop, 1 when the device cannot be set up,
2 for bad options.
)";
}
