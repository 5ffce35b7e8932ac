/*
 * Maps the command line to a start mode. The argv overload copies the words after the program's
 * path into a vector and hands it to the other overload, which searches the whole list for one
 * switch name after another and returns at the first hit.
 */
#include "app/command_line.h"

#include <algorithm>

#include "platform/com/ascii.h"

namespace app {
namespace {

bool IsSwitch(std::string_view parameter, std::string_view name) {
  // front() needs a non-empty string, so the empty parameter is turned away first.
  if (parameter.empty() || (parameter.front() != '/' && parameter.front() != '-')) return false;
  return com::AsciiEqualNoCase(parameter.substr(1), name);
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
