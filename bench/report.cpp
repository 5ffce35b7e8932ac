// Printing of the benchmark figures.
#include "bench/report.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace bench {

namespace {

// AtMost(2) becomes "<= 2", since %g drops trailing zeros.
std::string GoalText(const Goal& goal) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %g",
                goal.kind == Goal::Kind::kAtMost ? "<=" : ">=", goal.limit);
  return text;
}

// A value equal to the limit meets the goal in either direction; a NaN meets neither.
bool Met(const Goal& goal, double value) {
  return goal.kind == Goal::Kind::kAtMost ? value <= goal.limit : value >= goal.limit;
}

}  // namespace

void Report::Add(const std::string& figure, double value, const std::string& unit,
                 std::optional<Goal> goal) {
  rows_.push_back({figure, value, unit, goal});
  // Names and units are written unescaped, so they must not hold quotes or backslashes. Six
  // significant digits are kept: 1234567 prints as 1.23457e+06.
  std::printf("{\"bench\":\"%s\",\"figure\":\"%s\",\"value\":%.6g,\"unit\":\"%s\"", bench_.c_str(),
              figure.c_str(), value, unit.c_str());
  if (goal)
    std::printf(",\"goal\":\"%s\",\"met\":%s", GoalText(*goal).c_str(),
                Met(*goal, value) ? "true" : "false");
  std::printf("}\n");
  // Standard output to a pipe or file is block-buffered, so without this the line would wait.
  std::fflush(stdout);
}

void Report::PrintTable() const {
  std::printf("\n%-10s %-44s %14s %-8s %s\n", "bench", "figure", "value", "unit", "goal");
  for (const Row& row : rows_) {
    std::string goal;
    // The goal is judged on the unrounded value: 2.0001 shows as 2 in the table yet misses "<= 2".
    if (row.goal) goal = GoalText(*row.goal) + (Met(*row.goal, row.value) ? "  met" : "  NOT MET");
    std::printf("%-10s %-44s %14.4g %-8s %s\n", bench_.c_str(), row.figure.c_str(), row.value,
                row.unit.c_str(), goal.c_str());
  }
  std::fflush(stdout);
}

// Only differences between two calls mean anything; clock adjustments do not disturb them.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Joins whole seconds and microseconds: 1 s and 500000 us give 1.5.
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace bench
