// The benchmarks' output: every figure is printed as a row of a table and as one JSON line
// ({"bench":...,"figure":...,"value":...,"unit":...,"goal":...,"met":...}), so that a person reads
// the table and a script reads the lines. Goals are recorded, never asserted. One thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Goal {
  enum class Kind { kAtMost, kAtLeast };
  Kind kind;
  double limit;
};

inline Goal AtMost(double limit) { return {Goal::Kind::kAtMost, limit}; }
inline Goal AtLeast(double limit) { return {Goal::Kind::kAtLeast, limit}; }

class Report {
 public:
  explicit Report(std::string bench) : bench_(std::move(bench)) {}
  // Records a figure and prints its JSON line at once (a long run shows its progress).
  void Add(const std::string& figure, double value, const std::string& unit,
           std::optional<Goal> goal = std::nullopt);
  // Prints the table of every figure recorded.
  void PrintTable() const;

 private:
  struct Row {
    std::string figure;
    double value;
    std::string unit;
    std::optional<Goal> goal;
  };
  std::string bench_;
  std::vector<Row> rows_;
};

// Seconds of the steady clock since an arbitrary start.
double Now();
// The CPU time this process has used so far (all threads, user and system), in seconds: unlike
// the time on the clock it hardly moves with the load of other processes on the machine.
double CpuNow();

}  // namespace bench
