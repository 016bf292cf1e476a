// Device arrival and removal notifications: the system tells the window when a camera
// (its video capture node, or a USB interface of the kinds our cameras show in DFU mode
// and as composite devices) comes or goes, so that the camera list can be refreshed.
//
// A subscriber's callback runs on a thread of the backend, never on the subscriber's
// own, one event at a time and in the order the events happened. After Unsubscribe
// returns the callback is not running and is not called again, so the subscriber may go
// away at once; Unsubscribe must not be called from within a callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Result.h"

namespace fw {

enum class DeviceChange { kArrival, kRemoval };

class DeviceEvents {
 public:
  using Callback = std::function<void(DeviceChange)>;
  virtual ~DeviceEvents() = default;

  // Starts the notifications for `callback`; S_OK and its subscription in *id, or why the
  // system cannot notify (nothing is subscribed then).
  virtual HRESULT Subscribe(Callback callback, std::uint64_t* id) = 0;
  virtual void Unsubscribe(std::uint64_t id) = 0;
};

// The common part of the backends: the subscribers, and a thread that hands them the
// events a backend posts. The source is started (Start) when the first subscriber comes
// and stopped (Stop) when the last goes. A backend calls Shutdown in its destructor,
// before its own members go.
class DeviceEventHub : public DeviceEvents {
 public:
  DeviceEventHub() = default;
  ~DeviceEventHub() override;
  DeviceEventHub(const DeviceEventHub&) = delete;
  DeviceEventHub& operator=(const DeviceEventHub&) = delete;

  HRESULT Subscribe(Callback callback, std::uint64_t* id) override;
  void Unsubscribe(std::uint64_t id) override;

  // Queues an event for the subscribers (any thread; dropped while there are none).
  void Post(DeviceChange change);

 protected:
  virtual HRESULT Start() { return S_OK; }
  virtual void Stop() {}
  void Shutdown();

 private:
  void Deliver();

  // Serialises subscribing and unsubscribing, and so Start and Stop, which run without
  // mutex_ (a source's thread may be posting while it is stopped).
  std::mutex source_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Callback> subscribers_;
  std::deque<DeviceChange> queue_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::thread deliverer_;
  // Held while a callback runs, so that Unsubscribe can wait for it to end.
  std::mutex delivering_;
};

// A subscription for the life of the object.
class ScopedDeviceEvents {
 public:
  ScopedDeviceEvents() = default;
  ~ScopedDeviceEvents() { Reset(); }
  ScopedDeviceEvents(const ScopedDeviceEvents&) = delete;
  ScopedDeviceEvents& operator=(const ScopedDeviceEvents&) = delete;

  // Subscribes `callback` to `events` (E_NOTIMPL when the backend has no notifications).
  HRESULT Subscribe(DeviceEvents* events, DeviceEvents::Callback callback);
  void Reset();
  bool Active() const { return events_ != nullptr; }

 private:
  DeviceEvents* events_ = nullptr;
  std::uint64_t id_ = 0;
};

}  // namespace fw
