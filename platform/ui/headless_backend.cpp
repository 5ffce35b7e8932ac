// The back end without a display: no window; the loop waits on a pipe that posted tasks and the
// close signals (SIGTERM, SIGINT) write to, so a signal handler does nothing but one write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>

#include "platform/ui/application.h"
#include "platform/ui/backend.h"

namespace ui {
namespace {

// The write end of the running back end's pipe, for the signal handler; -1 when none.
std::atomic<int> signal_wake_fd{-1};
volatile std::sig_atomic_t close_signalled = 0;

void OnCloseSignal(int) {
  const int saved_errno = errno;
  close_signalled = 1;
  const int fd = signal_wake_fd.load();
  if (fd >= 0) {
    const char byte = 's';
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Application& app) : app_(app) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create the loop's pipe");
    }
    close_signalled = 0;
    signal_wake_fd.store(wake_[1]);
    struct sigaction action {};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(SIGINT, &action, &old_int_);
  }

  ~HeadlessBackend() override {
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
    signal_wake_fd.store(-1);
    close(wake_[0]);
    close(wake_[1]);
  }

  bool Headless() const override { return true; }

  void Post(std::function<void()> task) override {
    tasks_.Push(std::move(task));
    Wake();
  }

  void Run() override {
    quit_ = false;
    while (!quit_) {
      WaitForWake();
      while (!quit_) {
        // A close signal goes ahead of the tasks that wait.
        if (close_signalled != 0) {
          close_signalled = 0;
          RunGuarded(app_, [this] { app_.RequestClose(); });
          continue;
        }
        std::optional<std::function<void()>> task = tasks_.Take();
        if (!task) break;
        if (!*task) {
          quit_ = true;
        } else {
          RunGuarded(app_, *task);
        }
      }
    }
    tasks_.Drop();
  }

  Answer ShowBox(const MessageRequest& request) override { return detail::ShowHeadless(request); }

 private:
  void Wake() {
    const char byte = 't';
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
  }

  // Returns once something was written to the pipe (at once when tasks are already waiting).
  void WaitForWake() {
    if (!tasks_.Empty()) return;
    pollfd fd{wake_[0], POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    char buffer[256];
    while (read(wake_[0], buffer, sizeof buffer) > 0) {
    }
  }

  Application& app_;
  int wake_[2] = {-1, -1};
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
  TaskQueue tasks_;
  bool quit_ = false;  // main thread only
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend(Application& app) {
  return std::make_unique<HeadlessBackend>(app);
}

}  // namespace ui
