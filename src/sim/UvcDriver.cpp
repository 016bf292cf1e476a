/*
 * Models the kernel video driver's handling of extension-unit queries for one simulated device,
 * plus a usbfs node that can detach the driver and give it back. OpenNode hands out a
 * NodeTransport tagged with the current binding number, and each Query through it is checked
 * against that number, so any new binding makes older nodes fail. Every public driver method
 * except OpenUsbfs takes the mutex and calls SyncLocked first, so a device re-enumeration starts a
 * new binding and forgets set-up controls. Query checks the unit and selector against the device's
 * descriptors, sets the control up once with GET_LEN and GET_INFO, checks size and capability, and
 * only then sends the real request.
 */
#include "sim/UvcDriver.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "sim/UsbDescriptors.h"

namespace fw::sim {

namespace {

// A node of one binding of the driver.
class NodeTransport final : public UvcXuTransport {
 public:
  // Holds only the binding number it was opened at; the driver decides on each query whether that
  // binding is still current.
  NodeTransport(UvcDriver& driver, std::uint64_t binding) : driver_(driver), binding_(binding) {}
  int Query(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint16_t size,
            std::uint8_t* data) override {
    return driver_.Query(binding_, unit, selector, query, size, data);
  }

 private:
  UvcDriver& driver_;
  std::uint64_t binding_;
};

// The usbfs double: the device node of one enumeration.
class UsbfsNode final : public UsbfsTransport {
 public:
  // Tied to one device generation: after a re-enumeration its claims fail with ENODEV, and its
  // transfers carry the old generation for the device to judge.
  UsbfsNode(UvcDriver& driver, std::uint32_t generation, std::uint8_t control_interface)
      : driver_(driver), generation_(generation), control_interface_(control_interface) {}

  int ClaimInterface(std::uint8_t number) override {
    if (driver_.Device().Generation() != generation_ || !driver_.Device().Present()) return ENODEV;
    // Only a claim of the control interface while the driver is bound detaches it; claiming any
    // other interface, or the control interface when already unbound, just marks the claim.
    if (number == control_interface_ && driver_.Bound()) {
      driver_.Unbind();
      detached_ = true;
    }
    claimed_[number] = true;
    return 0;
  }

  void ReleaseInterface(std::uint8_t number) override {
    claimed_[number] = false;
    // Only a release that undid this node's own detach rebinds. Bind moves the binding number on,
    // so nodes opened before the claim stay dead.
    if (number == control_interface_ && detached_) {
      driver_.Bind();
      detached_ = false;
    }
  }

  int Control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
              std::uint8_t* data, std::uint16_t length, std::uint32_t timeout_ms,
              std::uint16_t* transferred) override {
    *transferred = 0;
    // The low five bits of bmRequestType give the recipient, 1 being an interface; the interface
    // number is the low byte of wIndex.
    const bool to_interface = (request_type & 0x1F) == 1;
    const auto number = static_cast<std::uint8_t>(index);
    // Refused only when this node has not claimed the control interface and the driver still holds
    // it; every other transfer goes straight to the device.
    if (to_interface && number == control_interface_ && !claimed_[number] && driver_.Bound()) return EBUSY;
    return driver_.Device().ControlTransfer(generation_, {request_type, request, value, index, length}, data,
                                            timeout_ms, transferred);
  }

 private:
  UvcDriver& driver_;
  std::uint32_t generation_;
  std::uint8_t control_interface_;
  bool detached_ = false;
  std::map<std::uint8_t, bool> claimed_;
};

// Bit s-1 stands for selector s, so selector 10 tests bit 1 of byte 1. Selector 0 and selectors
// past the end of the bitmap count as undeclared.
bool Declares(const std::vector<std::uint8_t>& controls, std::uint8_t selector) {
  return selector >= 1 && selector <= controls.size() * 8 &&
         (controls[(selector - 1) / 8] >> ((selector - 1) % 8) & 1) != 0;
}

}  // namespace

void UvcDriver::SyncLocked() {
  const std::uint32_t generation = device_.Generation();
  // Within the same generation nothing changes. On a new one, binding_ moves on so earlier nodes
  // fail with ENODEV, and the driver counts as bound again with every control to be set up anew.
  if (generation == generation_) return;
  generation_ = generation;
  ++binding_;
  bound_ = true;
  controls_.clear();
}

int UvcDriver::OpenNode(std::uint32_t generation, std::unique_ptr<UvcXuTransport>* node) {
  std::lock_guard lock(mutex_);
  SyncLocked();
  const auto video = device_.Video();
  if (!device_.Present() || generation != generation_ || !bound_ || !video) return ENODEV;
  // interface_ is refreshed only here, so queries use the control interface seen when the latest
  // node was opened.
  interface_ = video->control_interface;
  *node = std::make_unique<NodeTransport>(*this, binding_);
  return 0;
}

int UvcDriver::OpenUsbfs(std::uint32_t generation, std::unique_ptr<UsbfsTransport>* device) {
  const auto video = device_.Video();
  if (!device_.Present() || device_.Generation() != generation) return ENODEV;
  *device = std::make_unique<UsbfsNode>(*this, generation, video ? video->control_interface : 0);
  return 0;
}

void UvcDriver::Unbind() {
  std::lock_guard lock(mutex_);
  SyncLocked();
  bound_ = false;
  controls_.clear();
}

void UvcDriver::Bind() {
  std::lock_guard lock(mutex_);
  SyncLocked();
  if (bound_) return;
  ++binding_;
  bound_ = true;
}

bool UvcDriver::Bound() {
  std::lock_guard lock(mutex_);
  SyncLocked();
  return bound_;
}

int UvcDriver::TransferLocked(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint8_t* data,
                              std::uint16_t size) {
  const auto transfer = [this](std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                               std::uint16_t index, std::uint8_t* bytes, std::uint16_t length,
                               std::uint16_t* moved) {
    return device_.ControlTransfer(generation_, {request_type, request, value, index, length}, bytes,
                                   kUvcControlTimeoutMs, moved);
  };
  return UvcClassRequest(transfer, interface_, unit, selector, query, data, size);
}

int UvcDriver::Query(std::uint64_t binding, std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                     std::uint16_t size, std::uint8_t* data) {
  std::lock_guard lock(mutex_);
  SyncLocked();
  // A node from an older binding, an unbound driver or a device that has left fails before any
  // descriptor lookup.
  if (binding != binding_ || !bound_ || !device_.Present()) return ENODEV;

  const auto video = device_.Video();
  if (!video) return ENODEV;
  const auto unit_entity = std::find_if(video->entities.begin(), video->entities.end(), [unit](const VcEntity& e) {
    return e.id == unit && e.subtype == kVcExtensionUnit;
  });
  // The unit must be an extension unit in the current descriptors and the selector must be set in
  // its bmControls; anything else is ENOENT without a transfer.
  if (unit_entity == video->entities.end() || !Declares(unit_entity->controls, selector)) return ENOENT;

  // Set-up on first use: the length, then what the control takes.
  const auto key = std::make_pair(unit, selector);
  auto control = controls_.find(key);
  if (control == controls_.end()) {
    std::uint8_t length[2] = {};
    std::uint8_t info = 0;
    int err = TransferLocked(unit, selector, UVC_GET_LEN, length, sizeof length);
    // GET_INFO is sent only when GET_LEN succeeded. On either failure nothing is stored, so the
    // next Query tries the set-up again.
    if (err == 0) err = TransferLocked(unit, selector, UVC_GET_INFO, &info, 1);
    if (err != 0) return ENOENT;
    // The length arrives little-endian: bytes {0x04, 0x00} give a kept size of 4.
    control = controls_.emplace(key, Control{static_cast<std::uint16_t>(length[0] | length[1] << 8), info}).first;
  }

  // GET_MIN, GET_MAX, GET_RES and GET_DEF need the kept length but no capability bit; GET_LEN and
  // GET_INFO have fixed sizes.
  std::uint16_t wanted = control->second.size;
  bool allowed = true;
  switch (query) {
    case UVC_GET_CUR: allowed = (control->second.info & UVC_CONTROL_CAP_GET) != 0; break;
    case UVC_SET_CUR: allowed = (control->second.info & UVC_CONTROL_CAP_SET) != 0; break;
    case UVC_GET_MIN: case UVC_GET_MAX: case UVC_GET_RES: case UVC_GET_DEF: break;
    case UVC_GET_LEN: wanted = 2; break;
    case UVC_GET_INFO: wanted = 1; break;
    default: return EINVAL;
  }
  // Size is checked before capability, so a wrong-size SET_CUR on a control without the set bit
  // reports ENOBUFS, not EBADRQC.
  if (size != wanted) return ENOBUFS;
  if (!allowed) return EBADRQC;

  // The driver moves the data through a buffer of its own: a failed get leaves the
  // caller's bytes as they were.
  std::vector<std::uint8_t> buffer(data, data + size);
  const int err = TransferLocked(unit, selector, query, buffer.data(), size);
  // A SET_CUR never writes back; a successful get copies the whole buffer over the caller's bytes.
  if (err == 0 && query != UVC_SET_CUR) std::copy(buffer.begin(), buffer.end(), data);
  return err;
}

}  // namespace fw::sim
