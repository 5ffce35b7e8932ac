/*
 * Connects the one Application of the process to a backend that runs its event loop. Initialize
 * chooses a Qt or a headless backend, and Run, Post and PostQuit hand their work to it, so they
 * throw if called earlier. TaskQueue holds tasks under a mutex, and RunGuarded turns an exception
 * from a task into a message box.
 */
#include "platform/ui/application.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/com/exception.h"
#include "platform/ui/backend.h"

namespace ui {
namespace {

std::atomic<Application*> current_application{nullptr};

constexpr char kSettingsSection[] = "server";
constexpr char kHeadlessKey[] = "Headless";
constexpr char kMaximizedValue[] = "maximized";
constexpr char kUnknownExceptionText[] = "Unknown exception.";

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

std::string LoopExceptionText(const std::exception_ptr& error) {
  try {
    // Rethrowing gives access to the type held in the pointer; the handlers are tried from top to
    // bottom.
    std::rethrow_exception(error);
  } catch (const com::Exception& e) {
    return com::WithFullStop(e.Message());
  } catch (const std::exception& e) {
    return com::WithFullStop(e.what());
  } catch (...) {
    return kUnknownExceptionText;
  }
}

}  // namespace

void TaskQueue::Push(std::function<void()> task) {
  dorva::MutexLock lock(mutex_);
  tasks_.push_back(std::move(task));
}

bool TaskQueue::Empty() const {
  dorva::MutexLock lock(mutex_);
  return tasks_.empty();
}

// The emptiness test and the removal share one lock, so no other thread can take the task in
// between. The caller runs it after the lock is released.
std::optional<std::function<void()>> TaskQueue::Take() {
  dorva::MutexLock lock(mutex_);
  if (tasks_.empty()) return std::nullopt;
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void TaskQueue::Drop() {
  // Locals die in reverse order, so the lock is released first; a destructor of something a task
  // captured may then use this queue without deadlock.
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  dorva::MutexLock lock(mutex_);
  dropped.swap(tasks_);
}

void RunGuarded(Application& app, const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    app.ShowLoopException(std::current_exception());
  }
}

ShowState RequestedShowState() {
  const char* value = std::getenv(kShowStateVariable);
  // The match is exact and case-sensitive; an unset variable or any other text means minimized.
  return value != nullptr && std::string_view(value) == kMaximizedValue ? ShowState::kMaximized
                                                                        : ShowState::kMinimized;
}

Application::Application() {
  Application* expected = nullptr;
  // A second instance throws here, before it touches the main thread setting. Its destructor does
  // not run, so the first stays registered.
  if (!current_application.compare_exchange_strong(expected, this)) {
    throw std::logic_error("only one Application may exist at a time");
  }
  detail::SetMainThread();
}

Application::~Application() {
  // The backend goes first, while Current still returns this object.
  backend_.reset();
  current_application.store(nullptr);
}

Application* Application::Current() { return current_application.load(); }

void Application::Initialize(int argc, char** argv, const settings::Settings& settings) {
  const bool asked_headless = settings.GetBool(kSettingsSection, kHeadlessKey, false);
  const bool has_display = Named("DISPLAY") || Named("WAYLAND_DISPLAY");
  if (!asked_headless && has_display && DisplayAvailable()) {
    backend_ = MakeQtBackend(*this, argc > 0 ? argv[0] : nullptr);
  }
  // Also covers a Qt factory that returned null.
  if (!backend_) backend_ = MakeHeadlessBackend(*this);
}

bool Application::Headless() const { return !backend_ || backend_->Headless(); }

bool Application::RequestClose() {
  // Without a may_close_ callback, closing is allowed.
  const bool may_close = !may_close_ || may_close_();
  if (may_close) PostQuit();
  return may_close;
}

int Application::Run() {
  if (!backend_) throw std::logic_error("Application::Run before Initialize");
  backend_->Run();
  return 0;
}

void Application::Post(std::function<void()> task) {
  if (!backend_) throw std::logic_error("Application::Post before Initialize");
  backend_->Post(std::move(task));
}

void Application::PostQuit() {
  if (!backend_) throw std::logic_error("Application::PostQuit before Initialize");
  // An empty task stands for the request to quit and takes the same path as ordinary ones.
  backend_->Post(nullptr);
}

void Application::ShowLoopException(const std::exception_ptr& error) {
  ShowMessage(LoopExceptionText(error), title_, Buttons::kOk, Icon::kStop, Answer::kOk);
}

}  // namespace ui
