// The DFU channel's log: every line goes to the caller's sink as "[NNNNN] message\r\n"
// with the source line, or "[function:NNNNN] message\r\n" when the debug marker file
// zrnx_dfu_dbg exists in the program folder (looked at when the log is made).
#pragma once

#include <string>

#include "flashwright/dfu.h"

namespace fw::dfu {

class DfuLog {
 public:
  explicit DfuLog(DFU_LOG_SINK sink = nullptr);
  void SetSink(DFU_LOG_SINK sink) { sink_ = sink; }
  DFU_LOG_SINK Sink() const { return sink_; }
  void Line(int line, const char* function, const char* format, ...) __attribute__((format(printf, 4, 5)));

 private:
  DFU_LOG_SINK sink_;
  bool with_function_;
};

}  // namespace fw::dfu

#define DFU_LOG(log, ...) (log).Line(__LINE__, __func__, __VA_ARGS__)
