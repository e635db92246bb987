// Lock rules the compiler checks. With clang and -Wthread-safety, data marked GUARDED_BY(m) can
// only be touched where m is provably held, and a function marked REQUIRES(m) only be called
// there; other compilers see the plain code. The check runs in every clang build of src/ and in
// the test `thread_safety`.
#pragma once
#include <mutex>

namespace quorvane {

#if defined(__clang__)
#define QV_THREAD_ATTR(x) __attribute__((x))
#else
#define QV_THREAD_ATTR(x)
#endif

#define CAPABILITY(x) QV_THREAD_ATTR(capability(x))
#define SCOPED_CAPABILITY QV_THREAD_ATTR(scoped_lockable)
// Before a declaration it covers every name the declaration introduces.
#define GUARDED_BY(x) QV_THREAD_ATTR(guarded_by(x))
#define REQUIRES(...) QV_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QV_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QV_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QV_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QV_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QV_THREAD_ATTR(assert_capability(x))

// std::mutex as the analysis knows it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope (std::lock_guard, which the analysis cannot see into).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// A thread as a capability: data GUARDED_BY(role) is used only by code marked REQUIRES(role),
// which the thread's entry points reach after claim(). Nothing happens at run time.
class CAPABILITY("role") ThreadRole {
 public:
  // The caller runs on this thread.
  void claim() const ASSERT_CAPABILITY(this) {}
};

}  // namespace quorvane
