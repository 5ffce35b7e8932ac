// The server's command line: NUL bytes in the input separate the parameters.
#include "app/command_line.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parameters(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parameters.emplace_back();
    } else {
      parameters.back().push_back(static_cast<char>(data[i]));
    }
  }
  const app::StartMode mode = app::ParseStartMode(parameters);

  // The same words as a process's argv, after its own path.
  std::vector<const char*> argv{"pro_dorva"};
  for (const std::string& p : parameters) argv.push_back(p.c_str());
  argv.push_back(nullptr);
  FUZZ_CHECK(app::ParseStartMode(static_cast<int>(argv.size() - 1), argv.data()) == mode);
  return 0;
}
