// The dorva command: a client of the dorva server for the shell.
//   dorva [--tcp HOST:PORT] [--progid PROGID] [--json] [COMMAND ARGS...]
// With a command it runs that one command on a new object; without one it reads commands from
// standard input, one per line (shell-style quoting; empty lines and lines starting with "#"
// are skipped), and runs them all on one object, in order. Exit status: 0 when every call
// succeeded, 1 when one failed, 2 for a usage error or when the server cannot be reached.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "client/commands.h"
#include "client/dorva_client.h"
#include "platform/settings/settings.h"

namespace {

constexpr int kExitFailedCall = 1;
constexpr int kExitUsage = 2;

constexpr char kProgram[] = "dorva";

int RunLines(client::DorvaProxy& object, bool json) {
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words;
    try {
      words = client::SplitCommandLine(line);
      if (words.empty() || words[0][0] == '#') continue;
      status = std::max(status, client::RunCommand(object, words, json, std::cout, std::cerr));
    } catch (const client::UsageError& e) {
      std::cerr << kProgram << ": " << e.what() << '\n';
      status = kExitUsage;
    }
    std::cout.flush();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Client of the dorva application server.\n" + std::string(client::kCommandUsage),
               kProgram};
  std::string tcp;
  std::string progid = client::kDefaultProgId;
  bool json = false;
  app.add_option("--tcp", tcp, "reach the server at HOST:PORT over TCP");
  app.add_option("--progid", progid, "the class to activate (ProgID or {CLSID})");
  app.add_flag("--json", json, "print one JSON object per command");
  // Everything from the first word that is no option on is the command and its arguments.
  app.prefix_command();
  app.footer("Without COMMAND, commands are read from standard input, one per line.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  const std::vector<std::string> command = app.remaining();

  try {
    const settings::Settings settings = settings::Settings::Load();
    std::unique_ptr<client::DorvaProxy> object =
        tcp.empty() ? client::ActivateLocal(settings, progid)
                    : client::ActivateRemote(settings, tcp, progid);
    if (command.empty()) return RunLines(*object, json);
    return client::RunCommand(*object, command, json, std::cout, std::cerr) == 0 ? 0
                                                                                 : kExitFailedCall;
  } catch (const client::UsageError& e) {
    std::cerr << kProgram << ": " << e.what() << '\n';
    return kExitUsage;
  } catch (const client::CallError& e) {
    std::cerr << kProgram << ": " << e.Message() << '\n';
    return kExitUsage;
  } catch (const com::Exception& e) {
    std::cerr << kProgram << ": " << e.Message() << '\n';
    return kExitUsage;
  }
}
