#include "platform/DeviceEvents.h"

#include <utility>
#include <vector>

namespace fw {

DeviceEventHub::~DeviceEventHub() { Shutdown(); }

HRESULT DeviceEventHub::Subscribe(Callback callback, std::uint64_t* id) {
  if (id == nullptr || !callback) return E_POINTER;
  std::lock_guard source(source_mutex_);
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = subscribers_.empty();
  }
  if (first) {
    if (const HRESULT hr = Start(); hr != S_OK) return hr;
  }
  std::lock_guard lock(mutex_);
  if (!deliverer_.joinable()) deliverer_ = std::thread([this] { Deliver(); });
  *id = next_id_++;
  subscribers_.emplace(*id, std::move(callback));
  return S_OK;
}

void DeviceEventHub::Unsubscribe(std::uint64_t id) {
  std::lock_guard source(source_mutex_);
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    if (subscribers_.erase(id) == 0) return;
    last = subscribers_.empty();
    if (last) queue_.clear();
  }
  if (last) Stop();
  // A delivery that took the callback before it was removed ends first.
  std::lock_guard wait(delivering_);
}

void DeviceEventHub::Post(DeviceChange change) {
  {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return;
    queue_.push_back(change);
  }
  wake_.notify_one();
}

void DeviceEventHub::Shutdown() {
  std::lock_guard source(source_mutex_);
  bool subscribed = false;
  {
    std::lock_guard lock(mutex_);
    subscribed = !subscribers_.empty();
    subscribers_.clear();
    queue_.clear();
    stopping_ = true;
  }
  if (subscribed) Stop();
  wake_.notify_one();
  if (deliverer_.joinable()) deliverer_.join();
}

void DeviceEventHub::Deliver() {
  for (;;) {
    DeviceChange change{};
    std::vector<std::uint64_t> ids;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      change = queue_.front();
      queue_.pop_front();
      for (const auto& entry : subscribers_) ids.push_back(entry.first);
    }
    std::lock_guard busy(delivering_);
    for (const std::uint64_t id : ids) {
      Callback callback;
      {
        // One that unsubscribed meanwhile is passed over.
        std::lock_guard lock(mutex_);
        const auto it = subscribers_.find(id);
        if (it == subscribers_.end()) continue;
        callback = it->second;
      }
      callback(change);
    }
  }
}

HRESULT ScopedDeviceEvents::Subscribe(DeviceEvents* events, DeviceEvents::Callback callback) {
  Reset();
  if (events == nullptr) return E_NOTIMPL;
  std::uint64_t id = 0;
  if (const HRESULT hr = events->Subscribe(std::move(callback), &id); hr != S_OK) return hr;
  events_ = events;
  id_ = id;
  return S_OK;
}

void ScopedDeviceEvents::Reset() {
  if (events_ != nullptr) events_->Unsubscribe(id_);
  events_ = nullptr;
  id_ = 0;
}

}  // namespace fw
