/*
 * Parses fault scripts and random fault settings, picks a fault for a command and turns that
 * command's reply into the bytes to send. addScript() and setRandom() fill the state, next() uses
 * up script steps or draws from the generator, and shape() applies the chosen fault. Picking and
 * making noise share one generator, so the order of calls decides what a seed replays.
 */
#include "FaultInjector.h"

#include <cstdlib>

namespace {

struct FaultName {
    Fault fault;
    std::string_view name;
};

constexpr FaultName faultNames[] = {
    {Fault::None, "ok"},         {Fault::Short, "short"}, {Fault::Long, "long"},
    {Fault::Late, "late"},       {Fault::Missing, "missing"}, {Fault::Nul, "nul"},
    {Fault::Garbage, "garbage"}, {Fault::Stray, "stray"},     {Fault::Vanish, "vanish"},
};

// Far more steps than any run takes, yet small enough to count without care.
constexpr std::uint64_t maxStepCount = 1'000'000'000;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Gives at least one part, even for empty text, and keeps empty parts between separators.
// addScript() and setRandom() skip those, while an empty step such as in "Q:1=" is rejected as an
// unknown fault.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t at = text.find(separator);
        parts.push_back(trim(text.substr(0, at)));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

const char* faultName(Fault fault)
{
    for (const FaultName& entry : faultNames) {
        // Returning data() as a C string works because the names in the table are views of whole
        // string literals, which end in a null byte.
        if (entry.fault == fault) return entry.name.data();
    }
    return "?";
}

std::optional<Fault> faultFromName(std::string_view name)
{
    for (const FaultName& entry : faultNames) {
        if (entry.name == name) return entry.fault;
    }
    return std::nullopt;
}

bool faultAppliesTo(Fault fault, bool motion)
{
    if (fault == Fault::None || fault == Fault::Vanish) return true;
    // For the remaining faults the two sides must agree: Stray needs a motion, and the others need
    // a command that is not one.
    return motion == (fault == Fault::Stray);
}

bool FaultInjector::addScript(std::string_view text, std::string& error)
{
    for (std::string_view one : split(text, ';')) {
        if (one.empty()) continue;
        if (!addOneScript(one, error)) return false;
    }
    return true;
}

bool FaultInjector::addOneScript(std::string_view text, std::string& error)
{
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = "fault script \"" + std::string(text) + "\" has no '='";
        return false;
    }
    Script script;
    script.key = std::string(trim(text.substr(0, equals)));
    bool any = script.key == "*";
    if (!any && !isCommandKey(script.key)) {
        error = "fault script names no command: \"" + script.key + "\"";
        return false;
    }
    for (std::string_view stepText : split(text.substr(equals + 1), ',')) {
        std::uint64_t count = 1;
        std::size_t star = stepText.find('*');
        // Without a star the position is npos and the whole step is the name; "late*3" gives the
        // name "late" and the count 3.
        std::string_view name = trim(stepText.substr(0, star));
        if (star != std::string_view::npos) {
            std::string digits(trim(stepText.substr(star + 1)));
            char* end = nullptr;
            // strtoull would accept a minus sign and wrap the value round, so such text never
            // reaches it. end then stays null, which the next check rejects along with trailing
            // characters. An overflowing number comes back as the largest value and fails the
            // upper bound.
            unsigned long long value = digits.empty() || digits[0] == '-' ? 0 : std::strtoull(digits.c_str(), &end, 10);
            if (!end || *end || value == 0 || value > maxStepCount) {
                error = "bad count in fault step \"" + std::string(stepText) + "\"";
                return false;
            }
            count = value;
        }
        std::optional<Fault> fault = faultFromName(name);
        if (!fault) {
            error = "unknown fault \"" + std::string(name) + "\"";
            return false;
        }
        // Under the key '*' the command is not known yet, so next() makes this check when the step
        // is used.
        if (!any && !faultAppliesTo(*fault, isMotionKey(script.key))) {
            error = std::string("fault \"") + faultName(*fault) + "\" does not apply to " + script.key;
            return false;
        }
        script.steps.push_back({*fault, count});
    }
    scripts_.push_back(std::move(script));
    return true;
}

bool FaultInjector::setRandom(std::string_view kinds, double rate, std::string& error)
{
    // An empty list leaves no kinds, which switches random faults off. Repeated names are kept and
    // weigh the draw: "short,short,late" picks short two times in three.
    randomKinds_.clear();
    for (std::string_view name : split(kinds, ',')) {
        if (name.empty()) continue;
        std::optional<Fault> fault = faultFromName(name);
        if (!fault || *fault == Fault::None) {
            error = "unknown fault \"" + std::string(name) + "\"";
            return false;
        }
        randomKinds_.push_back(*fault);
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(rate >= 0.0 && rate <= 1.0)) {
        error = "fault rate must lie between 0 and 1";
        return false;
    }
    rate_ = rate;
    return true;
}

double FaultInjector::uniform()
{
    // 53 random bits, as many as a double holds, for a value in [0, 1).
    return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

Fault FaultInjector::next(const SimCommand& command)
{
    for (Script& script : scripts_) {
        if (script.key != "*" && script.key != command.key) continue;
        if (script.current >= script.steps.size()) continue;
        Step& step = script.steps[script.current];
        Fault fault = step.fault;
        // With "Q:1=short*2,late" the first two Q:1 commands get short and the third gets late.
        // After that the script is used up, and later commands fall through to the next matching
        // script or to the random faults.
        if (++script.usedOfCurrent >= step.count) {
            ++script.current;
            script.usedOfCurrent = 0;
        }
        // The step is spent even when its fault does not fit the command, which then gets a normal
        // answer; a '*' script thus advances on every command that reaches it.
        return faultAppliesTo(fault, command.isMotion()) ? fault : Fault::None;
    }
    if (randomKinds_.empty() || rate_ <= 0.0) return Fault::None;
    std::vector<Fault> candidates;
    for (Fault fault : randomKinds_) {
        // Filtering comes before the draw, so a command that no chosen kind fits uses no random
        // numbers.
        if (faultAppliesTo(fault, command.isMotion())) candidates.push_back(fault);
    }
    if (candidates.empty()) return Fault::None;
    if (uniform() >= rate_) return Fault::None;
    return candidates[random_() % candidates.size()];
}

std::optional<FaultInjector::Transmission> FaultInjector::shape(Fault fault,
                                                                const std::optional<std::string>& reply)
{
    if (!reply) {
        if (fault == Fault::Stray) return Transmission{strayBytes};
        return std::nullopt;
    }
    std::string bytes = *reply;
    switch (fault) {
    case Fault::None:
    case Fault::Stray: return Transmission{bytes};
    // The server takes the device away instead; nothing is sent.
    case Fault::Vanish: return std::nullopt;
    // Half is rounded down: 9 bytes become 4, and a single byte becomes an empty transmission.
    case Fault::Short: return Transmission{bytes.substr(0, bytes.size() / 2)};
    case Fault::Long: return Transmission{bytes + longTail};
    case Fault::Late: return Transmission{bytes, lateDelay_};
    case Fault::Missing: return std::nullopt;
    case Fault::Nul:
        // Overwrites the middle byte, so the reply keeps its length; an empty reply has no byte to
        // overwrite.
        if (!bytes.empty()) bytes[bytes.size() / 2] = '\0';
        return Transmission{bytes};
    case Fault::Garbage: {
        std::string noise(garbageLength, '\0');
        for (char& c : noise) c = static_cast<char>(random_() & 0xFF);
        return Transmission{noise};
    }
    }
    return Transmission{bytes};
}
