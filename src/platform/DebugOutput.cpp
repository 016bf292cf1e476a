#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace fw {

namespace {

std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;

bool TracerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  }
  return false;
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
  if (std::FILE* file = std::fopen(target.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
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
