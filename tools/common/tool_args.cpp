// The tools' argument reading (see tool_args.h).
#include "tool_args.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "world/duration.h"
#include "world/user_input.h"

namespace tools {

int usage_error(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, message.c_str(), tool);
    return kUsageError;
}

Args::Args(int argc, char** argv) : args_(argv + 1, argv + argc) {}

Args::Args(std::vector<std::string> args) : args_(std::move(args)) {}

bool Args::next() {
    if (started_) ++i_;
    started_ = true;
    return i_ < args_.size();
}

std::string Args::value(const char* what) {
    const std::string& name = args_[i_];
    if (i_ + 1 >= args_.size() || args_[i_ + 1].rfind("--", 0) == 0) {
        throw UsageError(sim::shown(name) + " needs a value (" + what + ")");
    }
    return args_[++i_];
}

void Args::unknown() const { throw UsageError("unknown argument '" + sim::shown(args_[i_]) + "'"); }

std::uint64_t whole_number(const std::string& option, const std::string& text, std::uint64_t max) {
    const std::string range = " (a whole number, 0 to " + std::to_string(max) + ")";
    bool digits = !text.empty();
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) throw UsageError("bad " + option + " '" + sim::shown(text) + "'" + range);
    std::uint64_t v = 0;
    for (char c : text) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) throw UsageError(option + " '" + sim::shown(text) + "' is too large" + range);
        v = v * 10 + d;
    }
    return v;
}

double decimal_number(const std::string& option, const std::string& text, double lo, double hi) {
    auto v = sim::parse_decimal(text, lo, hi);
    if (!v) {
        char range[96];
        std::snprintf(range, sizeof range, " (a number from %g to %g)", lo, hi);
        throw UsageError("bad " + option + " '" + sim::shown(text) + "'" + range);
    }
    return *v;
}

sim::Time duration(const std::string& text) {
    sim::DurationProblem problem{};
    auto d = sim::parse_duration(text, &problem);
    if (problem == sim::DurationProblem::too_long) {
        throw UsageError("duration '" + sim::shown(text) + "' is longer than the longest run (" +
                         sim::max_duration_text() + ")");
    }
    if (!d || *d <= 0) throw UsageError("bad duration '" + sim::shown(text) + "' (write e.g. 5s, 250ms, 1.5s, 100us)");
    return *d;
}

}  // namespace tools
