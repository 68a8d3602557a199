/*
 * Splits a command line into positionals and options by checking each argument against the
 * registered flag and valued names, recording which names were seen and the value given, and
 * stopping with a one-line error at the first unknown or malformed option. Value and Integer only
 * read what Parse stored, so they give results only after Parse has run.
 */
#include "option_parser.h"

#include <cerrno>
#include <cstdlib>

namespace zoduva_tool {

bool OptionParser::Parse(const std::vector<std::string>& arguments, std::string& error) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "-" alone names standard input or output.
        if (argument.size() < 2 || argument[0] != '-') {
            positionals_.push_back(argument);
            continue;
        }
        // --option=value is --option value.
        const size_t equals = argument.find('=');
        // Only arguments starting with "--" are split at '='. A short "-x=3" is looked up whole,
        // and the value after '=' may be empty.
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            const std::string name = argument.substr(0, equals);
            if (valued_.count(name) == 0) {
                error = flags_.count(name) != 0 ? "option " + name + " takes no value" : "unknown option " + name;
                return false;
            }
            seen_.insert(name);
            // A repeated option keeps its last value.
            values_[name] = argument.substr(equals + 1);
            continue;
        }
        if (flags_.count(argument) != 0) {
            seen_.insert(argument);
            continue;
        }
        if (valued_.count(argument) != 0) {
            if (i + 1 >= arguments.size()) {
                error = "option " + argument + " needs a value";
                return false;
            }
            seen_.insert(argument);
            // The next argument is taken as the value even when it starts with '-'.
            values_[argument] = arguments[++i];
            continue;
        }
        error = "unknown option " + argument;
        return false;
    }
    return true;
}

std::optional<std::string> OptionParser::Value(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

bool OptionParser::Integer(const std::string& name, long long low, long long high, long long& value,
                           std::string& error) const {
    const auto text = Value(name);
    // An absent option succeeds and leaves value untouched, so the caller's preset default stands.
    if (!text) return true;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text->c_str(), &end, 10);
    // Rejects overflow, text with no digits, trailing characters and values outside low to high.
    // For example, "0x10" stops at 'x' and fails.
    if (errno != 0 || end == text->c_str() || *end != '\0' || parsed < low || parsed > high) {
        error = name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace zoduva_tool
