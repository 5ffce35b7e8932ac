// Apartments: one thread per object with a message queue of tasks. An object is created on its
// apartment thread, called only there (one call at a time, in the order the calls were posted)
// and destroyed there.
//
// TApartmentThread starts such a thread for one activation: the thread creates the object,
// prepares the interface for the requesting thread (the "stream", usually a cross-apartment
// proxy), releases the hand-over semaphore in every case, and then runs the loop until only its
// own reference to the object is left after a dispatched message, or until a quit message. It
// then releases its reference (destroying the object when that was the last one) and ends.
//
// The hand-over state and the apartment's queue are shared (std::shared_ptr) between the thread
// and everyone who holds them, so the requester may read the creation result after the thread
// has ended, and a proxy may post to an apartment whose loop is over (the post is refused).
// Every member of Apartment and HandOver may be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "platform/base/thread_annotations.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace com {

// The message queue of one apartment thread.
class Apartment {
 public:
  Apartment() = default;
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  // Queues `task` for the apartment thread. When the loop ends before the task's turn comes,
  // `if_dropped` runs instead, on the apartment thread. Returns false, running neither, once
  // the loop has ended; the thread no longer touches its object then, so the caller may do the
  // work itself.
  bool Post(std::function<void()> task, std::function<void()> if_dropped = nullptr);
  // The quit message: the loop ends when it reaches it; tasks queued after it are dropped.
  void PostQuit();

  // Runs `call` on the apartment thread and waits for it. The call's result comes back, and the
  // apartment thread's error information after the call is moved to the calling thread's slot
  // (cleared there when the call left none). On the apartment thread itself the call runs
  // directly. RPC_E_DISCONNECTED, with no error information, when the loop ended before the call
  // could run. An exception that leaves `call` is E_UNEXPECTED.
  HRESULT Call(const std::function<HRESULT()>& call);

  // True on the apartment's own thread.
  bool IsCurrentThread() const;
  std::thread::id ThreadId() const;

  // True once the loop has ended and the thread has released its reference to the object.
  bool Finished() const;
  void WaitFinished() const;

 private:
  friend class TApartmentThread;

  struct Message {
    std::function<void()> run;
    std::function<void()> if_dropped;
    bool quit = false;
  };

  // Called only on the apartment thread; Take, Close and MarkFinished check it.
  void SetThread(std::thread::id id);
  // Blocks until a message is queued and takes it.
  Message Take();
  // Refuses further posts and runs the drop handlers of what is still queued.
  void Close();
  void MarkFinished();

  mutable dorva::Mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Message> queue_ GUARDED_BY(mutex_);
  // The length of queue_, readable without the mutex (written under it).
  std::atomic<std::size_t> queued_{0};
  std::thread::id thread_id_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;  // the loop has ended, posts are refused
  bool finished_ GUARDED_BY(mutex_) = false;
};

class TApartmentThread {
 public:
  // On the new thread: creates the object; *object receives the thread's own reference.
  using Creator = std::function<HRESULT(IUnknown** object)>;
  // On the new thread, after a successful creation: the interface for the requesting thread,
  // holding references of its own. Its failure is the creation result.
  using Marshaller = std::function<HRESULT(const std::shared_ptr<Apartment>& apartment,
                                           IUnknown* object, IUnknown** stream)>;

  // What the thread hands to the requester: the semaphore (count 0, maximum 1), the creation
  // result and the stream.
  class HandOver {
   public:
    bool Signalled() const;
    void Wait() const;
    // Valid once signalled: S_OK, or the failure of the creation or of the marshalling.
    HRESULT Result() const;
    // Valid once signalled with S_OK: takes the stream out (once; null afterwards).
    ComPtr<IUnknown> TakeStream();
    const std::shared_ptr<Apartment>& apartment() const { return apartment_; }

   private:
    friend class TApartmentThread;
    void Signal(HRESULT result, ComPtr<IUnknown> stream);

    mutable dorva::Mutex mutex_;
    mutable std::condition_variable signalled_changed_;
    bool signalled_ GUARDED_BY(mutex_) = false;
    HRESULT result_ GUARDED_BY(mutex_) = E_UNEXPECTED;
    ComPtr<IUnknown> stream_ GUARDED_BY(mutex_);
    std::shared_ptr<Apartment> apartment_;
  };

  // Starts the thread; it runs on its own and frees itself when it ends. `on_signal`, if given,
  // runs on the thread right after the semaphore is released (a waiter that does not block on
  // the semaphore itself, such as the main thread serving message boxes, is woken by it).
  // `stack_bytes` is the size of the thread's stack (0: the system's default), for objects whose
  // calls need more than that. Throws std::system_error when no thread can be started.
  static std::shared_ptr<HandOver> Start(Creator create, Marshaller marshal,
                                         std::function<void()> on_signal = nullptr,
                                         std::size_t stack_bytes = 0);

 private:
  static void Execute(const std::shared_ptr<HandOver>& hand_over, const Creator& create,
                      const Marshaller& marshal, const std::function<void()>& on_signal);
  static void RunLoop(Apartment& apartment, IUnknown* own);
};

}  // namespace com
