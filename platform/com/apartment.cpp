// Apartment threads: the queue, the cross-thread call with its error information, and the life
// of one activation's thread.
#include "platform/com/apartment.h"

#include <utility>

#include "platform/com/errorinfo.h"

namespace com {
namespace {

// The apartment whose loop runs on this thread (thread identifiers are reused after a thread
// ends, so they cannot tell an apartment's thread from a later one).
thread_local const Apartment* current_apartment = nullptr;

}  // namespace

bool Apartment::Post(std::function<void()> task, std::function<void()> if_dropped) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    queue_.push_back(Message{std::move(task), std::move(if_dropped), false});
  }
  changed_.notify_all();
  return true;
}

void Apartment::PostQuit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    queue_.push_back(Message{nullptr, nullptr, true});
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
  // the thread signals it before the caller wakes.
  struct CallState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    HRESULT result = E_UNEXPECTED;
    ComPtr<IErrorInfo> error;
  };
  auto state = std::make_shared<CallState>();
  auto finish = [state](HRESULT result, ComPtr<IErrorInfo> error) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->result = result;
      state->error = std::move(error);
      state->done = true;
    }
    state->changed.notify_all();
  };
  auto run = [&call, finish] {
    HRESULT result;
    try {
      result = call();
    } catch (...) {
      result = E_UNEXPECTED;
    }
    ComPtr<IErrorInfo> error;
    GetErrorInfo(0, error.Put());
    finish(result, std::move(error));
  };
  auto dropped = [finish] { finish(RPC_E_DISCONNECTED, nullptr); };
  if (!Post(run, dropped)) {
    SetErrorInfo(0, nullptr);
    return RPC_E_DISCONNECTED;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->changed.wait(lock, [&] { return state->done; });
  SetErrorInfo(0, state->error.Get());
  return state->result;
}

bool Apartment::IsCurrentThread() const { return current_apartment == this; }

std::thread::id Apartment::ThreadId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_id_;
}

bool Apartment::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

void Apartment::WaitFinished() const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return finished_; });
}

void Apartment::SetThread(std::thread::id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_id_ = id;
}

Apartment::Message Apartment::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !queue_.empty(); });
  Message message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

void Apartment::Close() {
  std::deque<Message> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    left.swap(queue_);
  }
  for (Message& message : left) {
    if (message.if_dropped) message.if_dropped();
  }
}

void Apartment::MarkFinished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool TApartmentThread::HandOver::Signalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

void TApartmentThread::HandOver::Wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  signalled_changed_.wait(lock, [this] { return signalled_; });
}

HRESULT TApartmentThread::HandOver::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

ComPtr<IUnknown> TApartmentThread::HandOver::TakeStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(stream_);
}

void TApartmentThread::HandOver::Signal(HRESULT result, ComPtr<IUnknown> stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (signalled_) return;
    result_ = result;
    stream_ = std::move(stream);
    signalled_ = true;
  }
  signalled_changed_.notify_all();
}

std::shared_ptr<TApartmentThread::HandOver> TApartmentThread::Start(
    Creator create, Marshaller marshal, std::function<void()> on_signal) {
  auto hand_over = std::make_shared<HandOver>();
  hand_over->apartment_ = std::make_shared<Apartment>();
  std::thread thread(
      [hand_over, create = std::move(create), marshal = std::move(marshal),
       on_signal = std::move(on_signal)] { Execute(hand_over, create, marshal, on_signal); });
  thread.detach();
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
