// The benchmarks' server installation.
#include "bench/installation.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/com/exception.h"
#include "platform/remoting/server.h"

// Runs the pro_dorva program as a child process and measures it from outside. The constructor
// writes the settings file, puts its path in the environment and waits for a registration run;
// StartServer then spawns the server and polls its socket until a connection succeeds. The pid in
// server_ links the rest: the measuring methods read that process's files under /proc, and
// StopServer signals it, waits for its end and sets the pid back to -1.
extern char** environ;

namespace bench {

namespace {

constexpr auto kStartPatience = std::chrono::seconds(30);

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& log) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only once argv_text is complete, since a later insertion could move the
  // strings they point into.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors are opened separately on one file, so O_APPEND keeps them from overwriting
  // each other and keeps the registration's lines when the server starts.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (failed) throw std::runtime_error("cannot start " + program);
  return pid;
}

// Reaps the child and folds both ways of ending into one number: an exit code as it is, a signal
// as 128 plus its number, so SIGTERM (15) gives 143.
int WaitEnd(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Installation::Installation(std::string server_program, std::string folder,
                           const std::string& database)
    : program_(std::move(server_program)),
      folder_(std::move(folder)),
      settings_path_(folder_ + "/pro_dorva.ini") {
  {
    // The enclosing block closes the stream, so the text is on file before LoadFile and the child
    // read it.
    std::ofstream out(settings_path_);
    out << "[kasmora]\nDRIVER = FIREBIRD\nSERVER NAME = " << database
        << "\nUSER NAME = SYSDBA\nNUM BUFFERS = 20000\n"
        << "[Database1]\nSERVER NAME = " << database << "\nUSER NAME = SYSDBA\n"
        << "[server]\nHeadless = yes\nMaxFrameBytes = 536870912\nRuntimeDir = " << folder_
        << "/run\n"
        << "[registry]\nStore = " << folder_ << "/registry.db\n";
  }
  // Set before Spawn, which hands this process's environment to the child.
  setenv("PRO_DORVA_CONFIG", settings_path_.c_str(), 1);
  settings_ = settings::Settings::LoadFile(settings_path_);
  if (WaitEnd(Spawn(program_, {"/regserver"}, folder_ + "/server.log")) != 0)
    throw std::runtime_error("pro_dorva /regserver failed; see " + folder_ + "/server.log");
}

Installation::~Installation() {
  if (server_ > 0) StopServer();
}

void Installation::StartServer() {
  server_ = Spawn(program_, {}, folder_ + "/server.log");
  const auto give_up = std::chrono::steady_clock::now() + kStartPatience;
  // The endpoint is waited for without activating: an activation that finds no endpoint
  // would start a second server of its own.
  const std::string socket_path = remoting::LocalSocketPath(
      folder_ + "/run", client::ResolveClass(settings_, client::kDefaultProgId));
  for (;;) {
    try {
      remoting::Channel::ConnectLocal(socket_path)->Close();
      return;
    } catch (const com::Exception&) {
      // server_ is already set when this throws, so the destructor still ends the process.
      if (std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error("the server did not answer; see " + folder_ + "/server.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

void Installation::StopServer() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  WaitEnd(server_);
  server_ = -1;
}

double Installation::ServerStatusBytes(const char* field) const {
  std::ifstream status("/proc/" + std::to_string(server_) + "/status");
  // The colon makes the whole field name match. The value is in kB: "VmRSS: 2048 kB" gives
  // 2097152, as atof skips the blanks and stops at the unit.
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) * 1024;
  return 0;
}

double Installation::ServerResidentBytes() const { return ServerStatusBytes("VmRSS"); }

double Installation::ServerPeakResidentBytes() const { return ServerStatusBytes("VmHWM"); }

void Installation::ResetServerPeak() const {
  // 5 resets the peak resident size to the present one.
  std::ofstream("/proc/" + std::to_string(server_) + "/clear_refs") << "5";
}

double Installation::ServerCpuSeconds() const {
  // Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses: user and system
  // time in clock ticks.
  std::ifstream stat("/proc/" + std::to_string(server_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may itself hold blanks or parentheses, so the last ")" is sought; skipping it
  // and one blank leaves field 3 first.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  // With 100 ticks a second, 250 user and 50 system ticks give 3 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::unique_ptr<client::DorvaProxy> Installation::Activate() const {
  return client::ActivateLocal(settings_);
}

}  // namespace bench
