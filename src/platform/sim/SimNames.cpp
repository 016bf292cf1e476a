/*
 * Builds the Windows-style text names of bench objects: controller, hub and device instance ids,
 * hub names, device paths, hardware ids and locations. Where Windows would use a random-looking
 * part, a case-insensitive hash of the object's label is used instead. Interface ids, device paths
 * and serial-less device ids also hash the current generation, so they change with each
 * re-enumeration. Hub names and input ids are derived from the other texts by swapping separators
 * and letter case.
 */
#include "platform/sim/SimNames.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace fw {

namespace {

constexpr const char* kHubInterfaceClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
constexpr const char* kCameraInterfaceClass = "{e5323777-f976-4f5b-9b55-b94699c46e44}";

std::uint32_t Hash(std::string_view text) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : text) {
    // Characters are lowercased before hashing, so labels that differ only in case hash alike, in
    // line with the case-insensitive comparisons of the callers.
    h ^= static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(c)));
    h *= 16777619u;
  }
  return h;
}

std::string Format(const char* format, auto... values) {
  // Output longer than 159 characters is truncated.
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Windows uses a device's serial number as its instance id only when every character is
// printable ASCII other than a comma.
bool UsableSerial(const std::string& serial) {
  // Empty serials and serials longer than 126 characters are refused as well.
  if (serial.empty() || serial.size() > 126) return false;
  for (char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',') return false;
  }
  return true;
}

std::string InterfacePart(const sim::Bench& bench, sim::UsbDevice& device) {
  const sim::VirtualHub* hub = bench.HubOf(device);
  // A device with no hub counts as depth 0, so the first field is 6 plus the hub depth.
  const int depth = hub != nullptr ? hub->Depth() : 0;
  const std::uint32_t generation = device.Generation();
  // The generation is hashed in, so after re-enumeration the interface id and the device path both
  // change.
  return Format("%d&%X&0&%04X", 6 + depth, Hash(device.Label() + "|interface|" + std::to_string(generation)),
                device.Identity().interface_number);
}

}  // namespace

std::string SimControllerInstanceId(const sim::HostController& controller) {
  // The last field is the index times 8, in two hex digits. For example, index 2 gives "10".
  return Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_00\\3&%X&0&%02X", controller.config.pci_vendor,
                controller.config.pci_device, Hash("controller|" + std::to_string(controller.config.index)),
                controller.config.index * 8);
}

std::string SimHubInstanceId(const sim::VirtualHub& hub) {
  if (hub.IsRoot()) return Format("USB\\ROOT_HUB30\\4&%X&0&0", Hash("root|" + std::to_string(hub.Controller())));
  return Format("USB\\VID_%04X&PID_%04X\\%d&%X&0&%d", hub.Config().vendor_id, hub.Config().product_id,
                4 + hub.Depth(), Hash("hub|" + hub.Label()), hub.UpstreamPort());
}

std::string SimHubName(const sim::VirtualHub& hub) {
  std::string name = SimHubInstanceId(hub);
  for (char& c : name) {
    // For example, "USB\ROOT_HUB30\4&..." becomes "USB#ROOT_HUB30#4&..." followed by "#" and the
    // class GUID.
    if (c == '\\') c = '#';
  }
  return name + "#" + kHubInterfaceClass;
}

std::string SimDeviceInstanceId(const sim::Bench& bench, sim::UsbDevice& device) {
  const sim::UsbIdentity id = device.Identity();
  std::string text = Format("USB\\VID_%04X&PID_%04X\\", id.vendor_id, id.product_id);
  // With a usable serial, the id is the upper-cased serial and does not depend on port or
  // generation.
  if (UsableSerial(id.serial)) return text + Upper(id.serial);
  const sim::VirtualHub* hub = bench.HubOf(device);
  // Without one, the id uses 5 plus the hub depth, a hash of label and generation, and the port
  // number.
  return text + Format("%d&%X&0&%d", 5 + (hub != nullptr ? hub->Depth() : 0),
                       Hash(device.Label() + "|device|" + std::to_string(device.Generation())), bench.PortOf(device));
}

std::string SimInterfaceInstanceId(const sim::Bench& bench, sim::UsbDevice& device) {
  const sim::UsbIdentity id = device.Identity();
  return Format("USB\\VID_%04X&PID_%04X&MI_%02X\\", id.vendor_id, id.product_id, id.interface_number) +
         InterfacePart(bench, device);
}

std::string SimDevicePath(const sim::Bench& bench, sim::UsbDevice& device) {
  const sim::UsbIdentity id = device.Identity();
  // The whole path is lowercased, class GUID and "\global" included.
  return Lower(Format("\\\\?\\usb#vid_%04x&pid_%04x&mi_%02x#", id.vendor_id, id.product_id, id.interface_number) +
               InterfacePart(bench, device) + "#" + kCameraInterfaceClass + "\\global");
}

std::vector<std::string> SimHardwareIds(sim::UsbDevice& device) {
  const sim::UsbIdentity id = device.Identity();
  // The first id includes the revision, the second omits it.
  return {Format("USB\\VID_%04X&PID_%04X&REV_%04X", id.vendor_id, id.product_id, id.revision),
          Format("USB\\VID_%04X&PID_%04X", id.vendor_id, id.product_id)};
}

std::string SimLocation(const sim::Bench& bench, const sim::UsbDevice& device) {
  const sim::VirtualHub* hub = bench.HubOf(device);
  // A device with no hub gets hub number 0.
  return Format("Port_#%04d.Hub_#%04d", bench.PortOf(device), hub != nullptr ? hub->HubNumber() : 0);
}

std::string SimInputInstanceId(const sim::VirtualInput& input) {
  std::string_view path = input.device_path;
  // The "\\?\" prefix is dropped, the text is cut before the "#{" class part, '#' becomes '\', and
  // the result is upper-cased. For example, "\\?\root#image#0000#{...}\global" gives
  // "ROOT\IMAGE\0000".
  if (path.rfind("\\\\?\\", 0) == 0) path.remove_prefix(4);
  const std::size_t class_at = path.find("#{");
  std::string id(path.substr(0, class_at));
  for (char& c : id) {
    if (c == '#') c = '\\';
  }
  return Upper(id);
}

}  // namespace fw
