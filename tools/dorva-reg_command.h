// dorva-reg: the administrator's look at the registry store, and the way to refuse an entry.
//   dorva-reg [--store FILE] list [KEY] | get KEY [VALUE] | protect KEY | unprotect KEY
// Without --store the store is the one the settings name (PRO_DORVA_CONFIG, else the default
// settings file). RunDorvaReg is the whole program but for main(), so tests can run it in-process.
// Stateless: any thread may call it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dorva_reg {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// `args` are the command-line arguments after the program name. Results go to `out`; a failure
// is one line on `err`.
int RunDorvaReg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace dorva_reg
