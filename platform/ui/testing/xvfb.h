// Tests only: a virtual X server (Xvfb) of the test's own, with one 1024 by 768 screen, started on
// a display number that no other server holds, and stopped (by its process id) when the object
// goes. Start sets DISPLAY for the test process. Main thread of a test only.
#pragma once

#include <sys/types.h>

#include <string>

namespace ui::test {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // True when an Xvfb program is on PATH.
  static bool Installed();

  // Starts the server and waits until it takes connections; false with `error` otherwise.
  bool Start(std::string* error);
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ui::test
