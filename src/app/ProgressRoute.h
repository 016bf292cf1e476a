// Progress of an operation. The camera library and the DFU channel report through plain
// callbacks on the thread that runs the operation; each report goes to the target that
// thread works on (set by a ProgressRoute) and to its listener. Cameras worked at once
// each have their own thread, so their reports never mix.
#pragma once

#include <cstdint>
#include <functional>

#include "app/Target.h"

namespace fw::app {

using ProgressListener = std::function<void(Target&, int)>;

// Routes the calling thread's reports to `target` for the life of the object.
class ProgressRoute {
 public:
  ProgressRoute(Target* target, const ProgressListener* listener);
  ~ProgressRoute();
  ProgressRoute(const ProgressRoute&) = delete;
  ProgressRoute& operator=(const ProgressRoute&) = delete;

 private:
  Target* saved_target_;
  const ProgressListener* saved_listener_;
};

// A percent (the download's ProgressCallback).
void ReportPercent(int percent);
// The address of the block a dump is about to read, out of `size` bytes (SetDumpSize).
void SetDumpSize(std::uint32_t size);
void ReportDumpAddress(int address);
// The DFU channel's progress: position = done * 90 / total + 10 (a total below done is
// taken as done + 1, both 0 as 1).
void ReportDfu(const char* phase, std::uint64_t done, std::uint64_t total);
int DfuPosition(std::uint64_t done, std::uint64_t total);

}  // namespace fw::app
