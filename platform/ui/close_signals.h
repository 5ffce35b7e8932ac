// SIGTERM and SIGINT, the system's request to end the process (a service manager's stop, the end
// of the session, Ctrl+C): while a CloseSignals exists they do not end the process at once; each
// one is noted and a byte written to a pipe that the main thread's loop watches, and the loop
// turns it into the request to close. The handler does nothing else, so it is safe at any point.
//
// One CloseSignals exists at a time (each back end holds one); it is created, polled and
// destroyed on the main thread. Destroying it puts back the actions the signals had before.
#pragma once

#include <signal.h>

namespace ui {

class CloseSignals {
 public:
  CloseSignals();
  ~CloseSignals();
  CloseSignals(const CloseSignals&) = delete;
  CloseSignals& operator=(const CloseSignals&) = delete;

  // Readable once a signal has come; the loop waits on it together with its own wake-ups.
  int WaitDescriptor() const { return pipe_[0]; }
  // True when a signal has come since the last call; empties the pipe.
  bool Take();

 private:
  int pipe_[2] = {-1, -1};
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
};

}  // namespace ui
