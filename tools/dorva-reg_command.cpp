/*
 * Turns a dorva-reg command line into one action on a registry store and an exit status.
 * RunDorvaReg answers a lone help option itself; otherwise ParseCommandLine checks the form and
 * yields a Command, which Run carries out. The reading verbs load a hive and print from it, while
 * protect and unprotect go straight to the store. Errors travel up as exceptions, and RunDorvaReg
 * turns them into one prefixed line and a status.
 */
#include "tools/dorva-reg_command.h"

#include <exception>
#include <optional>

#include "platform/registry/store.h"
#include "platform/settings/settings.h"

namespace dorva_reg {
namespace {

constexpr const char* kUsage =
    "usage: dorva-reg [--store FILE] list [KEY]\n"
    "       dorva-reg [--store FILE] get KEY [VALUE]\n"
    "       dorva-reg [--store FILE] protect KEY\n"
    "       dorva-reg [--store FILE] unprotect KEY\n";
constexpr const char* kStoreOption = "--store";
// The start of every error line.
constexpr const char* kProgramPrefix = "dorva-reg: ";

struct Command {
  std::optional<std::string> store;
  std::string verb;
  std::vector<std::string> operands;
};

// The command line, or nothing when it is not one of the four forms.
std::optional<Command> ParseCommandLine(const std::vector<std::string>& args) {
  Command command;
  size_t i = 0;
  // The option is recognised only here, ahead of the verb; later it would count as an operand.
  // With "--store f get k", i moves to 2, the verb is "get" and "k" is the one operand.
  if (i < args.size() && args[i] == kStoreOption) {
    if (i + 1 >= args.size()) return std::nullopt;
    command.store = args[i + 1];
    i += 2;
  } else if (i < args.size() && args[i].starts_with(std::string(kStoreOption) + "=")) {
    command.store = args[i].substr(std::string(kStoreOption).size() + 1);
    ++i;
  }
  if (i >= args.size()) return std::nullopt;
  command.verb = args[i++];
  command.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  const size_t n = command.operands.size();
  bool fits = (command.verb == "list" && n <= 1) || (command.verb == "get" && (n == 1 || n == 2)) ||
              ((command.verb == "protect" || command.verb == "unprotect") && n == 1);
  // "--store=" yields an empty file name, which is refused here instead of being taken as no
  // option at all.
  if (!fits || (command.store && command.store->empty())) return std::nullopt;
  return command;
}

// A failure that ends the program with one line on standard error.
struct Failure {
  // Holds neither prefix nor line end; RunDorvaReg adds both, in a catch of its own, because this
  // type is not a std::exception.
  std::string message;
};

Failure NoKey(const std::string& path) { return {"no key '" + path + "' in the registry store"}; }

// Callers keep the hive alive for as long as they use the returned key.
const registry::Key& FindKey(const registry::Hive& hive, const std::string& path) {
  const registry::Key* key = hive.Find(path);
  if (key == nullptr) throw NoKey(path);
  return *key;
}

void Run(const Command& command, std::ostream& out) {
  // The settings are loaded only when no store was given, so with --store their state does not
  // matter.
  registry::Store store(command.store ? *command.store
                                      : registry::StorePath(settings::Settings::Load()));
  if (command.verb == "list") {
    const registry::Hive hive = store.Load();
    const std::string under = command.operands.empty() ? "" : command.operands[0];
    // Called for its throw alone, so that an unknown key ends in an error before anything is
    // printed.
    if (!under.empty()) FindKey(hive, under);
    for (const registry::Key* key : hive.Keys(under)) out << registry::FormatKey(*key);
  } else if (command.verb == "get") {
    const registry::Hive hive = store.Load();
    const registry::Key& key = FindKey(hive, command.operands[0]);
    // A missing value name becomes the empty name, which selects the key's default value.
    const std::string name = command.operands.size() > 1 ? command.operands[1] : "";
    const registry::NamedValue* value = key.FindValue(name);
    if (value == nullptr) {
      throw Failure{"key '" + key.path + "' has " +
                    (name.empty() ? std::string("no default value") : "no value '" + name + "'")};
    }
    out << value->text << '\n';
  } else if (command.verb == "protect") {
    // No lookup comes first, because a key may be protected before it exists.
    store.Protect(command.operands[0]);
  } else if (!store.Unprotect(command.operands[0])) {
    throw NoKey(command.operands[0]);
  }
}

}  // namespace

int RunDorvaReg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return kExitOk;
  }
  std::optional<Command> command = ParseCommandLine(args);
  if (!command) {
    err << kUsage;
    return kExitUsage;
  }
  try {
    Run(*command, out);
    return kExitOk;
  } catch (const Failure& failure) {
    err << kProgramPrefix << failure.message << '\n';
  } catch (const std::exception& e) {
    err << kProgramPrefix << e.what() << '\n';
  }
  return kExitError;
}

}  // namespace dorva_reg
