// One running copy of the application per user: a lock (flock) on a file in the user's
// runtime folder ($XDG_RUNTIME_DIR, else the temporary folder with the user id in the
// name), held for as long as the process runs. The operating system drops it when the
// process ends, however it ends.
#pragma once

#include <string>

namespace fw::app {

inline constexpr const char* kInstanceLockName = "flashwright-{A918A806-54BF-4d76-9A9B-04D337529252}.lock";

class InstanceLock {
 public:
  // The lock file of this user (a folder may be given for tests).
  explicit InstanceLock(std::string path = DefaultPath());
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Outcome { kAcquired, kHeldElsewhere, kUnavailable };
  // kUnavailable when the lock file cannot be opened (the run goes on without the check;
  // `error` tells why).
  Outcome Acquire(std::string* error = nullptr);

  static std::string DefaultPath();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace fw::app
