#include "app/command_line.h"

#include <algorithm>

namespace app {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSwitch(std::string_view parameter, std::string_view name) {
  if (parameter.empty() || (parameter.front() != '/' && parameter.front() != '-')) return false;
  const std::string_view rest = parameter.substr(1);
  return rest.size() == name.size() &&
         std::equal(rest.begin(), rest.end(), name.begin(),
                    [](char a, char b) { return UpperAscii(a) == UpperAscii(b); });
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& parameters, std::string_view name) {
  return std::any_of(parameters.begin(), parameters.end(),
                     [name](const std::string& p) { return IsSwitch(p, name); });
}

StartMode ParseStartMode(const std::vector<std::string>& parameters) {
  if (FindCmdLineSwitch(parameters, kSwitchAutomation) ||
      FindCmdLineSwitch(parameters, kSwitchEmbedding)) {
    return StartMode::kAutomation;
  }
  if (FindCmdLineSwitch(parameters, kSwitchRegServer)) return StartMode::kRegister;
  if (FindCmdLineSwitch(parameters, kSwitchUnregServer)) return StartMode::kUnregister;
  return StartMode::kStandalone;
}

StartMode ParseStartMode(int argc, const char* const* argv) {
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
  return ParseStartMode(parameters);
}

}  // namespace app
