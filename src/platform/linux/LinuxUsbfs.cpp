#include "platform/linux/LinuxUsbfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/DeviceAccess.h"
#include "platform/linux/Libusb.h"

namespace fw {

namespace {

class LibusbTransport final : public UsbfsTransport {
 public:
  LibusbTransport(const LibusbApi& api, int fd, libusb_context* context, libusb_device_handle* handle)
      : api_(api), fd_(fd), context_(context), handle_(handle) {}
  ~LibusbTransport() override {
    api_.close(handle_);
    api_.exit(context_);
    ::close(fd_);
  }
  LibusbTransport(const LibusbTransport&) = delete;
  LibusbTransport& operator=(const LibusbTransport&) = delete;

  int ClaimInterface(std::uint8_t number) override {
    const int detached = api_.detach_kernel_driver(handle_, number);
    if (detached != 0 && detached != LIBUSB_ERROR_NOT_FOUND) return ErrnoOfLibusbError(detached);
    detached_ = detached == 0;
    const int claimed = api_.claim_interface(handle_, number);
    if (claimed != 0) {
      if (detached_) api_.attach_kernel_driver(handle_, number);
      detached_ = false;
      return ErrnoOfLibusbError(claimed);
    }
    return 0;
  }

  void ReleaseInterface(std::uint8_t number) override {
    api_.release_interface(handle_, number);
    if (detached_) api_.attach_kernel_driver(handle_, number);
    detached_ = false;
  }

  int Control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
              std::uint8_t* data, std::uint16_t length, std::uint32_t timeout_ms,
              std::uint16_t* transferred) override {
    *transferred = 0;
    const int moved = api_.control_transfer(handle_, request_type, request, value, index, data, length, timeout_ms);
    if (moved < 0) return ErrnoOfLibusbError(moved);
    *transferred = static_cast<std::uint16_t>(moved);
    return 0;
  }

 private:
  const LibusbApi& api_;
  int fd_;
  libusb_context* context_;
  libusb_device_handle* handle_;
  bool detached_ = false;
};

}  // namespace

std::string UsbfsNodePath(const std::string& dev_root, int busnum, int devnum) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "/bus/usb/%03d/%03d", busnum, devnum);
  return dev_root + tail;
}

int ErrnoOfLibusbError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
    default: return EIO;  // LIBUSB_ERROR_IO, LIBUSB_ERROR_OTHER
  }
}

int OpenUsbfsTransport(const std::string& node_path, std::unique_ptr<UsbfsTransport>* transport) {
  const LibusbApi& api = RealLibusb();
  const int fd = ::open(node_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) NoteDeniedNode(node_path);
    return err;
  }
  libusb_context* context = nullptr;
  if (const int error = api.init(&context); error != 0) {
    ::close(fd);
    return ErrnoOfLibusbError(error);
  }
  libusb_device_handle* handle = nullptr;
  if (const int error = api.wrap_sys_device(context, fd, &handle); error != 0) {
    api.exit(context);
    ::close(fd);
    return ErrnoOfLibusbError(error);
  }
  *transport = std::make_unique<LibusbTransport>(api, fd, context, handle);
  return 0;
}

}  // namespace fw
