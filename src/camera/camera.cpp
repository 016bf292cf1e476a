#include "camera/camera.h"

#include <atomic>

namespace fw {

namespace {

std::atomic<LogCallback> g_log_callback{nullptr};
std::atomic<std::uint32_t> g_log_level{12};
// Until the application sets a level, the trace log keeps the one of setting.ini.
std::atomic<bool> g_log_level_set{false};

}  // namespace

void camera::SetLogCallback(LogCallback callback) {
  g_log_callback.store(callback);
  CDebugMessage::GetInstance()->SetCallback(callback);
}

void camera::SetLogLevel(std::uint32_t mask) {
  g_log_level.store(mask);
  g_log_level_set.store(true);
  CDebugMessage::GetInstance()->SetLogLevel(mask);
}

LogCallback camera::RememberedLogCallback() { return g_log_callback.load(); }

std::uint32_t camera::RememberedLogLevel() { return g_log_level.load(); }

void camera::ReapplyLogSettings() {
  CDebugMessage* log = CDebugMessage::GetInstance();
  if (LogCallback callback = g_log_callback.load()) log->SetCallback(callback);
  if (g_log_level_set.load()) log->SetLogLevel(g_log_level.load());
}

}  // namespace fw
