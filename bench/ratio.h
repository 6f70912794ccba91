// A console reporter that keeps each benchmark's real time per iteration, so
// that a benchmark program can print ratios against a baseline measured in
// the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "name / baseline = r": the time per iteration of `name` over that
    // of `baseline` (below 1 is faster). Nothing when either did not run.
    void PrintTimeRatio(const std::string& name, const std::string& baseline) const {
        double a = 0, b = 0;
        if (!Find(name, &a) || !Find(baseline, &b) || b <= 0) return;
        std::printf("%s / %s = %.2f (time per iteration)\n", name.c_str(), baseline.c_str(), a / b);
    }

    // Prints the rate of `name` over that of `baseline` for benchmarks that do
    // the same work per iteration (above 1 is faster).
    void PrintRateRatio(const std::string& name, const std::string& baseline) const {
        double a = 0, b = 0;
        if (!Find(name, &a) || !Find(baseline, &b) || a <= 0) return;
        std::printf("%s / %s = %.3f (rate)\n", name.c_str(), baseline.c_str(), b / a);
    }

  private:
    bool Find(const std::string& name, double* time) const {
        auto it = times_.find(name);
        if (it == times_.end()) it = times_.find(name + "/real_time");
        if (it == times_.end()) return false;
        *time = it->second;
        return true;
    }
    std::map<std::string, double> times_;
};
