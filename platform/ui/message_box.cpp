#include "platform/ui/message_box.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/thread_annotations.h"
#include "platform/ui/application.h"
#include "platform/ui/backend.h"

namespace ui {
namespace {

// The thread that started the program runs the static initialisers; an Application records its
// own thread when it is created.
std::atomic<std::thread::id> main_thread_id{std::this_thread::get_id()};

std::mutex hook_mutex;
MessageHook hook;

struct PendingBox {
  MessageRequest request;
  std::promise<Answer> answer;
};

// Boxes that other threads wait on, the flag that wakes WaitServingMessages, and whether the
// main thread takes boxes at all.
struct Mailbox {
  dorva::Mutex mutex;
  std::condition_variable changed;
  std::deque<PendingBox*> boxes GUARDED_BY(mutex);
  bool accepting GUARDED_BY(mutex) = false;
  bool woken GUARDED_BY(mutex) = false;
};
Mailbox mailbox;

std::mutex stderr_mutex;

// Hands the box to the main thread and waits for its answer; nullopt when the main thread no
// longer takes boxes.
std::optional<Answer> AskMainThread(const MessageRequest& request) {
  PendingBox pending{request, {}};
  std::future<Answer> answer = pending.answer.get_future();
  {
    dorva::MutexLock lock(mailbox.mutex);
    if (!mailbox.accepting) return std::nullopt;
    mailbox.boxes.push_back(&pending);
  }
  mailbox.changed.notify_all();
  if (Application* app = Application::Current()) app->Post(&detail::ServePendingBoxes);
  return answer.get();
}

PendingBox* NextPendingBox() {
  dorva::MutexLock lock(mailbox.mutex);
  if (mailbox.boxes.empty()) return nullptr;
  PendingBox* next = mailbox.boxes.front();
  mailbox.boxes.pop_front();
  return next;
}

}  // namespace

Answer ShowMessage(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                   Answer default_answer) {
  MessageRequest request{text, caption, buttons, icon,
                         buttons == Buttons::kOk ? Answer::kOk : default_answer};
  Application* app = Application::Current();
  if (app != nullptr && !app->Headless()) {
    if (IsMainThread()) return app->backend()->ShowBox(request);
    if (std::optional<Answer> answer = AskMainThread(request)) return *answer;
  }
  return detail::ShowHeadless(request);
}

std::string HeadlessLine(const MessageRequest& request) {
  std::string line = request.caption + ":";
  size_t start = 0;
  while (start <= request.text.size()) {
    size_t end = request.text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = request.text.size();
    if (end > start) line += " " + request.text.substr(start, end - start);
    start = end + 1;
  }
  return line;
}

void WaitServingMessages(const std::function<bool()>& done) {
  // The main thread blocks here as on a semaphore: a box it shows meanwhile runs none of the
  // loop's queued tasks (another activation among them), so those wait for the end of this one.
  struct HeldTasks {
    Backend* backend;
    explicit HeldTasks(Backend* b) : backend(b) {
      if (backend) backend->HoldTasks(true);
    }
    ~HeldTasks() {
      if (backend) backend->HoldTasks(false);
    }
  } held(Application::Current() ? Application::Current()->backend() : nullptr);
  while (!done()) {
    {
      dorva::MutexLock lock(mailbox.mutex);
      while (!mailbox.woken && mailbox.boxes.empty()) lock.Wait(mailbox.changed);
      mailbox.woken = false;
    }
    detail::ServePendingBoxes();
  }
}

void WakeMainThread() {
  {
    dorva::MutexLock lock(mailbox.mutex);
    mailbox.woken = true;
  }
  mailbox.changed.notify_all();
}

bool IsMainThread() { return std::this_thread::get_id() == main_thread_id.load(); }

void SetMessageHookForTesting(MessageHook new_hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  hook = std::move(new_hook);
}

namespace detail {

MessageHook CurrentHook() {
  std::lock_guard<std::mutex> lock(hook_mutex);
  return hook;
}

Answer ShowHeadless(const MessageRequest& request) {
  const std::string line = HeadlessLine(request) + "\n";
  {
    std::lock_guard<std::mutex> lock(stderr_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  MessageHook current = CurrentHook();
  return current ? current(request) : request.default_answer;
}

void BeginMainThreadBoxes() {
  dorva::MutexLock lock(mailbox.mutex);
  mailbox.accepting = true;
}

void EndMainThreadBoxes() {
  std::deque<PendingBox*> left;
  {
    dorva::MutexLock lock(mailbox.mutex);
    mailbox.accepting = false;
    left.swap(mailbox.boxes);
  }
  for (PendingBox* box : left) box->answer.set_value(ShowHeadless(box->request));
}

void ServePendingBoxes() {
  Application* app = Application::Current();
  while (PendingBox* box = NextPendingBox()) {
    // The asking thread must never wait for ever: a box that fails hands it the failure.
    try {
      box->answer.set_value(app != nullptr ? app->backend()->ShowBox(box->request)
                                           : ShowHeadless(box->request));
    } catch (...) {
      box->answer.set_exception(std::current_exception());
    }
  }
}

void SetMainThread() { main_thread_id.store(std::this_thread::get_id()); }

}  // namespace detail
}  // namespace ui
