/*
 * Runs the server program as a child process and turns its wait status into a single exit code.
 * The ServerProcess constructor builds the environment and arguments and spawns the child. Ended()
 * polls and reaps it, Wait() repeats Ended() through WaitFor, and the destructor kills a child not
 * yet reaped.
 */
#include "tests/e2e/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace e2e {

// The condition is tested before the clock, so it runs at least once, and a slow condition can
// overrun the bound.
bool WaitFor(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero from the initializer, so bind picks a free one and getsockname writes it
  // back into `address`.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

OrphanReaper::OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
OrphanReaper::~OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

int OrphanReaper::WaitForOne() {
  int status = 0;
  pid_t pid = 0;
  // Having no child at all gives -1, which counts as "not yet": an orphan may still be reparented
  // here later.
  if (!WaitFor([&] { return (pid = ::waitpid(-1, &status, WNOHANG)) > 0; })) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ServerProcess::ServerProcess(const fbtest::TestDatabase& installation,
                             const std::vector<std::string>& args, const std::string& display)
    : stderr_path_(installation.Folder() + "/stderr.txt") {
  std::vector<std::string> env_text{"PRO_DORVA_CONFIG=" + installation.SettingsPath()};
  if (!display.empty()) env_text.push_back("DISPLAY=" + display);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Inherited values are dropped so that they neither duplicate nor override the entries set
    // above.
    if (entry.rfind("PRO_DORVA_CONFIG=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
        entry.rfind("WAYLAND_DISPLAY=", 0) == 0) {
      continue;
    }
    env_text.push_back(entry);
  }
  std::vector<std::string> argv_text{DORVA_PRO_DORVA};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These point into the strings' own buffers, so both text vectors must be complete by now and
  // outlive the spawn.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (installation.Folder() + "/stdout.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const int spawned =
      posix_spawn(&pid_, DORVA_PRO_DORVA, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) pid_ = -1;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ServerProcess::Signal(int signal_number) { kill(pid_, signal_number); }

bool ServerProcess::Ended() {
  // A child can be reaped only once, so the first result is kept for later calls.
  if (!ended_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = true;
    // For example, SIGKILL (9) gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return true;
}

int ServerProcess::Wait() {
  return WaitFor([this] { return Ended(); }) ? exit_code_ : -1;
}

std::string ServerProcess::Stderr() const { return ReadFile(stderr_path_); }

}  // namespace e2e
