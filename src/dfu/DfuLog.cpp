#include "dfu/DfuLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Paths.h"

namespace fw::dfu {

namespace {
constexpr const char* kDebugMarker = "zrnx_dfu_dbg";
}

DfuLog::DfuLog(DFU_LOG_SINK sink)
    : sink_(sink), with_function_(FileExists(JoinPath(ProgramFolder(), kDebugMarker))) {}

void DfuLog::Line(int line, const char* function, const char* format, ...) {
  if (sink_ == nullptr) return;
  char prefix[96];
  if (with_function_) {
    std::snprintf(prefix, sizeof prefix, "[%.60s:%05d] ", function, line);
  } else {
    std::snprintf(prefix, sizeof prefix, "[%05d] ", line);
  }
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text = prefix;
  if (n > 0) {
    std::vector<char> body(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(body.data(), body.size(), format, args);
    text.append(body.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  sink_(text.c_str());
}

}  // namespace fw::dfu
