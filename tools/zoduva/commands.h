// The zoduva commands. Each returns the process exit status and reports a
// failure as one line on stderr.
#pragma once

#include <string>
#include <vector>

namespace zoduva_tool {

using Arguments = std::vector<std::string>;

int RunConvert(const Arguments& arguments);
int RunEncode(const Arguments& arguments);
int RunDemo(const Arguments& arguments);
int RunBench(const Arguments& arguments);
int RunInfo(const Arguments& arguments);
int RunPlay(const Arguments& arguments);

// Prints "zoduva: message" on stderr and returns 1.
int Fail(const std::string& message);

// True (after printing usage on stdout) when the arguments ask for help.
bool ShowHelpIfAsked(const Arguments& arguments, const char* usage);

}  // namespace zoduva_tool
