// Device discovery: finding the maker's cameras among the video input devices, reading
// each one's USB identity and position from the device tree, and the process-wide list
// of cameras that an enumeration leaves behind.
//
// A video input is one of our cameras when its device path is a USB path, it opens with
// the extension-unit request and topology interfaces, its extension unit carries the four
// register controls, and its chip answers the identification (devlink/IdentifyChip.h).
// Everything goes through fw::ActiveBackend(): `inputs` for the video inputs, `tree` for
// the device tree, `hubs` for the hub walk (discovery/HubWalk.h). Without an installed
// backend there is nothing to find: the enumeration fails with E_NOINTERFACE and no
// camera is listed.
//
// Opening a camera (the camera::QuorvanCam_Init_* operations, camera/camera.h) attaches
// a device record to one of them; see DiscoveryOpen.cpp.
//
// Port numbers. The port of a camera is the first byte of its address in the device tree
// (the port on its parent hub). For the video function of a composite device on interface
// 2 the tool has always reported that port minus 2 (when the port is above 1), and hub-port
// re-opening compares ports in that form, so Get_information_OS_By_DevicePath always
// applies this correction. camera::Get_information_OS applies it only on systems that
// count as "newer than 6.1" (the Windows version test of the original tool). Linux has no
// such version: the process-wide PortNumbering setting stands in for it, and its default
// behaves as a newer system, so both operations report the same port and a camera found by
// Get_information_OS re-opens by hub and port. Tests set kAddressAsIs to reach the
// behaviour of the old systems. The hub walk itself always looks at the device's real
// port (the address), since that is where the device sits on the hub.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"
#include "platform/Result.h"

namespace fw {

// Texts of OSDeviceInfo are cut to this many bytes, terminator included (259 characters).
inline constexpr std::size_t kInfoTextSize = 260;
// The device path of a camera list entry holds at most 519 characters.
inline constexpr std::size_t kListPathSize = 520;
// A device path read from an input is cut to 255 characters (a 256-byte buffer).
inline constexpr std::size_t kReadPathSize = 256;
// Records of the table m_cam_finder::Howmany_Quorvan_Camera fills.
inline constexpr std::size_t kCameraTableSize = 20;
// Status of a list entry whose chip was identified during the enumeration.
inline constexpr std::uint8_t kStatusIdentified = 200;
// Result of an opening by enumeration that found no fitting camera.
inline constexpr HRESULT kNoFittingCamera = 1248;
// Result of camera::QuorvanCam_Init_IC for a letter outside 'e' to 'r'.
inline constexpr HRESULT kBadChipLetter = 160;

// The device information record of one camera. Texts are cut to kInfoTextSize - 1 bytes.
struct OSDeviceInfo {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t revision = 0;   // bcdDevice
  std::uint8_t port = 0;        // port on the parent hub (see "Port numbers" above)
  std::uint8_t interface = 0;   // the mi_ number of the instance id
  std::string location;         // location information
  std::string hub_instance_id;  // device instance id of the device's grandparent (the hub)
  std::string hub_name;         // not filled by discovery
  std::string instance_id;      // device instance id of the camera interface, lower case
  std::string friendly_name;
  std::string device_path;      // as given
};

// One camera of the process-wide list.
struct CameraListEntry {
  std::string device_path;  // lower case, at most kListPathSize - 1 characters
  OSDeviceInfo info;
  std::uint8_t status = 0;  // kStatusIdentified
  char letter = 'd';        // first letter of the chip code
  char second_letter = 'd'; // its second letter (for listings: the code selects the family)
};

// How camera::Get_information_OS numbers the port of a video function on interface 2.
enum class PortNumbering {
  kCorrectInterface2,  // as a system newer than 6.1: port - 2 when the port is above 1
  kAddressAsIs,        // as a system of version 6.1 or older: the address as it is
};
void SetPortNumbering(PortNumbering numbering);
PortNumbering CurrentPortNumbering();

// The camera list: a copy of it, and emptying it (a camera object's destruction does).
// The list is guarded: enumerations and readers may run on different threads.
std::vector<CameraListEntry> CameraList();
void ClearCameraList();

class m_cam_finder {
 public:
  // Rebuilds the camera list and counts its cameras. `mode` is only offered to the
  // override hook (the application passes 200). A table, when given, is cleared and
  // receives the device information of the first kCameraTableSize cameras in list order.
  // Returns the enumeration's result (0 on success); E_INVALIDARG for a null count.
  static HRESULT Howmany_Quorvan_Camera(std::int32_t* count, std::uint8_t mode,
                                        std::array<OSDeviceInfo, kCameraTableSize>* table = nullptr);
};

// Builds the camera list from the video inputs of the active backend: every USB input
// that opens with its extension unit and whose chip is identified, in the system's order.
// Each entry's information is that of Get_information_OS_By_DevicePath, with the input's
// friendly name. Returns 0, or the failure of the input listing.
HRESULT Howmany_Quorvan_NormalCamera(std::vector<CameraListEntry>* list);

// Fills `info` from the device tree for the device with this device path: the present
// devices of `device_class` (null: the imaging class, then the camera class) are searched
// for one whose instance id occurs in the path. Returns 0 (also when no device matched,
// `info` then keeps only its cleared fields), 1 when the device list cannot be read;
// E_INVALIDARG for a null record.
HRESULT Get_information_OS_By_DevicePath(OSDeviceInfo* info, std::string_view device_path,
                                         const Guid* device_class = nullptr);

// Text helpers of the discovery rules.
// Whether characters 4 to 6 of a device path are "usb" in either case.
bool IsUsbDevicePath(std::string_view device_path);
std::string ToLowerText(std::string_view text);
// '#' turned into '\' and lower-cased: the form instance ids are searched in.
std::string PathForSearch(std::string_view device_path);
// Whether `needle` occurs in `text`, without regard to letter case.
bool ContainsNoCase(std::string_view text, std::string_view needle);

}  // namespace fw
