// The command-line arguments of the bench's tools (rover-sim, rover-soak, rover-ground), read
// one way for all of them (their option tables, option_table.h, walk them with Args): an option
// and its value, the values' checks, and a refusal that is one line on stderr, "TOOL: what is
// wrong (see TOOL --help)", with exit status 2. The words a refusal quotes are cut short
// (sim::shown).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/time.h"

namespace tools {

inline constexpr int kUsageError = 2;

// A refused option or value; its message names the problem.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Prints "TOOL: MESSAGE (see TOOL --help)" on stderr and returns kUsageError.
int usage_error(const char* tool, const std::string& message);

class Args {
public:
    Args(int argc, char** argv);
    explicit Args(std::vector<std::string> args);

    // Moves on to the next argument; false when there is none left.
    bool next();
    // The argument taken by next().
    const std::string& option() const { return args_[i_]; }
    // The option's value, the argument after it (taken). Throws UsageError "OPTION needs a
    // value (WHAT)" when there is none, or when the next argument is itself an option.
    std::string value(const char* what);
    // Throws UsageError "unknown argument 'OPTION'".
    [[noreturn]] void unknown() const;

private:
    std::vector<std::string> args_;
    std::size_t i_ = 0;
    bool started_ = false;
};

// Values, each refused (UsageError naming the option, the value as shown and the range) when
// it is not what it should be.
// A whole decimal number in [0, max]: digits only (no sign, no spaces), no overflow.
std::uint64_t whole_number(const std::string& option, const std::string& text, std::uint64_t max);
// A finite decimal number in [lo, hi] ("0.5", "10"; no nan, inf, exponent or hex).
double decimal_number(const std::string& option, const std::string& text, double lo, double hi);
// A duration with its unit ("5s", "250ms"), above zero and at most sim::kMaxDuration (the
// refusal names the duration, not the option).
sim::Time duration(const std::string& text);

}  // namespace tools
