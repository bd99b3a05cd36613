#pragma once
// Lock marks: clang's thread-safety analysis checks them (the thread-safety stage of
// scripts/test); under g++ they expand to nothing. Every mutex is a Mutex or SharedMutex below,
// every member it guards says so with GUARDED_BY, and the locks are taken with the scoped types,
// so that clang refuses an access without its lock.
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VT_THREAD_ANNOTATION(x)
#endif

// On a type: it is a lock (a capability) / an object that holds a lock for its lifetime.
#define CAPABILITY(name) VT_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VT_THREAD_ANNOTATION(scoped_lockable)

// On a member: read or written only with the lock held (shared for reading).
#define GUARDED_BY(lock) VT_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer member: what it points to is reached only with the lock held.
#define PT_GUARDED_BY(lock) VT_THREAD_ANNOTATION(pt_guarded_by(lock))

// On a lock member: the order in which two locks are taken when both are held.
#define ACQUIRED_BEFORE(...) VT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: its caller holds the lock / it takes the lock and keeps it / it gives the lock
// back / its caller must not hold the lock (the function takes it itself).
#define REQUIRES(...) VT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VT_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) VT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// Turns the analysis off for one function; each use says in a comment why the analysis cannot
// follow it there.
#define NO_THREAD_SAFETY_ANALYSIS VT_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vt {

// std::mutex as a capability. It stays a BasicLockable, so a library that locks its own mutex
// type (spdlog's sinks) can be given this one.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class LockGuard;
  friend class UniqueLock;
  std::mutex mutex_;
};

// std::shared_mutex as a capability: many readers or one writer.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

 private:
  friend class ReadLock;
  friend class WriteLock;
  std::shared_mutex mutex_;
};

// std::lock_guard: holds the mutex from construction to the end of the scope.
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() RELEASE() = default;

 private:
  std::lock_guard<std::mutex> lock_;
};

// std::unique_lock: a lock guard that can be given back and taken again inside its scope, and
// the lock a condition variable waits with. It may move into a view that carries the lock with
// what it guards (`LockedCoverCache`); the analysis follows a lock only in the scope that took it,
// so the view's member is a plain reference that the lock's owner hands out while it holds it.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  UniqueLock(UniqueLock&&) noexcept = default;
  UniqueLock& operator=(UniqueLock&&) = delete;
  ~UniqueLock() RELEASE() = default;

  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }

  // Only for a std::condition_variable's wait, which gives the mutex back before it returns, so
  // that the analysis still sees it held. A predicate that reads guarded members carries the mark
  // itself (`[&]() REQUIRES(mutex_) { ... }`): the wait calls it with the mutex held.
  std::unique_lock<std::mutex>& for_wait() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// std::shared_lock: reads under a SharedMutex; movable like UniqueLock (`GameReadView`).
class SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : lock_(mutex.mutex_) {}
  ReadLock(ReadLock&&) noexcept = default;
  ReadLock& operator=(ReadLock&&) = delete;
  ~ReadLock() RELEASE() = default;

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// std::unique_lock on a SharedMutex: writes; movable like ReadLock.
class SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(SharedMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  WriteLock(WriteLock&&) noexcept = default;
  WriteLock& operator=(WriteLock&&) = delete;
  ~WriteLock() RELEASE() = default;

 private:
  std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace vt
