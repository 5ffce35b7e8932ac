// Test support for end-to-end cases: the server program pro_dorva as a child process of the
// test, with PRO_DORVA_CONFIG naming the case's settings, standard output and error in files of
// the case's folder, killed when the object goes if it has not ended. A test's own thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fbtest.h"
#include "tests/support/temp_folder.h"

namespace e2e {

// Generous bound for a process to get somewhere; no case measures how long anything takes.
inline constexpr auto kPatience = std::chrono::seconds(30);

// Checks `condition` until it holds (true) or the bound has passed (false).
bool WaitFor(const std::function<bool()>& condition);

using testsupport::ReadFile;

// A loopback TCP port that nothing listens on now, for a case's own endpoint or server.
int FreePort();

// Makes the test the reaper of its orphans while it lives: a server that a client started is
// reparented to the test, so its exit code reaches the test.
class OrphanReaper {
 public:
  OrphanReaper();
  ~OrphanReaper();
  // The exit code of the next child that ends, other than those the test waits for itself;
  // -1 when none ends within the bound.
  int WaitForOne();
};

class ServerProcess {
 public:
  // Starts the program with `args`. Without a display (empty `display`) the child sees neither
  // DISPLAY nor WAYLAND_DISPLAY; with one, DISPLAY names it.
  ServerProcess(const fbtest::TestDatabase& installation, const std::vector<std::string>& args,
                const std::string& display = "");
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Signal(int signal_number);
  // True once the process has ended.
  bool Ended();
  // The exit code (128 + the signal for a process that a signal killed); -1 when it does not
  // end within the bound.
  int Wait();
  std::string Stderr() const;

 private:
  std::string stderr_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace e2e
