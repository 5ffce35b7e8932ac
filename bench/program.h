// What every benchmark program shares: its command line of "--name value" options and flags,
// and the one-line report of a failure (exit code 1). One thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace bench {

struct TextOption {
  const char* name;
  std::string* value;  // keeps its default when the option is not given
};
struct FlagOption {
  const char* name;
  bool* value;  // set when the flag is given
};

// Fills the options; prints `usage` and returns false for anything else on the line, or when a
// required option (one whose value is still empty) is missing.
bool ParseCommandLine(int argc, char** argv, const char* usage,
                      std::initializer_list<TextOption> options,
                      std::initializer_list<FlagOption> flags = {});

// Runs the benchmark's body; an exception becomes "<program>: <message>" and exit code 1.
int Run(const char* program, const std::function<int()>& body);

}  // namespace bench
