#include "platform/ui/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace ui {
namespace {

// The write end of the pipe of the CloseSignals that exists, for the handler; -1 when none.
std::atomic<int> signal_pipe_fd{-1};
volatile std::sig_atomic_t close_signalled = 0;

void OnCloseSignal(int) {
  const int saved_errno = errno;
  close_signalled = 1;
  const int fd = signal_pipe_fd.load();
  if (fd >= 0) {
    const char byte = 's';
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

CloseSignals::CloseSignals() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the signals' pipe");
  }
  close_signalled = 0;
  signal_pipe_fd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = &OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &old_term_);
  sigaction(SIGINT, &action, &old_int_);
}

CloseSignals::~CloseSignals() {
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGINT, &old_int_, nullptr);
  signal_pipe_fd.store(-1);
  close(pipe_[0]);
  close(pipe_[1]);
}

bool CloseSignals::Take() {
  char buffer[64];
  while (read(pipe_[0], buffer, sizeof buffer) > 0) {
  }
  if (close_signalled == 0) return false;
  close_signalled = 0;
  return true;
}

}  // namespace ui
