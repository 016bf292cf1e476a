#include "platform/Backend.h"

#include <mutex>

namespace fw {

namespace {
std::mutex g_mutex;
PlatformBackend g_backend;
}  // namespace

PlatformBackend ActiveBackend() {
  std::lock_guard lock(g_mutex);
  return g_backend;
}

void SetActiveBackend(const PlatformBackend& backend) {
  std::lock_guard lock(g_mutex);
  g_backend = backend;
}

}  // namespace fw
