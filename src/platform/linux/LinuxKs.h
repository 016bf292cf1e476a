// Extension-unit requests and topology of a UVC camera on Linux.
//
// Topology: the terminals and units of the camera's VideoControl interface, read from the
// device's USB descriptors (the sysfs `descriptors` file). Node ids are the units' ids
// (bUnitID / bTerminalID), so the node count is the highest id plus one; an id that no
// unit carries is a node without a type. An extension unit (subtype 0x06) has the node
// type KSNODETYPE_DEV_SPECIFIC and carries its GUID (guidExtensionCode, read in the
// mixed-endian layout); a camera terminal (input terminal of type 0x0201), other input
// terminals, a USB streaming terminal (output terminal of type 0x0101), other output
// terminals, selector and processing units have their KSNODETYPE_VIDEO_... types; an
// encoding unit and an id without a unit have an empty type.
//
// Requests: UVCIOC_CTRL_QUERY on the camera's video node, unit = node id, selector =
// property id. A get with length 0 is the length query (UVC_GET_LEN, answered
// HRESULT_FROM_WIN32(ERROR_MORE_DATA) with the length in bytes_returned), other gets are
// UVC_GET_CUR and sets UVC_SET_CUR. A request is turned away before it reaches the camera,
// as kernel streaming does, when the node is no extension unit, when its GUID is not the
// request's property set, or without KSPROPERTY_TYPE_TOPOLOGY: ERROR_SET_NOT_FOUND
// (0x80070492). The driver's errno becomes a result code by the request column of the
// errno table (ResultFromRequestErrno, ErrorText.cpp). Its ENOENT needs the unit's
// bmControls to be read: the driver knows exactly the declared controls and sets each up
// on first use with its own GET_INFO and GET_LEN, answering ENOENT when that fails, so
// ENOENT for a declared selector means "not ready yet" (0x80070015), for any other
// selector "not found" (0x80070490).
//
// Time-outs. A request the camera does not answer fails after the driver's control
// time-out (kUvcControlTimeoutMs) with ETIMEDOUT, a transfer failure (0x800705B4). The
// driver's own set-up requests time out the same way but it reports their failure as
// ENOENT: an ENOENT that took the time-out counts as a time-out. Two requests in a row
// that timed out (a request and its retry) show a camera that stopped answering: every
// later request on this control fails at once with 0x800705B4 instead of waiting out the
// time-out again, so such a camera costs one request's worth of time-outs, not one per
// request. A camera that comes back re-enumerates and is opened anew.
//
// Lengths. The driver takes the length of a control from the camera's answer to its first
// GET_LEN and refuses any other (ENOBUFS) until the camera re-enumerates, but some
// controls serve two lengths (selector 22 the 64-byte window and the 4-byte dump address,
// 23 the 3-byte command reply and the dump block, 15 the flash block and the 1 KiB block
// of other memories). A request the driver refuses so goes to the camera over usbfs as
// the same class request (GET_CUR or SET_CUR to the VideoControl interface, wIndex = unit
// id << 8 | interface, wValue = selector << 8), with uvcvideo detached from that
// interface, and so does every later request of this control: once detached, the driver
// no longer has the camera, and detaching and attaching it per request would re-probe
// the camera each time. When the control is destroyed (the camera is closed) the
// interface goes back to uvcvideo, which probes the camera again so that it streams; a
// camera that re-enumerates meanwhile gets uvcvideo bound by the kernel anyway. Over
// usbfs a stall is explained by the camera's request error code exactly as the driver
// explains it, so both ways give the same result codes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/KsControl.h"
#include "platform/KsTopology.h"
#include "platform/Result.h"
#include "platform/UsbVideo.h"
#include "platform/linux/UvcTransport.h"

namespace fw {


struct VcUnit {
  std::uint8_t id = 0;
  std::uint8_t subtype = 0;
  std::uint16_t terminal_type = 0;     // terminals only (wTerminalType)
  Guid extension_code;                 // extension units only
  std::vector<std::uint8_t> controls;  // extension units only: bmControls (as far as present)
};

// An extension unit as requests see it: its GUID and the controls its bmControls declare
// (bit s-1 for selector s). The uvcvideo driver knows exactly the declared controls.
struct ExtensionUnit {
  Guid guid;
  std::vector<std::uint8_t> controls;

  bool Declares(std::uint32_t selector) const {
    return selector >= 1 && selector <= controls.size() * 8 &&
           (controls[(selector - 1) / 8] >> ((selector - 1) % 8) & 1) != 0;
  }
};

// The units and terminals of VideoControl interface `interface_number` in configuration
// `configuration` (0: the first one) of a sysfs `descriptors` blob, in descriptor order.
// A descriptor that runs past the end stops the walk; a unit too short for its fields
// or repeating an id is left out.
std::vector<VcUnit> ParseVideoControlUnits(std::span<const std::uint8_t> descriptors, int interface_number,
                                           int configuration);

class LinuxKsTopology final : public KsTopology {
 public:
  explicit LinuxKsTopology(std::vector<VcUnit> units);

  HRESULT get_NumNodes(std::uint32_t* count) override;
  HRESULT get_NodeType(std::uint32_t node, Guid* type) override;
  HRESULT get_NodeName(std::uint32_t node, std::string* name) override;

  // Extension units by unit id.
  std::map<std::uint8_t, ExtensionUnit> ExtensionUnits() const;

 private:
  const VcUnit* Find(std::uint32_t node) const;
  std::vector<VcUnit> units_;
  std::uint32_t count_ = 0;
};

// Opens a video node (/dev/videoN) for UVCIOC_CTRL_QUERY: 0 or the errno of the failure.
int OpenUvcTransport(const std::string& node_path, std::unique_ptr<UvcXuTransport>* transport);

// How the control of one video function reaches its camera.
struct UvcCameraOpeners {
  // Opens the function's video node: 0 or the errno of the failure.
  std::function<int(std::unique_ptr<UvcXuTransport>*)> video_node;
  // Opens the camera's USB device over usbfs (empty: no such way).
  std::function<int(std::unique_ptr<UsbfsTransport>*)> usb_device;
  // The function's VideoControl interface.
  std::uint8_t interface_number = 0;
};

// The extension-unit control of a video function with these extension units. Its video
// node is opened only when a unit carries one of the vendor GUIDs: requests to any other
// unit never reach the camera, so a camera that is not ours is never opened (and needs no
// access rights). A node that cannot be opened fails with the errno table's call column
// (gone 0x800701B1, no permission 0x80070005).
HRESULT OpenLinuxKsControl(std::map<std::uint8_t, ExtensionUnit> units, const UvcCameraOpeners& openers,
                           std::unique_ptr<KsControl>* control);

class LinuxKsControl final : public KsControl {
 public:
  // `transport` is the video node (null: the camera is not reached); `usb_device` opens
  // the camera over usbfs when a request needs it.
  LinuxKsControl(std::unique_ptr<UvcXuTransport> transport, std::map<std::uint8_t, ExtensionUnit> extension_units,
                 std::function<int(std::unique_ptr<UsbfsTransport>*)> usb_device = {},
                 std::uint8_t interface_number = 0);
  // Gives the VideoControl interface back to uvcvideo when it was taken for usbfs.
  ~LinuxKsControl() override;
  LinuxKsControl(const LinuxKsControl&) = delete;
  LinuxKsControl& operator=(const LinuxKsControl&) = delete;

  HRESULT KsProperty(const KspNode& request, void* data, std::uint32_t length,
                     std::uint32_t* bytes_returned) override;

 private:
  // One request to a unit, by the driver or over usbfs: the result code.
  HRESULT Send(const ExtensionUnit& unit, std::uint8_t unit_id, std::uint8_t selector, std::uint8_t query,
               std::uint16_t size, std::uint8_t* data);
  // Opens the camera over usbfs and takes the VideoControl interface from uvcvideo.
  HRESULT TakeOverUsbfs();

  std::unique_ptr<UvcXuTransport> transport_;
  std::map<std::uint8_t, ExtensionUnit> extension_units_;
  std::function<int(std::unique_ptr<UsbfsTransport>*)> open_usb_device_;
  std::uint8_t interface_number_ = 0;
  std::unique_ptr<UsbfsTransport> usbfs_;  // set once requests go over usbfs
  int timeouts_in_a_row_ = 0;
};

}  // namespace fw
