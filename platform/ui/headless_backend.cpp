// The back end without a display: no window; the loop waits on a pipe that posted tasks write to
// and on the pipe of the close signals (SIGTERM, SIGINT).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/ui/application.h"
#include "platform/ui/backend.h"
#include "platform/ui/close_signals.h"

namespace ui {
namespace {

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Application& app) : app_(app) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot create the loop's pipe");
    }
  }

  ~HeadlessBackend() override {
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
        if (signals_.Take()) {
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

  // Returns once something was written to either pipe (at once when tasks are already waiting).
  void WaitForWake() {
    if (!tasks_.Empty()) return;
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {signals_.WaitDescriptor(), POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    char buffer[256];
    while (read(wake_[0], buffer, sizeof buffer) > 0) {
    }
  }

  Application& app_;
  int wake_[2] = {-1, -1};
  CloseSignals signals_;
  TaskQueue tasks_;
  bool quit_ = false;  // main thread only
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend(Application& app) {
  return std::make_unique<HeadlessBackend>(app);
}

}  // namespace ui
