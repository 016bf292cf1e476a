// The operating-system calls under LinuxKsControl, as seams, and the rules of the UVC
// requests they carry.
//
// UvcXuTransport is the uvcvideo driver's extension-unit request (UVCIOC_CTRL_QUERY) on a
// camera's video node; UsbfsTransport the camera's USB device opened over usbfs, for
// class requests the driver does not let through. The Linux backend implements them with
// ioctl and libusb-1.0 (LinuxUsbfs.h); the simulator's driver double (sim/UvcDriver.h)
// follows the kernel's rules over a virtual camera.
#pragma once

#include <linux/usb/video.h>

#include <cerrno>
#include <cstdint>

namespace fw {

// The uvcvideo driver's control time-out (the kernel's UVC_CTRL_CONTROL_TIMEOUT): a
// request the camera does not answer within it fails with ETIMEDOUT. USB 2.0 gives a
// device 5 s to complete a control request, so a camera that lets it pass is not
// answering.
inline constexpr std::uint32_t kUvcControlTimeoutMs = 5000;

// One UVCIOC_CTRL_QUERY: 0, or the errno of the failure.
class UvcXuTransport {
 public:
  virtual ~UvcXuTransport() = default;
  virtual int Query(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint16_t size,
                    std::uint8_t* data) = 0;
};

// A camera's USB device opened over usbfs (/dev/bus/usb/BBB/DDD).
class UsbfsTransport {
 public:
  virtual ~UsbfsTransport() = default;
  // Detaches the kernel driver from interface `number` when one is bound to it, and
  // claims the interface: 0 or the errno of the failure.
  virtual int ClaimInterface(std::uint8_t number) = 0;
  // Releases the interface and gives it back to the kernel driver it was detached from.
  virtual void ReleaseInterface(std::uint8_t number) = 0;
  // One control transfer on the default pipe: 0 or the USB core's errno (EPIPE a stall,
  // ETIMEDOUT no answer within `timeout_ms`, ENODEV the device gone), with the bytes
  // moved in *transferred.
  virtual int Control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      std::uint8_t* data, std::uint16_t length, std::uint32_t timeout_ms,
                      std::uint16_t* transferred) = 0;
};

// The errno uvcvideo answers a stalled request with, from the camera's request error code
// (VC_REQUEST_ERROR_CODE_CONTROL, read right after the stall).
constexpr int ErrnoOfRequestError(std::uint8_t code) {
  switch (code) {
    case 1: return EBUSY;    // not ready
    case 2: return EACCES;   // wrong state
    case 3: return EREMOTE;  // power
    case 4: return ERANGE;   // out of range
    case 5:                  // invalid unit
    case 6:                  // invalid control
    case 7:                  // invalid request
    case 8: return EINVAL;   // invalid value within range
    default: return EPIPE;   // no reason given
  }
}

// A class-specific request to a unit of the VideoControl interface `interface_number` as
// uvcvideo sends it: GET_* (0x81..0x87) to the host, SET_CUR (0x01) to the device,
// wValue = selector << 8, wIndex = unit << 8 | interface. `transfer` is one control
// transfer on the default pipe, answering 0 or the USB core's errno with the bytes moved:
//   int transfer(request_type, request, value, index, data, length, *transferred)
// A stall is explained by the camera's request error code, read at once the same way;
// a short transfer is a stall without reason. Answers 0 or the errno uvcvideo would give.
template <class Transfer>
int UvcClassRequest(Transfer&& transfer, std::uint8_t interface_number, std::uint8_t unit,
                    std::uint8_t selector, std::uint8_t query, std::uint8_t* data, std::uint16_t size) {
  const auto request_type = static_cast<std::uint8_t>((query & 0x80) != 0 ? 0xA1 : 0x21);
  std::uint16_t moved = 0;
  int err = transfer(request_type, query, static_cast<std::uint16_t>(selector << 8),
                     static_cast<std::uint16_t>(unit << 8 | interface_number), data, size, &moved);
  if (err == 0 && moved == size) return 0;
  if (err != 0 && err != EPIPE) return err;
  std::uint8_t code = 0;
  err = transfer(0xA1, UVC_GET_CUR, static_cast<std::uint16_t>(UVC_VC_REQUEST_ERROR_CODE_CONTROL << 8),
                 interface_number, &code, 1, &moved);
  if (err != 0) return err;
  return moved == 1 ? ErrnoOfRequestError(code) : EPIPE;
}

}  // namespace fw
