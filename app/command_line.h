// The server's command line: which of the four start modes the process runs in. A pure function
// of the parameters (the words after the program's own path); it keeps no state, so any thread
// may call it. The COM server object decides the start mode once, before the main block runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class StartMode { kStandalone, kAutomation, kRegister, kUnregister };

inline constexpr std::string_view kSwitchAutomation = "AUTOMATION";
inline constexpr std::string_view kSwitchEmbedding = "EMBEDDING";
inline constexpr std::string_view kSwitchRegServer = "REGSERVER";
inline constexpr std::string_view kSwitchUnregServer = "UNREGSERVER";

// True when some parameter is "/" or "-" followed by exactly `name` (any case). Nothing may
// follow the name, and a parameter without the leading character is no switch.
bool FindCmdLineSwitch(const std::vector<std::string>& parameters, std::string_view name);

// The switch decides, not its position: AUTOMATION or EMBEDDING before REGSERVER before
// UNREGSERVER; without any of them the server runs standalone. Other parameters are ignored.
StartMode ParseStartMode(const std::vector<std::string>& parameters);

// The same for a process's own argv (argv[0], the program's path, is not a parameter).
StartMode ParseStartMode(int argc, const char* const* argv);

}  // namespace app
