/*
 * Gives a UVC camera on Linux its topology and property interfaces. ParseVideoControlUnits walks
 * the sysfs descriptor blob into VcUnit records. LinuxKsTopology answers node queries from those
 * records, and its ExtensionUnits map feeds OpenLinuxKsControl. LinuxKsControl first sends
 * extension-unit requests through the uvcvideo node with UVCIOC_CTRL_QUERY. Once the driver
 * refuses a length, it claims the interface over usbfs and sends every later request that way. One
 * count of consecutive time-outs is shared by all requests on a control.
 */
#include "platform/linux/LinuxKs.h"

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"
#include "platform/DeviceAccess.h"
#include "platform/ErrorText.h"

namespace fw {

namespace {

// bLength of the shortest extension unit: no input pins, no control bytes.
constexpr std::uint8_t kExtensionUnitMinLength = 24;

// These wTerminalType values select the camera-terminal and streaming-terminal node types. Any
// other terminal type falls back to the generic input or output type.
constexpr std::uint16_t kCameraTerminalType = 0x0201;
constexpr std::uint16_t kStreamingTerminalType = 0x0101;

// Maps a unit to its KS node type. An encoding unit or an unlisted subtype gets an empty Guid,
// which callers report as a node without a type.
Guid NodeType(const VcUnit& unit) {
  switch (unit.subtype) {
    case kVcInputTerminal:
      return unit.terminal_type == kCameraTerminalType ? KSNODETYPE_VIDEO_CAMERA_TERMINAL
                                                       : KSNODETYPE_VIDEO_INPUT_TERMINAL;
    case kVcOutputTerminal:
      return unit.terminal_type == kStreamingTerminalType ? KSNODETYPE_VIDEO_STREAMING
                                                          : KSNODETYPE_VIDEO_OUTPUT_TERMINAL;
    case kVcSelectorUnit: return KSNODETYPE_VIDEO_SELECTOR;
    case kVcProcessingUnit: return KSNODETYPE_VIDEO_PROCESSING;
    case kVcExtensionUnit: return KSNODETYPE_DEV_SPECIFIC;
    default: return Guid{};
  }
}

// This is the prefix of a node's name: an extension unit with id 3 is named "Extension Unit 3".
// Any unlisted subtype becomes "Unit".
const char* KindName(std::uint8_t subtype) {
  switch (subtype) {
    case kVcInputTerminal: return "Input Terminal";
    case kVcOutputTerminal: return "Output Terminal";
    case kVcSelectorUnit: return "Selector Unit";
    case kVcProcessingUnit: return "Processing Unit";
    case kVcExtensionUnit: return "Extension Unit";
    case kVcEncodingUnit: return "Encoding Unit";
    default: return "Unit";
  }
}

// Owns the descriptor of an opened video node and closes it on destruction. Copying is deleted so
// the descriptor is closed exactly once.
class UvcNodeTransport final : public UvcXuTransport {
 public:
  explicit UvcNodeTransport(int fd) : fd_(fd) {}
  ~UvcNodeTransport() override { ::close(fd_); }
  UvcNodeTransport(const UvcNodeTransport&) = delete;
  UvcNodeTransport& operator=(const UvcNodeTransport&) = delete;

  int Query(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint16_t size,
            std::uint8_t* data) override {
    uvc_xu_control_query request{};
    request.unit = unit;
    request.selector = selector;
    request.query = query;
    request.size = size;
    request.data = data;
    // A signal that interrupts the ioctl makes it run again. Any other failure returns its errno
    // for the caller to map to a result code.
    for (;;) {
      if (::ioctl(fd_, UVCIOC_CTRL_QUERY, &request) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

 private:
  int fd_;
};

}  // namespace

std::vector<VcUnit> ParseVideoControlUnits(std::span<const std::uint8_t> d, int interface_number,
                                           int configuration) {
  std::vector<VcUnit> units;
  bool in_configuration = false;
  int configurations_seen = 0;
  bool in_video_control = false;
  // Each descriptor starts with bLength and bDescriptorType. The walk needs both bytes and a
  // length that fits in what remains, and stops at the first descriptor that breaks this. A
  // bLength of 0 or 1 must stop it, because `at` would otherwise never advance.
  for (std::size_t at = 0; at + 2 <= d.size();) {
    const std::size_t length = d[at];
    if (length < 2 || length > d.size() - at) break;
    const std::uint8_t type = d[at + 1];
    if (type == kConfigurationDescriptorType && length >= 9) {
      ++configurations_seen;
      // With configuration 0 only the first configuration descriptor counts; otherwise it is the
      // one whose bConfigurationValue (offset 5) matches. A new configuration descriptor also ends
      // any VideoControl interface of the previous one.
      in_configuration = configuration == 0 ? configurations_seen == 1 : d[at + 5] == configuration;
      in_video_control = false;
    } else if (type == kInterfaceDescriptorType && length >= 9) {
      // Every interface descriptor decides anew: bInterfaceNumber at 2, class at 5 and subclass at
      // 6 must all match. Class-specific descriptors that follow any other interface are therefore
      // skipped.
      in_video_control = in_configuration && d[at + 2] == interface_number && d[at + 5] == kVideoClass &&
                         d[at + 6] == kVideoControlSubclass;
    } else if (type == kCsInterfaceType && in_video_control && length >= 4) {
      const std::uint8_t subtype = d[at + 2];
      const std::uint8_t id = d[at + 3];
      // Entities are the subtypes from input terminal through encoding unit. A terminal needs 6
      // bytes so that wTerminalType at offsets 4–5 exists, an extension unit needs the minimal 24
      // bytes, and other units need only the 4 checked above.
      const bool entity = subtype >= kVcInputTerminal && subtype <= kVcEncodingUnit;
      const bool terminal = subtype == kVcInputTerminal || subtype == kVcOutputTerminal;
      const bool complete = subtype == kVcExtensionUnit ? length >= kExtensionUnitMinLength : !terminal || length >= 6;
      // The first descriptor with a given id wins. A later one repeating that id is dropped, and
      // so is an id of 0.
      const bool known = std::any_of(units.begin(), units.end(), [id](const VcUnit& u) { return u.id == id; });
      if (entity && complete && id != 0 && !known) {
        VcUnit unit{id, subtype, 0, Guid{}, {}};
        // wTerminalType is little-endian: bytes 0x01, 0x02 give 0x0201, the camera terminal.
        if (terminal) unit.terminal_type = static_cast<std::uint16_t>(d[at + 4] | d[at + 5] << 8);
        if (subtype == kVcExtensionUnit) {
          unit.extension_code = Guid::FromBytes(&d[at + 4]);
          // bNrInPins at 21, the source ids, bControlSize, then bmControls.
          const std::size_t size_at = 22 + std::size_t{d[at + 21]};
          // Example: with one input pin, bControlSize sits at offset 23 and bmControls starts at
          // 24. A bControlSize of 2 then takes bytes 24 and 25, clipped to the descriptor's end.
          // If the pin count pushes bControlSize past the descriptor, controls stay empty.
          if (size_at < length) {
            const std::size_t first = at + size_at + 1;
            const std::size_t last = std::min(first + d[at + size_at], at + length);
            unit.controls.assign(d.begin() + static_cast<std::ptrdiff_t>(first),
                                 d.begin() + static_cast<std::ptrdiff_t>(std::max(first, last)));
          }
        }
        units.push_back(unit);
      }
    }
    at += length;
  }
  return units;
}

LinuxKsTopology::LinuxKsTopology(std::vector<VcUnit> units) : units_(std::move(units)) {
  // The node count is the highest unit id plus one, so ids need not be contiguous. Units 1, 2 and
  // 5 give 6 nodes, and nodes 0, 3 and 4 have no unit.
  for (const VcUnit& unit : units_) count_ = std::max<std::uint32_t>(count_, unit.id + 1u);
}

// A linear search over the parsed units. It returns null for an id below count_ that no unit
// carries.
const VcUnit* LinuxKsTopology::Find(std::uint32_t node) const {
  const auto it = std::find_if(units_.begin(), units_.end(), [node](const VcUnit& u) { return u.id == node; });
  return it == units_.end() ? nullptr : &*it;
}

HRESULT LinuxKsTopology::get_NumNodes(std::uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = count_;
  return S_OK;
}

HRESULT LinuxKsTopology::get_NodeType(std::uint32_t node, Guid* type) {
  if (type == nullptr) return E_POINTER;
  // An id inside the count but without a unit succeeds with an empty type rather than failing.
  if (node >= count_) return E_INVALIDARG;
  const VcUnit* unit = Find(node);
  *type = unit != nullptr ? NodeType(*unit) : Guid{};
  return S_OK;
}

HRESULT LinuxKsTopology::get_NodeName(std::uint32_t node, std::string* name) {
  if (name == nullptr) return E_POINTER;
  if (node >= count_) return E_INVALIDARG;
  const VcUnit* unit = Find(node);
  *name = unit == nullptr ? std::string() : std::string(KindName(unit->subtype)) + " " + std::to_string(node);
  return S_OK;
}

// Ids are already unique because the parser drops repeats, so emplace never discards a unit here.
std::map<std::uint8_t, ExtensionUnit> LinuxKsTopology::ExtensionUnits() const {
  std::map<std::uint8_t, ExtensionUnit> units;
  for (const VcUnit& unit : units_) {
    if (unit.subtype == kVcExtensionUnit) units.emplace(unit.id, ExtensionUnit{unit.extension_code, unit.controls});
  }
  return units;
}

// The node is opened close-on-exec. A permission failure is recorded through NoteDeniedNode before
// its errno is returned. On any failure *transport is left untouched.
int OpenUvcTransport(const std::string& node_path, std::unique_ptr<UvcXuTransport>* transport) {
  const int fd = ::open(node_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) NoteDeniedNode(node_path);
    return err;
  }
  *transport = std::make_unique<UvcNodeTransport>(fd);
  return 0;
}

HRESULT OpenLinuxKsControl(std::map<std::uint8_t, ExtensionUnit> units, const UvcCameraOpeners& openers,
                           std::unique_ptr<KsControl>* control) {
  // Without a vendor unit, node stays null and the control is still created. Opening therefore
  // succeeds without touching the device, and every later request is turned away.
  const bool ours = std::any_of(units.begin(), units.end(), [](const auto& unit) {
    return unit.second.guid == kExtensionUnitGuid1 || unit.second.guid == kExtensionUnitGuid2;
  });
  std::unique_ptr<UvcXuTransport> node;
  if (ours) {
    if (const int err = openers.video_node(&node); err != 0) return ResultFromErrno(err);
  }
  *control = std::make_unique<LinuxKsControl>(std::move(node), std::move(units), openers.usb_device,
                                              openers.interface_number);
  return S_OK;
}

LinuxKsControl::LinuxKsControl(std::unique_ptr<UvcXuTransport> transport,
                               std::map<std::uint8_t, ExtensionUnit> extension_units,
                               std::function<int(std::unique_ptr<UsbfsTransport>*)> usb_device,
                               std::uint8_t interface_number)
    : transport_(std::move(transport)),
      extension_units_(std::move(extension_units)),
      open_usb_device_(std::move(usb_device)),
      interface_number_(interface_number) {}

// usbfs_ is set only after a successful claim, so only a claimed interface is ever released here.
LinuxKsControl::~LinuxKsControl() {
  if (usbfs_) usbfs_->ReleaseInterface(interface_number_);
}

// Order matters. usbfs_ is set only after the claim succeeds, so a failed open or claim leaves
// requests on the driver's node and leaves nothing for the destructor to release.
HRESULT LinuxKsControl::TakeOverUsbfs() {
  std::unique_ptr<UsbfsTransport> usb;
  if (const int err = open_usb_device_(&usb); err != 0) return ResultFromErrno(err);
  if (const int err = usb->ClaimInterface(interface_number_); err != 0) return ResultFromErrno(err);
  usbfs_ = std::move(usb);
  transport_.reset();  // uvcvideo let go of the camera: its node is gone
  return S_OK;
}

HRESULT LinuxKsControl::Send(const ExtensionUnit& unit, std::uint8_t unit_id, std::uint8_t selector,
                             std::uint8_t query, std::uint16_t size, std::uint8_t* data) {
  if (timeouts_in_a_row_ >= 2) return HR_TIMEOUT;  // the camera stopped answering
  Clock& clock = CurrentClock();
  // The start time lets Send tell ENOENT cases apart. One returned before the control time-out
  // means the unit is not ready; one that took the whole time-out counts as a time-out.
  const std::uint64_t start = clock.TickMs();
  // Sends the same class request over usbfs with the driver's control time-out, so both routes
  // wait the same time before failing.
  const auto over_usbfs = [&] {
    const auto transfer = [this](std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                 std::uint16_t index, std::uint8_t* bytes, std::uint16_t length,
                                 std::uint16_t* moved) {
      return usbfs_->Control(request_type, request, value, index, bytes, length, kUvcControlTimeoutMs, moved);
    };
    return UvcClassRequest(transfer, interface_number_, unit_id, selector, query, data, size);
  };

  int err = 0;
  if (usbfs_) {
    err = over_usbfs();
  } else {
    err = transport_->Query(unit_id, selector, query, size, data);
    // ENOBUFS moves this request, and every later one, to usbfs when the control was given a way
    // to open the device. Without one, the errno is mapped as it stands.
    if (err == ENOBUFS && open_usb_device_) {
      // Not the length the driver keeps for this control.
      if (const HRESULT hr = TakeOverUsbfs(); Failed(hr)) return hr;
      err = over_usbfs();
    } else if (err == ENOENT && unit.Declares(selector)) {
      // The driver could not set the control up: the camera is not ready yet, or it let
      // the driver's requests time out.
      if (clock.TickMs() - start < kUvcControlTimeoutMs) {
        // The camera did answer in time, so the time-out streak starts over.
        timeouts_in_a_row_ = 0;
        return HR_NOT_READY;
      }
      err = ETIMEDOUT;
    }
  }
  // Any result other than ETIMEDOUT, success included, resets the streak. A second consecutive
  // ETIMEDOUT makes every later call fail at the check at the top without touching the camera.
  timeouts_in_a_row_ = err == ETIMEDOUT ? timeouts_in_a_row_ + 1 : 0;
  return ResultFromRequestErrno(err);
}

HRESULT LinuxKsControl::KsProperty(const KspNode& request, void* data, std::uint32_t length,
                                   std::uint32_t* bytes_returned) {
  const bool get = (request.Flags & KSPROPERTY_TYPE_GET) != 0;
  const bool set = (request.Flags & KSPROPERTY_TYPE_SET) != 0;
  // Exactly one of get and set must be requested; both or neither is an invalid argument.
  if (get == set) return E_INVALIDARG;
  // A node id above 0xFF cannot be a UVC unit id, and a request without the topology flag names no
  // node. Both are answered as an unknown property set.
  if ((request.Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0 || request.NodeId > 0xFF) return HR_SET_NOT_FOUND;
  const auto unit = extension_units_.find(static_cast<std::uint8_t>(request.NodeId));
  if (unit == extension_units_.end() || unit->second.guid != request.Set) return HR_SET_NOT_FOUND;
  // Without a node (a camera without a vendor unit is not opened) no unit is reached.
  if (transport_ == nullptr && usbfs_ == nullptr) return HR_SET_NOT_FOUND;
  // A property id above 0xFF does not fit in a selector.
  if (request.Id > 0xFF) return HR_NOT_FOUND;
  const auto unit_id = static_cast<std::uint8_t>(request.NodeId);
  const auto selector = static_cast<std::uint8_t>(request.Id);

  // A zero-length get is the length query. The 2-byte little-endian UVC_GET_LEN answer, such as
  // 0x40 0x00, comes back as 64 in bytes_returned together with the more-data code. Any non-S_OK
  // result from Send, including not-ready, is passed on as it is.
  if (get && length == 0) {
    if (bytes_returned == nullptr) return E_POINTER;
    std::uint8_t answer[2] = {};
    const HRESULT hr = Send(unit->second, unit_id, selector, UVC_GET_LEN, sizeof answer, answer);
    if (hr != S_OK) return hr;
    *bytes_returned = static_cast<std::uint32_t>(answer[0] | answer[1] << 8);
    return HR_MORE_DATA;
  }
  // wLength and the driver's size field are 16-bit, so larger lengths are refused. A zero-length
  // set is invalid as well.
  if (length == 0 || length > 0xFFFF) return E_INVALIDARG;
  if (data == nullptr) return E_POINTER;
  const HRESULT hr = Send(unit->second, unit_id, selector, get ? UVC_GET_CUR : UVC_SET_CUR,
                          static_cast<std::uint16_t>(length), static_cast<std::uint8_t*>(data));
  if (hr != S_OK) return hr;
  // A get reports the whole requested length as returned, and a set reports 0.
  if (bytes_returned != nullptr) *bytes_returned = get ? length : 0;
  return S_OK;
}

}  // namespace fw
