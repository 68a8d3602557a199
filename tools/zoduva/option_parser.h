// A small command-line reader: flags, options with a value, positionals.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zoduva_tool {

class OptionParser {
public:
    // flags take no value; valued options take the next argument, or the
    // text after "=" (--bpp=16). A lone "-" is a positional.
    OptionParser(std::set<std::string> flags, std::set<std::string> valued) : flags_(std::move(flags)), valued_(std::move(valued)) {}

    // False with a message for an unknown option or a missing value.
    bool Parse(const std::vector<std::string>& arguments, std::string& error);

    bool Has(const std::string& name) const { return seen_.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    // An integer option within [low, high]; false with a message otherwise.
    bool Integer(const std::string& name, long long low, long long high, long long& value, std::string& error) const;
    const std::vector<std::string>& Positionals() const { return positionals_; }

private:
    std::set<std::string> flags_;
    std::set<std::string> valued_;
    std::set<std::string> seen_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> positionals_;
};

}  // namespace zoduva_tool
