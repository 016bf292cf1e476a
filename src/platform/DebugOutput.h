// The debugger output channel of the trace log. On Windows such lines go to an attached
// debugger and vanish otherwise; here they go:
//   - to the place named by FLASHWRIGHT_DEBUG_OUTPUT when it is set: "stderr", or a file
//     path that each line is appended to;
//   - else to stderr while a debugger (a tracer, /proc/self/status TracerPid) is
//     attached, checked once per process;
//   - else nowhere.
// Tests install a sink of their own.
#pragma once

#include <functional>
#include <string_view>

namespace fw {

void DebuggerOutput(std::string_view line);

// Replaces the destination for this process (nullptr restores the rule above).
void SetDebuggerSink(std::function<void(std::string_view)> sink);

}  // namespace fw
