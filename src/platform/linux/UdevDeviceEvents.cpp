#include "platform/linux/UdevDeviceEvents.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace fw {

namespace {

std::string_view Text(const char* value) { return value != nullptr ? std::string_view(value) : std::string_view(); }

// USB interface classes (the first field of INTERFACE, decimal): video, and the
// application-specific class whose subclass 1 is DFU.
bool CameraInterface(std::string_view interface) {
  if (interface.rfind("14/", 0) == 0) return true;
  return interface.rfind("254/1/", 0) == 0;
}

}  // namespace

std::optional<DeviceChange> ClassifyUdevEvent(const UdevEventFields& event) {
  std::optional<DeviceChange> change;
  if (event.action == "add") change = DeviceChange::kArrival;
  if (event.action == "remove") change = DeviceChange::kRemoval;
  if (!change) return std::nullopt;
  if (event.subsystem == "video4linux") {
    // Capture and metadata nodes; not the sub-devices, radio or VBI nodes of the subsystem.
    if (event.sysname.rfind("video", 0) == 0) return change;
    return std::nullopt;
  }
  if (event.subsystem == "usb" && event.devtype == "usb_interface" && CameraInterface(event.interface)) return change;
  return std::nullopt;
}

UdevDeviceEvents::~UdevDeviceEvents() { Shutdown(); }

HRESULT UdevDeviceEvents::Start() {
  errno = 0;
  udev_ = udev_new();
  if (udev_ == nullptr) return MakeErrnoResult(errno != 0 ? errno : ENOSYS);
  const auto fail = [this](int err) {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    udev_unref(udev_);
    udev_ = nullptr;
    if (stop_fd_ >= 0) close(stop_fd_);
    stop_fd_ = -1;
    return MakeErrnoResult(err != 0 ? err : EIO);
  };
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) return fail(errno);
  int r = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr);
  if (r >= 0) r = udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_interface");
  if (r >= 0) r = udev_monitor_enable_receiving(monitor_);
  if (r < 0) return fail(-r);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return fail(errno);
  thread_ = std::thread([this, monitor = monitor_, stop_fd = stop_fd_] { Run(monitor, stop_fd); });
  return S_OK;
}

void UdevDeviceEvents::Stop() {
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  if (udev_ != nullptr) udev_unref(udev_);
  udev_ = nullptr;
  if (stop_fd_ >= 0) close(stop_fd_);
  stop_fd_ = -1;
}

void UdevDeviceEvents::Run(udev_monitor* monitor, int stop_fd) {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & (POLLNVAL | POLLHUP)) != 0) return;
    if ((fds[0].revents & POLLERR) != 0) {
      // The socket overflowed in a burst of events (ENOBUFS): reading clears the error.
      // Events were lost, so whoever listens lists the devices again, as after an arrival.
      if (udev_device* lost = udev_monitor_receive_device(monitor)) udev_device_unref(lost);
      Post(DeviceChange::kArrival);
      continue;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor);
    if (device == nullptr) continue;
    const UdevEventFields fields{Text(udev_device_get_action(device)), Text(udev_device_get_subsystem(device)),
                                 Text(udev_device_get_devtype(device)), Text(udev_device_get_sysname(device)),
                                 Text(udev_device_get_property_value(device, "INTERFACE"))};
    const std::optional<DeviceChange> change = ClassifyUdevEvent(fields);
    udev_device_unref(device);
    if (change) Post(*change);
  }
}

}  // namespace fw
