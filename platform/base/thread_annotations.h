// Clang's thread-safety annotations, and a mutex that carries them. A member marked
// GUARDED_BY(mutex_) may be read or written only while mutex_ is held; a function marked
// REQUIRES(mutex_) is called with it held; ACQUIRE and RELEASE mark what takes and gives back a
// lock. Clang checks them at compile time with -Wthread-safety; other compilers see nothing.
//
// std::mutex carries no annotations in libstdc++, so the annotated state is guarded by Mutex
// and locked through MutexLock. A Mutex is used from any thread, like the std::mutex it wraps;
// a MutexLock belongs to the thread that made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define DORVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DORVA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DORVA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DORVA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DORVA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DORVA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) DORVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DORVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DORVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) DORVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) DORVA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DORVA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace dorva {

// A std::mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction (or to Unlock), and waits on condition
// variables with it. A wait gives the mutex up while it sleeps and holds it again when it
// returns, so the state guarded by the mutex is read around the wait, never inside a predicate
// the analysis cannot see: `while (!ready_) lock.Wait(changed_);`.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the mutex back before the end of the scope.
  void Unlock() RELEASE() { lock_.unlock(); }

  void Wait(std::condition_variable& changed) { changed.wait(lock_); }
  // False when `deadline` passed first.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& changed,
                 const std::chrono::time_point<Clock, Duration>& deadline) {
    return changed.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace dorva
