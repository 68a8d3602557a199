// The benchmark program's main: Google Benchmark's console output, then a
// table of each output format beside its peers (libyuv, libswscale) from
// the same run: the minimum CPU time per picture over the repetitions (the median
// when only aggregates are reported), and
// how many times faster than the fastest peer the library is through
// DecFrame (above 1: faster), and how many times a memcpy of the output
// bytes its DecFrame takes. Rows whose benchmarks were filtered out or not
// built are left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "peer_levels.h"

namespace {

// Keeps the smallest CPU time per benchmark (in ns) while the console
// reporter prints as usual.
class MinimumKeeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With --benchmark_report_aggregates_only only the aggregates
            // come here: then the median stands in for the minimum.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const double ns = run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [at, added] = minimum_.emplace(run.run_name.str(), ns);
            if (!added) at->second = std::min(at->second, ns);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Of(const std::string& name) const {
        const auto at = minimum_.find(name);
        return at == minimum_.end() ? std::numeric_limits<double>::quiet_NaN() : at->second;
    }

private:
    std::map<std::string, double> minimum_;
};

// The benchmarks, by the names their files give them.
std::string Ours(int bits, int zoom, int rgb565) {
    return "DecFrameFullRefresh/bits:" + std::to_string(bits) + "/zoom:" + std::to_string(zoom) +
           "/565:" + std::to_string(rgb565);
}
std::string Memcpy(int bits, int zoom, int rgb565) {
    return "OutputMemcpy/bits:" + std::to_string(bits) + "/zoom:" + std::to_string(zoom) + "/565:" +
           std::to_string(rgb565);
}
std::string Swscale(int kind, int zoom) {
    return "LibswscaleConvert/bgr24_rgb565_rgb555_bgr8:" + std::to_string(kind) + "/zoom:" + std::to_string(zoom);
}

void PrintComparison(const MinimumKeeper& times) {
    struct Case {
        const char* format;
        int bits, rgb565, swscaleKind;
        const char* libyuv;
    };
    const Case cases[] = {{"8-bit palette", 8, 0, 3, nullptr},
                          {"RGB555", 16, 0, 2, "LibyuvRgb555"},
                          {"RGB565", 16, 1, 1, "LibyuvRgb565"},
                          {"24-bit", 24, 0, 0, "LibyuvRgb24"}};
    const char* capped = zoduva_bench::CappedLevel();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bool header = false;
    for (int zoom = 0; zoom < 2; ++zoom) {
        for (const Case& c : cases) {
            const double ours = times.Of(Ours(c.bits, zoom, c.rgb565));
            auto yuvOf = [&](const char* suffix) {
                return c.libyuv != nullptr ? times.Of(std::string(c.libyuv) + (zoom != 0 ? "Twice" : "") + suffix) : nan;
            };
            const double yuv = yuvOf(""), sws = times.Of(Swscale(c.swscaleKind, zoom));
            const double fastest = std::fmin(yuv, sws);  // NaN only when both are
            if (ours != ours || fastest != fastest) continue;
            if (!header) {
                std::printf("\nzoduva at %s; the peers at their best%s%s%s\n", capped != nullptr ? capped : "its highest level",
                            capped != nullptr ? " and held to " : "", capped != nullptr ? capped : "",
                            capped != nullptr ? " where they allow it" : "");
                std::printf("%-14s %4s %12s %12s %12s %10s %9s", "format", "zoom", "zoduva us", "libyuv us",
                            "libswscale us", "x fastest", "/ memcpy");
                if (capped != nullptr) std::printf(" %12s %12s %10s", "libyuv@lvl", "swscale@lvl", "x @lvl");
                std::printf("\n");
                header = true;
            }
            const double copy = times.Of(Memcpy(c.bits, zoom, c.rgb565));
            std::printf("%-14s %3dx %12.1f %12.1f %12.1f %9.2fx %8.2fx", c.format, zoom + 1, ours / 1e3, yuv / 1e3,
                        sws / 1e3, fastest / ours, ours / copy);
            if (capped != nullptr) {
                const double yuvCapped = yuvOf("Capped");
                const double swsCapped = times.Of("LibswscaleConvertCapped/bgr24_rgb565_rgb555_bgr8:" +
                                                  std::to_string(c.swscaleKind) + "/zoom:" + std::to_string(zoom));
                std::printf(" %12.1f %12.1f %9.2fx", yuvCapped / 1e3, swsCapped / 1e3, std::fmin(yuvCapped, swsCapped) / ours);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MinimumKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintComparison(reporter);
    benchmark::Shutdown();
    return 0;
}
