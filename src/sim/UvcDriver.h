// A stand-in for the Linux uvcvideo driver bound to one simulated USB device, at the seam
// the Linux backend calls it through (UVCIOC_CTRL_QUERY, platform/linux/UvcTransport.h).
// It follows the kernel's rules for extension-unit requests (uvc_xu_ctrl_query):
//   - the driver knows the units of the device's VideoControl interface and, of an
//     extension unit, exactly the controls its bmControls declare: a request to another
//     unit or to an undeclared control fails with ENOENT;
//   - it sets a control up on its first use with requests of its own, GET_LEN and then
//     GET_INFO; when either fails the request fails with ENOENT and the next use tries
//     again. Once set up, the control keeps that length and info until the device
//     re-enumerates (or the driver is bound again);
//   - a GET_CUR or SET_CUR whose size is not the kept length fails with ENOBUFS, GET_LEN
//     must be 2 bytes and GET_INFO 1; a GET_CUR or SET_CUR the kept info does not allow
//     fails with EBADRQC; an unknown query with EINVAL. None of these reach the device;
//   - a request that reaches the device and stalls is explained by the device's request
//     error code (EBUSY not ready, EACCES wrong state, EREMOTE power, ERANGE, EINVAL) or
//     fails with EPIPE; one the device does not answer fails with ETIMEDOUT after the
//     control time-out (kUvcControlTimeoutMs of virtual time);
//   - the driver's video node goes when the device leaves the bus or the driver is
//     unbound from it: requests through a node opened before fail with ENODEV, also after
//     the device came back (the driver then binds anew, with a new node).
// Every request the driver sends is a ControlTransfer of the device, so the device records
// and counts it like any other (the set-up requests included).
//
// The device's usbfs node (OpenUsbfs) is the usbfs double: claiming the VideoControl
// interface detaches the driver (Unbind), releasing it attaches the driver again (Bind);
// a class request to that interface while the driver holds it fails with EBUSY, as usbfs
// cannot claim an interface a driver has. Control transfers go to the device as they are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/UvcTransport.h"
#include "sim/UsbDevice.h"

namespace fw::sim {

class UvcDriver {
 public:
  explicit UvcDriver(UsbDevice& device) : device_(device) {}
  UvcDriver(const UvcDriver&) = delete;
  UvcDriver& operator=(const UvcDriver&) = delete;

  UsbDevice& Device() { return device_; }

  // Opens the video node of the device's current enumeration: 0, or ENODEV when the
  // device is gone, has no video function or the driver is not bound to it. `generation`
  // is the enumeration the caller found the device at; another one is ENODEV too.
  int OpenNode(std::uint32_t generation, std::unique_ptr<UvcXuTransport>* node);
  // Opens the device's usbfs node: 0, or ENODEV when the device is gone or is no longer at
  // enumeration `generation`.
  int OpenUsbfs(std::uint32_t generation, std::unique_ptr<UsbfsTransport>* device);

  // Unbinding from the VideoControl interface (usbfs detaching the kernel driver) and
  // binding again (usbfs giving it back).
  void Unbind();
  void Bind();
  bool Bound();

  // One UVCIOC_CTRL_QUERY through the node of binding `binding`.
  int Query(std::uint64_t binding, std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint16_t size,
            std::uint8_t* data);

 private:
  struct Control {
    std::uint16_t size = 0;
    std::uint8_t info = 0;
  };
  // Follows the device: a new enumeration is a new binding with nothing set up.
  void SyncLocked();
  int TransferLocked(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint8_t* data,
                     std::uint16_t size);

  UsbDevice& device_;
  std::mutex mutex_;
  std::uint32_t generation_ = 0;  // the enumeration the driver is bound to
  std::uint64_t binding_ = 0;     // counts the bindings; a node belongs to one
  bool bound_ = false;
  std::uint8_t interface_ = 0;    // the VideoControl interface
  std::map<std::pair<std::uint8_t, std::uint8_t>, Control> controls_;  // set up, by unit and selector
};

}  // namespace fw::sim
