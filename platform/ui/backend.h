// The two back ends behind Application, and the route by which boxes asked for on other threads
// reach the main thread. Internal to platform/ui. The back end is created and run on the main
// thread; Post and Quit may be called from any thread.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/thread_annotations.h"
#include "platform/ui/message_box.h"

namespace ui {

class Application;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool Headless() const = 0;
  // Any thread: queues `task` for the main thread's loop; an empty task is the quit request.
  virtual void Post(std::function<void()> task) = 0;
  // Main thread: runs the tasks in their order until the quit request comes.
  virtual void Run() = 0;
  // Main thread: shows a box and returns its answer.
  virtual Answer ShowBox(const MessageRequest& request) = 0;
  // Main thread: while held (calls nest), the tasks stay queued, also when a box's own loop
  // runs; the last release lets them run again in their order.
  virtual void HoldTasks(bool /*hold*/) {}
};

// The posted tasks of a back end, in their order; an empty task is the quit request. Push from
// any thread; Take and Drop on the main thread.
class TaskQueue {
 public:
  void Push(std::function<void()> task);
  bool Empty() const;
  // The next task, or nullopt when none waits.
  std::optional<std::function<void()>> Take();
  // What stands behind the quit request never runs, as messages behind a quit message do not.
  void Drop();

 private:
  mutable dorva::Mutex mutex_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
};

// Runs a posted task; an exception escaping it is shown in the loop's box.
void RunGuarded(Application& app, const std::function<void()>& task);

std::unique_ptr<Backend> MakeHeadlessBackend(Application& app);
// Null when the program was built without Qt. Qt sees only the program's name.
std::unique_ptr<Backend> MakeQtBackend(Application& app, const char* program_name);
// True when Qt can open a window: a Wayland display is named, or the X display named by
// DISPLAY answers.
bool DisplayAvailable();

namespace detail {

// The box without a display: its line on standard error, and the hook's answer or the default.
Answer ShowHeadless(const MessageRequest& request);
// The tests' hook, or an empty function.
MessageHook CurrentHook();
// The Qt back end takes boxes from other threads from its creation until its loop has ended;
// ending answers the boxes still waiting as if there were no display.
void BeginMainThreadBoxes();
void EndMainThreadBoxes();
// Main thread: shows the boxes other threads are waiting for.
void ServePendingBoxes();
// Records the calling thread as the main thread.
void SetMainThread();

}  // namespace detail
}  // namespace ui
