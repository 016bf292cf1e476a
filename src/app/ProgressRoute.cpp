/*
 * Keeps the calling thread's progress target, listener and dump size in thread-local slots. A
 * ProgressRoute swaps its target and listener in and restores the previous ones when it is
 * destroyed, so routes can nest. The free report functions do nothing while no target is set.
 */
#include "app/ProgressRoute.h"

namespace fw::app {

namespace {

thread_local Target* t_target = nullptr;
thread_local const ProgressListener* t_listener = nullptr;
thread_local std::uint32_t t_dump_size = 0;

}  // namespace

ProgressRoute::ProgressRoute(Target* target, const ProgressListener* listener)
    : saved_target_(t_target), saved_listener_(t_listener) {
  t_target = target;
  t_listener = listener;
}

ProgressRoute::~ProgressRoute() {
  t_target = saved_target_;
  t_listener = saved_listener_;
}

void ReportPercent(int percent) {
  if (t_target == nullptr) return;
  t_target->progress = percent;
  if (t_listener != nullptr && *t_listener) (*t_listener)(*t_target, percent);
}

void SetDumpSize(std::uint32_t size) { t_dump_size = size; }

void ReportDumpAddress(int address) {
  if (t_dump_size != 0) ReportPercent(static_cast<int>(static_cast<std::uint64_t>(address) * 100 / t_dump_size));
}

int DfuPosition(std::uint64_t done, std::uint64_t total) {
  if (total == 0 && done == 0) total = 1;
  // With done 50 and total 40, the total becomes 51 and the position is 50*90/51+10 = 98, so a
  // report never passes 100.
  if (total < done) total = done + 1;
  return static_cast<int>(done * 90 / total + 10);
}

void ReportDfu(const char*, std::uint64_t done, std::uint64_t total) { ReportPercent(DfuPosition(done, total)); }

}  // namespace fw::app
