// The relay that carries a SIGHUP to the main thread's message loop. The regional settings'
// own handler only notes that a reload was asked for; the main thread must then read the
// settings again. The relay adds a wake-up to that handler (one write to a pipe, which is all
// a signal handler may do) and a thread of its own that turns each wake-up into a task posted
// to the application, where regional::ReloadIfRequested runs on the main thread. A settings
// file that cannot be read then fails inside the loop: its box is captioned with the title and
// the server goes on with the settings it had.
//
// Main thread: create it after regional::InstallReloadOnSighup and after the application is
// initialised, destroy it before the application. One relay exists at a time.
#pragma once

#include <signal.h>

#include <thread>

namespace ui {
class Application;
}

namespace app {

class RegionalReloadRelay {
 public:
  explicit RegionalReloadRelay(ui::Application& application);
  // Puts the regional settings' own handler back and ends the relay's thread.
  ~RegionalReloadRelay();
  RegionalReloadRelay(const RegionalReloadRelay&) = delete;
  RegionalReloadRelay& operator=(const RegionalReloadRelay&) = delete;

 private:
  void Relay();

  ui::Application& application_;
  int pipe_[2] = {-1, -1};
  struct sigaction chained_ {};  // the handler installed before the relay
  std::thread thread_;
};

}  // namespace app
