// The console reporter of the benchmarks, keeping each run's rate (items or bytes per second) by
// benchmark name, so that a benchmark can print ratios and references after its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for(const auto& run : runs) {
            for(const char* counter : {"items_per_second", "bytes_per_second"}) {
                auto found = run.counters.find(counter);
                if(found != run.counters.end()) rates[run.benchmark_name()] = found->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};
