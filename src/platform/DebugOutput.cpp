#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Files.h"

namespace fw {

namespace {

std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;

bool TracerAttached() {
  std::string status;
  if (ReadWholeFile("/proc/self/status", kAttributeFile, &status) != S_OK) return false;
  const auto at = status.find("\nTracerPid:");
  return at != std::string::npos && std::atoi(status.c_str() + at + 11) != 0;
}

void DefaultOutput(std::string_view line) {
  static const std::string target = [] {
    const char* env = std::getenv("FLASHWRIGHT_DEBUG_OUTPUT");
    if (env != nullptr && *env != '\0') return std::string(env);
    return TracerAttached() ? std::string("stderr") : std::string();
  }();
  if (target.empty()) return;
  if (target == "stderr") {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // Any kind of file: a terminal or a FIFO with a reader may watch the lines.
  AppendToFile(target, line, /*regular_only=*/false);
}

}  // namespace

void DebuggerOutput(std::string_view line) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(line);
  } else {
    DefaultOutput(line);
  }
}

void SetDebuggerSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace fw
