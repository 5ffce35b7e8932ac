// The application object of the server process: it chooses the back end (a Qt 6 window with a
// display, or headless), holds the application title, runs the main thread's message loop until
// a quit request, and decides whether a request to close may pass.
//
// One Application exists at a time. It is created, initialised, run and destroyed on the main
// thread; Post, PostQuit and the message boxes may be used from any thread while it exists.
// Threads that may still show boxes must have ended before it is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/settings/settings.h"

namespace ui {

// The show state a start asks for. A Linux launcher asks for the maximized start with the
// environment variable PRO_DORVA_SHOW=maximized (a desktop file: Exec=env PRO_DORVA_SHOW=maximized
// pro_dorva); every other value, and none, gives the minimized start.
enum class ShowState { kMinimized, kMaximized };
inline constexpr char kShowStateVariable[] = "PRO_DORVA_SHOW";
ShowState RequestedShowState();

class Backend;

class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application of this process, or null.
  static Application* Current();

  // Chooses the back end: headless when the settings say [server] Headless = true, when there is
  // no DISPLAY and no WAYLAND_DISPLAY, when the X display cannot be reached, or when the program
  // was built without Qt. Qt sees the program's name (argv[0]) only: the other parameters are
  // the program's own, and none of them is an option for Qt. SIGTERM and SIGINT become the
  // request to close from here on, in both back ends (with a display, the session's end).
  void Initialize(int argc, char** argv, const settings::Settings& settings);
  bool Headless() const;

  // The text of the taskbar entry and the caption of the box for an exception in the loop.
  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }

  // The condition that a request to close (the main window's close, the desktop session's
  // log-out, SIGTERM or SIGINT) must pass; none lets every request pass.
  void SetMayClose(std::function<bool()> may_close) { may_close_ = std::move(may_close); }
  // Main thread: asks the condition; true means the request passes and the loop will end.
  bool RequestClose();

  // Main thread: shows the main window as the start asks (Qt) and runs the message loop until a
  // quit request; returns the exit code 0. An exception escaping a task or an event handler is
  // shown in a box captioned with the title, and the loop goes on.
  int Run();

  // Any thread: runs `task` on the main thread's loop, after the tasks posted before it. Tasks
  // still waiting when the quit request runs are dropped.
  void Post(std::function<void()> task);
  // Any thread: the quit request. Posted before Run, it ends the loop as soon as it starts.
  void PostQuit();

  // Main thread: the box for an exception inside the loop.
  void ShowLoopException(const std::exception_ptr& error);

  Backend* backend() const { return backend_.get(); }

 private:
  std::unique_ptr<Backend> backend_;
  std::string title_;
  std::function<bool()> may_close_;
};

}  // namespace ui
