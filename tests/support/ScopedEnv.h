// Sets (or, given no value, unsets) an environment variable for one scope and
// puts the old value back, so a test can point "COM1" at a simulator's link
// without leaking into the next.
#pragma once

#include <optional>
#include <string>

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // PIRVSAMPLE_COM1, where the port layer looks up "COM1".
    static ScopedEnv com1(const std::string& devicePath);

private:
    std::string name_;
    std::optional<std::string> previous_;
};
