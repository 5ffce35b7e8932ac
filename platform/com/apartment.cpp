// Apartment threads: the queue, the cross-thread call with its error information, and the life
// of one activation's thread.
#include "platform/com/apartment.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/base/check.h"
#include "platform/com/errorinfo.h"

namespace com {
namespace {

// The apartment whose loop runs on this thread (thread identifiers are reused after a thread
// ends, so they cannot tell an apartment's thread from a later one).
thread_local const Apartment* current_apartment = nullptr;

// How long a caller watches for a cross-apartment call to end before it sleeps on it.
constexpr std::chrono::microseconds kCallSpin{50};
// How long an apartment thread watches its queue after a message before it sleeps.
constexpr std::chrono::microseconds kIdleSpin{100};

// Runs `body` on a new detached thread with a stack of `stack_bytes` (0: the default); a thread
// that cannot be started throws std::system_error, as std::thread does.
void StartDetached(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = stack_bytes > 0 ? pthread_attr_setstacksize(&attr, stack_bytes) : 0;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
          (*run)();
          return nullptr;
        },
        owned.get());
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a thread");
  owned.release();  // the thread owns it now
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool Apartment::Post(std::function<void()> task, std::function<void()> if_dropped) {
  {
    dorva::MutexLock lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Message{std::move(task), std::move(if_dropped), false});
    queued_.store(queue_.size(), std::memory_order_release);
  }
  changed_.notify_all();
  return true;
}

void Apartment::PostQuit() {
  {
    dorva::MutexLock lock(mutex_);
    if (closed_) return;
    queue_.push_back(Message{nullptr, nullptr, true});
    queued_.store(queue_.size(), std::memory_order_release);
  }
  changed_.notify_all();
}

HRESULT Apartment::Call(const std::function<HRESULT()>& call) {
  if (IsCurrentThread()) {
    try {
      return call();
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  // The caller waits until `done`, so the task may refer to `call`; the state is shared because
  // the thread signals it before the caller wakes. It is the task's only capture, so posting
  // the call allocates nothing beyond the state itself.
  struct CallState {
    const std::function<HRESULT()>* call = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> done{false};
    HRESULT result = E_UNEXPECTED;
    ComPtr<IErrorInfo> error;

    void Finish(HRESULT r, ComPtr<IErrorInfo> e) {
      result = r;
      error = std::move(e);
      {
        std::lock_guard<std::mutex> lock(mutex);
        done.store(true, std::memory_order_release);
      }
      changed.notify_one();
    }
  };
  auto state = std::make_shared<CallState>();
  state->call = &call;
  auto run = [state] {
    HRESULT result;
    try {
      result = (*state->call)();
    } catch (...) {
      result = E_UNEXPECTED;
    }
    ComPtr<IErrorInfo> error;
    GetErrorInfo(0, error.Put());
    state->Finish(result, std::move(error));
  };
  auto dropped = [state] { state->Finish(RPC_E_DISCONNECTED, nullptr); };
  if (!Post(std::move(run), std::move(dropped))) {
    SetErrorInfo(0, nullptr);
    return RPC_E_DISCONNECTED;
  }
  // A short call is usually back before this thread could be put to sleep and woken again:
  // watch for it a little while, then block.
  const auto spin_until = std::chrono::steady_clock::now() + kCallSpin;
  while (!state->done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= spin_until) {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->changed.wait(lock, [&] { return state->done.load(std::memory_order_relaxed); });
      break;
    }
    CpuRelax();
  }
  SetErrorInfo(0, state->error.Get());
  return state->result;
}

bool Apartment::IsCurrentThread() const { return current_apartment == this; }

std::thread::id Apartment::ThreadId() const {
  dorva::MutexLock lock(mutex_);
  return thread_id_;
}

bool Apartment::Finished() const {
  dorva::MutexLock lock(mutex_);
  return finished_;
}

void Apartment::WaitFinished() const {
  dorva::MutexLock lock(mutex_);
  while (!finished_) lock.Wait(changed_);
}

void Apartment::SetThread(std::thread::id id) {
  dorva::MutexLock lock(mutex_);
  thread_id_ = id;
}

Apartment::Message Apartment::Take() {
  // Calls of one client come close behind each other: watch the queue a little while before
  // sleeping, so the next one usually finds the thread awake.
  DORVA_ASSERT(IsCurrentThread());
  const auto spin_until = std::chrono::steady_clock::now() + kIdleSpin;
  while (queued_.load(std::memory_order_acquire) == 0 &&
         std::chrono::steady_clock::now() < spin_until) {
    CpuRelax();
  }
  dorva::MutexLock lock(mutex_);
  while (queue_.empty()) lock.Wait(changed_);
  Message message = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_release);
  return message;
}

void Apartment::Close() {
  DORVA_ASSERT(IsCurrentThread());
  std::deque<Message> left;
  {
    dorva::MutexLock lock(mutex_);
    closed_ = true;
    left.swap(queue_);
    queued_.store(0, std::memory_order_release);
  }
  for (Message& message : left) {
    if (message.if_dropped) message.if_dropped();
  }
}

void Apartment::MarkFinished() {
  {
    dorva::MutexLock lock(mutex_);
    DORVA_ASSERT(thread_id_ == std::this_thread::get_id());
    finished_ = true;
  }
  changed_.notify_all();
}

bool TApartmentThread::HandOver::Signalled() const {
  dorva::MutexLock lock(mutex_);
  return signalled_;
}

void TApartmentThread::HandOver::Wait() const {
  dorva::MutexLock lock(mutex_);
  while (!signalled_) lock.Wait(signalled_changed_);
}

HRESULT TApartmentThread::HandOver::Result() const {
  dorva::MutexLock lock(mutex_);
  return result_;
}

ComPtr<IUnknown> TApartmentThread::HandOver::TakeStream() {
  dorva::MutexLock lock(mutex_);
  return std::move(stream_);
}

void TApartmentThread::HandOver::Signal(HRESULT result, ComPtr<IUnknown> stream) {
  {
    dorva::MutexLock lock(mutex_);
    if (signalled_) return;
    result_ = result;
    stream_ = std::move(stream);
    signalled_ = true;
  }
  signalled_changed_.notify_all();
}

std::shared_ptr<TApartmentThread::HandOver> TApartmentThread::Start(Creator create,
                                                                    Marshaller marshal,
                                                                    std::function<void()> on_signal,
                                                                    std::size_t stack_bytes) {
  auto hand_over = std::make_shared<HandOver>();
  hand_over->apartment_ = std::make_shared<Apartment>();
  StartDetached(stack_bytes, [hand_over, create = std::move(create), marshal = std::move(marshal),
                              on_signal = std::move(on_signal)] {
    Execute(hand_over, create, marshal, on_signal);
  });
  return hand_over;
}

void TApartmentThread::Execute(const std::shared_ptr<HandOver>& hand_over, const Creator& create,
                               const Marshaller& marshal, const std::function<void()>& on_signal) {
  Apartment& apartment = *hand_over->apartment_;
  apartment.SetThread(std::this_thread::get_id());
  current_apartment = &apartment;
  ComPtr<IUnknown> own;
  HRESULT result = E_UNEXPECTED;
  ComPtr<IUnknown> stream;
  try {
    result = create(own.Put());
    if (result == S_OK && !own) result = E_UNEXPECTED;
    if (result == S_OK) result = marshal(hand_over->apartment_, own.Get(), stream.Put());
  } catch (...) {
    result = E_UNEXPECTED;
  }
  if (result != S_OK) {
    // Nothing goes to the requester: the stream's references and the object go now, on the
    // object's own thread.
    stream.Reset();
    own.Reset();
  }
  hand_over->Signal(result, std::move(stream));
  if (on_signal) {
    // The wake-up is only a nudge: the requester has its result already, and a waiter that
    // serves messages checks the semaphore again on its own. A failure of it must neither keep
    // the object's loop from serving the client that now holds the stream, nor leave this
    // detached thread, which would end the whole process.
    try {
      on_signal();
    } catch (...) {
    }
  }
  if (result == S_OK) RunLoop(apartment, own.Get());
  apartment.Close();
  own.Reset();
  current_apartment = nullptr;
  apartment.MarkFinished();
}

void TApartmentThread::RunLoop(Apartment& apartment, IUnknown* own) {
  for (;;) {
    Apartment::Message message = apartment.Take();
    if (message.quit) return;
    try {
      if (message.run) message.run();
    } catch (...) {
      // An exception on the thread ends it like a quit, without a report.
      return;
    }
    // Only the thread's own reference left: every client has let go.
    own->AddRef();
    if (own->Release() == 1) return;
  }
}

}  // namespace com
