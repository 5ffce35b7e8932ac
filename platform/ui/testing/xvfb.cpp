/*
 * Runs an Xvfb child process for a test and points the test's environment at it. Start forks, and
 * the child hands its display number back through a pipe; end of file without a number counts as a
 * failed start. A positive pid_ marks a child still to be stopped, which the destructor signals
 * and then reaps.
 */
#include "platform/ui/testing/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace ui::test {

bool XvfbServer::Installed() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/Xvfb").c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool XvfbServer::Start(std::string* error) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *error = "cannot create a pipe";
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    *error = "cannot fork";
    return false;
  }
  if (pid_ == 0) {
    // Xvfb picks the first free display number and writes it to the descriptor when it is ready.
    if (ready[1] == 3) {
      fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      dup2(ready[1], 3);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file when the
  // child dies early.
  close(ready[1]);
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) {
    *error = "Xvfb did not start";
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  // DisplayAvailable looks at this variable before it tries X.
  unsetenv("WAYLAND_DISPLAY");
  return true;
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace ui::test
