// Command lines and failures of the benchmark programs.
#include "bench/program.h"

#include <cstdio>

#include "client/dorva_client.h"
#include "platform/com/exception.h"

namespace bench {

// Tries each argument against the options first, then the flags, and gives up at the first one
// that matches neither. Missing options are looked for only once the whole line is read, so values
// stored before a failure stay in the caller's variables.
bool ParseCommandLine(int argc, char** argv, const char* usage,
                      std::initializer_list<TextOption> options,
                      std::initializer_list<FlagOption> flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool known = false;
    for (const TextOption& option : options) {
      // A name in last place has no value to take and stays unmatched here; a repeated option
      // keeps its last value.
      if (arg == option.name && i + 1 < argc) {
        *option.value = argv[++i];
        known = true;
        break;
      }
    }
    for (const FlagOption& flag : flags) {
      if (!known && arg == flag.name) {
        *flag.value = true;
        known = true;
      }
    }
    if (!known) {
      std::fputs(usage, stderr);
      return false;
    }
  }
  for (const TextOption& option : options) {
    // An empty text given explicitly counts as missing too.
    if (option.value->empty()) {
      std::fputs(usage, stderr);
      return false;
    }
  }
  return true;
}

int Run(const char* program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const client::CallError& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
  } catch (const com::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
  }
  // Only a caught exception leads here; the body's own result is returned unchanged.
  return 1;
}

}  // namespace bench
