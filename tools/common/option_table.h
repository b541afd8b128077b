// The options of a bench tool (rover-sim, rover-soak, rover-ground), each declared once in a
// table that both reads the command line and writes --help (from which the man pages are made).
// Every table ends with -h/--help and --version; the build and engine options that rover-sim
// and rover-soak share are declared in build_choice.h. A refusal is a UsageError (tool_args.h).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tool_args.h"

namespace tools {

struct Option {
    // How the usage line shows an option: "[--for DURATION]", "--hours H" (the tool checks that
    // it was given), or "| --actions" (one that does something else instead of a run).
    enum class Usage { optional, required, alone };

    Option(std::string name, std::string value, std::string wants, std::string help,
           std::function<void(const std::string& value)> take, Usage usage = Usage::optional, std::string alias = {})
        : name(std::move(name)),
          value(std::move(value)),
          wants(std::move(wants)),
          help(std::move(help)),
          take(std::move(take)),
          usage(usage),
          alias(std::move(alias)) {}

    std::string name;   // "--for"
    std::string value;  // the value's name in --help ("DURATION"); empty for an option without one
    std::string wants;  // what the value is, for "--for needs a value (a duration such as 5s)"
    // What it does in --help: words wrapped to the help's width; '\n' starts a new line. An
    // option without help is not shown (kept for scripts that name it).
    std::string help;
    // Takes the option: the value (empty for an option without one); throws UsageError when the
    // value is refused.
    std::function<void(const std::string& value)> take;
    Usage usage = Usage::optional;
    std::string alias;  // another name ("-h"), or none
};

class OptionTable {
public:
    // `epilogue`: lines --help prints after the options.
    explicit OptionTable(std::string tool, std::vector<Option> options, std::string epilogue = {});
    OptionTable(const OptionTable&) = delete;  // --help and --version take the table they are in
    OptionTable& operator=(const OptionTable&) = delete;

    // Reads the arguments in order, each option taken as it comes. False when it printed --help
    // or --version on standard output (the tool exits 0; the arguments after it are not read).
    // Throws UsageError for an unknown argument, a missing value or a value refused.
    bool parse(Args& args) const;
    bool parse(int argc, char** argv) const;

    // The --help text: the usage line, then one entry per option, its name and value at the
    // left and its help beside it.
    std::string help() const;

private:
    const Option* find(const std::string& argument) const;

    std::string tool_;
    std::vector<Option> options_;  // the tool's, then --help and --version
    std::string epilogue_;
    mutable bool stop_ = false;  // --help or --version was taken
};

}  // namespace tools
