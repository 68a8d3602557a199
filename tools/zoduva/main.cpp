// zoduva: the reference host of the zoduva32 library.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "cpu_level.h"
#include "usage.h"

int main(int argc, char** argv) {
    using namespace zoduva_tool;
    // The program reports every failure itself, in one line; FFmpeg's own
    // messages would only repeat it.
    av_log_set_level(AV_LOG_QUIET);
    Arguments arguments(argv + 1, argv + argc);
    // Without a command the usage is an error message; asked for, it is the
    // program's output.
    if (arguments.empty()) {
        std::fputs(kMainUsage, stderr);
        return 2;
    }
    if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
        std::fputs(kMainUsage, stdout);
        return 0;
    }
    if (arguments[0] == "--version") {
        std::printf("zoduva %s\n", ZODUVA_VERSION);
        return 0;
    }
    const std::string command = arguments[0];
    arguments.erase(arguments.begin());
    // A level the library would ignore is refused before anything runs.
    std::string error;
    if (!ConversionLevel(error)) return Fail(error);
    if (command == "convert") return RunConvert(arguments);
    if (command == "encode") return RunEncode(arguments);
    if (command == "demo") return RunDemo(arguments);
    if (command == "bench") return RunBench(arguments);
    if (command == "info") return RunInfo(arguments);
    if (command == "play") return RunPlay(arguments);
    return Fail("unknown command '" + command + "' (see zoduva --help)");
}
