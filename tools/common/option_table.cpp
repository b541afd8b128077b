// The tools' option tables (see option_table.h).
#include "option_table.h"

#include <cstdio>
#include <utility>

#include "version.h"

namespace tools {
namespace {

constexpr std::size_t kWidth = 100;       // of a --help line
constexpr std::size_t kHelpColumn = 23;   // where an option's help begins

// `words` wrapped to kWidth after `first` (the start of the first line), each further line
// begun with `indent`; '\n' in `words` breaks the line there.
std::string wrapped(std::string first, const std::string& words, const std::string& indent) {
    std::string out;
    std::string line = std::move(first);
    bool line_has_words = false;
    std::size_t at = 0;
    while (at <= words.size()) {
        std::size_t end = words.find_first_of(" \n", at);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(at, end - at);
        if (!word.empty()) {
            if (line_has_words && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line = indent;
                line_has_words = false;
            }
            line += (line_has_words ? " " : "") + word;
            line_has_words = true;
        }
        if (end < words.size() && words[end] == '\n') {
            out += line + "\n";
            line = indent;
            line_has_words = false;
        }
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace

OptionTable::OptionTable(std::string tool, std::vector<Option> options, std::string epilogue)
    : tool_(std::move(tool)), options_(std::move(options)), epilogue_(std::move(epilogue)) {
    options_.push_back(Option{"--help", "", "", "this text", [this](const std::string&) {
                                  std::fputs(help().c_str(), stdout);
                                  stop_ = true;
                              },
                              Option::Usage::alone, "-h"});
    options_.push_back(Option{"--version", "", "", "the program's version and the commit it was built from",
                              [this](const std::string&) {
                                  std::fputs(rover_tools::version_line(tool_.c_str()).c_str(), stdout);
                                  stop_ = true;
                              },
                              Option::Usage::alone, ""});
}

const Option* OptionTable::find(const std::string& argument) const {
    for (const Option& o : options_) {
        if (argument == o.name || (!o.alias.empty() && argument == o.alias)) return &o;
    }
    return nullptr;
}

bool OptionTable::parse(Args& args) const {
    stop_ = false;
    while (args.next()) {
        const Option* o = find(args.option());
        if (!o) args.unknown();
        o->take(o->value.empty() ? std::string() : args.value(o->wants.c_str()));
        if (stop_) return false;
    }
    return true;
}

bool OptionTable::parse(int argc, char** argv) const {
    Args args(argc, argv);
    return parse(args);
}

std::string OptionTable::help() const {
    // The usage line: what a run takes (required, then optional), then what a tool does
    // instead of a run.
    std::string items;
    auto item = [&items](const std::string& text) {
        // A non-breaking stand-in keeps "[--for DURATION]" on one line; undone below.
        std::string joined = text;
        for (char& c : joined) c = c == ' ' ? '\x01' : c;
        items += (items.empty() ? "" : " ") + joined;
    };
    auto shown = [](const Option& o) { return o.name + (o.value.empty() ? "" : " " + o.value); };
    for (const Option& o : options_) {
        if (o.usage == Option::Usage::required && !o.help.empty()) item(shown(o));
    }
    for (const Option& o : options_) {
        if (o.usage == Option::Usage::optional && !o.help.empty()) item("[" + shown(o) + "]");
    }
    for (const Option& o : options_) {
        if (o.usage == Option::Usage::alone && !o.help.empty()) item("| " + shown(o));
    }
    const std::string lead = "usage: " + tool_ + " ";
    std::string out = wrapped(lead, items, std::string(lead.size(), ' '));
    for (char& c : out) c = c == '\x01' ? ' ' : c;

    const std::string indent(kHelpColumn, ' ');
    for (const Option& o : options_) {
        if (o.help.empty()) continue;
        std::string head = "  " + (o.alias.empty() ? "" : o.alias + ", ") + shown(o);
        if (head.size() + 2 <= kHelpColumn) {
            head.resize(kHelpColumn, ' ');
        } else {
            out += head + "\n";
            head = indent;
        }
        out += wrapped(head, o.help, indent);
    }
    return out + epilogue_;
}

}  // namespace tools
