/*
 * Holds a per-user flock on a file. The descriptor stays open while the object lives, and closing
 * it in the destructor releases the lock.
 */
#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ErrorText.h"
#include "platform/Paths.h"

namespace fw::app {

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return JoinPath(runtime, kInstanceLockName);
  // A shared temporary folder: a name of this user's own, never following a link.
  return JoinPath(TempFolder(), std::to_string(getuid()) + "-" + kInstanceLockName);
}

InstanceLock::Outcome InstanceLock::Acquire(std::string* error) {
  // A descriptor from an earlier call is reused, so Acquire may be retried. O_NOFOLLOW refuses a
  // link at the path, and O_CLOEXEC keeps child processes from inheriting the descriptor.
  if (fd_ < 0) fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    if (error != nullptr) *error = "cannot open " + path_ + ": " + ErrnoText(errno);
    return Outcome::kUnavailable;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return Outcome::kAcquired;
  // EWOULDBLOCK from a non-blocking flock means another process holds the lock; any other error
  // makes the lock unavailable.
  if (errno == EWOULDBLOCK) return Outcome::kHeldElsewhere;
  if (error != nullptr) *error = "cannot lock " + path_ + ": " + ErrnoText(errno);
  return Outcome::kUnavailable;
}

}  // namespace fw::app
