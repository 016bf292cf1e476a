/*
 * Wraps a loaded simulated bench and the views built on it, and hands them out together as one
 * platform backend. Each view is built from *bench_, which must be set before them. Load clears
 * the output first, so a failed load leaves it null.
 */
#include "platform/sim/SimBackend.h"

#include <utility>

namespace fw {

SimBackend::SimBackend(std::unique_ptr<sim::Bench> bench)
    : bench_(std::move(bench)), inputs_(*bench_), tree_(*bench_), hubs_(*bench_), events_(*bench_), frames_(*bench_) {}

SimBackend::~SimBackend() = default;

PlatformBackend SimBackend::Platform() {
  PlatformBackend platform;
  platform.inputs = &inputs_;
  platform.tree = &tree_;
  platform.hubs = &hubs_;
  platform.events = &events_;
  platform.frames = &frames_;
  return platform;
}

HRESULT SimBackend::Load(const std::string& bench_file, VirtualClock* clock, std::unique_ptr<SimBackend>* backend,
                         std::string* error) {
  if (backend == nullptr) return E_POINTER;
  backend->reset();
  // Without a clock the bench is built with its default constructor.
  auto bench = clock != nullptr ? std::make_unique<sim::Bench>(*clock) : std::make_unique<sim::Bench>();
  if (HRESULT hr = bench->Load(bench_file, error); hr != S_OK) return hr;
  *backend = std::make_unique<SimBackend>(std::move(bench));
  return S_OK;
}

}  // namespace fw
