/*
 * Reads USB devices and interfaces from the sysfs devices folder and turns them into Windows-style
 * instance ids, device paths, hub names, hardware ids and location strings, and back again. Device
 * and Interface each read one folder's attributes and reject names or values that do not form a
 * consistent bus position. Devices and Interfaces list the folder and sort the entries by
 * position. Resolve and ResolveHubName take an id apart, recover the bus from its token, read the
 * device anew and accept the id only if rebuilding it gives the same text. Every call reads sysfs
 * afresh, and UsbSysfs keeps only the root paths.
 */
#include "platform/linux/UsbSysfs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw::sysfs {

namespace {

namespace fs = std::filesystem;

// Formats into a 200-byte buffer, so a result is at most 199 characters and snprintf cuts anything
// longer.
template <typename... Args>
std::string Format(const char* format, Args... values) {
  char text[200];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// from_chars accepts no sign, blanks or "0x" prefix, and a value that overflows unsigned long sets
// an error. Trailing characters also fail, so "12 " and "" both give nullopt.
std::optional<unsigned long> ParseNumber(const std::string& text, int base) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::optional<unsigned long> NumberAttribute(const std::string& folder, const char* name, int base) {
  const auto text = UsbSysfs::ReadAttribute(folder, name);
  return text ? ParseNumber(*text, base) : std::nullopt;
}

// "4.2.1" -> {4, 2, 1}; "0" (a root hub) -> {}; nullopt for anything but ports joined by dots.
std::optional<std::vector<int>> DevpathPorts(const std::string& devpath) {
  // Tracing "2.1": the first round parses "2" and moves start to 2; the second finds no dot,
  // clamps dot to 3 and parses "1"; start becomes 4 and the loop ends. An empty part, as in "" or
  // "2.", fails the parse and gives nullopt.
  if (devpath == "0") return std::vector<int>{};
  std::vector<int> ports;
  std::size_t start = 0;
  while (start <= devpath.size()) {
    const std::size_t dot = std::min(devpath.find('.', start), devpath.size());
    const auto port = ParseNumber(devpath.substr(start, dot - start), 10);
    if (!port || *port == 0 || *port > 255) return std::nullopt;
    ports.push_back(static_cast<int>(*port));
    start = dot + 1;
  }
  return ports;
}

std::string ExpectedName(int busnum, const std::string& devpath) {
  // Bus 1 with devpath "0" gives "usb1"; bus 1 with "2.1" gives "1-2.1".
  return devpath == "0" ? "usb" + std::to_string(busnum) : std::to_string(busnum) + "-" + devpath;
}

// Keeps a name to a single entry of the devices folder, so it cannot reach a parent or a nested
// path.
bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

// Empty parts are kept, and an empty text gives one empty part, so callers can check an exact
// field count such as the four fields of "5&H&DP&PORT".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The bus token: two odd multiplications and two xor-shifts, each one invertible, so
// different buses never share a token.
constexpr std::uint32_t kMix1 = 0x9E3779B1u;
constexpr std::uint32_t kMix2 = 0x85EBCA6Bu;

// a must be odd. Then a*a is 1 modulo 8, so the starting guess is correct in its low 3 bits, and
// five rounds give 3, 6, 12, 24 and 48 bits, which covers all 32.
constexpr std::uint32_t InverseOdd(std::uint32_t a) {
  std::uint32_t x = a;  // Newton's iteration doubles the correct low bits each round
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}
static_assert(kMix1 * InverseOdd(kMix1) == 1u && kMix2 * InverseOdd(kMix2) == 1u);

constexpr std::uint32_t Scramble(std::uint32_t x) {
  x *= kMix1;
  x ^= x >> 16;
  x *= kMix2;
  x ^= x >> 13;
  return x;
}

constexpr std::uint32_t Unscramble(std::uint32_t x) {
  // A right shift by 13 needs three terms to undo on 32 bits (0, 13 and 26), because 39 is past
  // the word. The undo steps run in the reverse order of Scramble.
  x ^= (x >> 13) ^ (x >> 26);
  x *= InverseOdd(kMix2);
  // A shift of 16 is its own inverse on 32 bits, because applying it twice shifts the high half
  // off the word.
  x ^= x >> 16;
  x *= InverseOdd(kMix1);
  return x;
}
static_assert(Unscramble(Scramble(1)) == 1 && Unscramble(Scramble(4711)) == 4711);

// Vectors compare lexicographically, so the root hub's {} comes before {2}, which comes before
// {2,1} and then {3}: depth first by port. The empty fallback never applies to devices that passed
// Device, because Device rejects a malformed devpath.
bool LessByPosition(int bus_a, const std::string& devpath_a, int bus_b, const std::string& devpath_b) {
  if (bus_a != bus_b) return bus_a < bus_b;
  return DevpathPorts(devpath_a).value_or(std::vector<int>{}) < DevpathPorts(devpath_b).value_or(std::vector<int>{});
}

}  // namespace

std::string ToLower(std::string text) {
  // tolower gets the byte as unsigned char, because a negative char value passed to it is
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The bus number is scrambled and printed as eight uppercase hexadecimal digits; Resolve reverses
// this with Unscramble.
std::string BusToken(int busnum) { return Format("%08X", Scramble(static_cast<std::uint32_t>(busnum))); }

std::string InstanceId(const UsbDevice& device) {
  if (device.IsRootHub()) {
    return Format("USB\\ROOT_HUB%s\\4&%s&0&0000", device.bcd_usb >= 0x0300 ? "30" : "20",
                  BusToken(device.busnum).c_str());
  }
  // The port is printed in decimal, four digits, so port 1 gives "0001". The devpath is inserted
  // as read from sysfs.
  return Format("USB\\VID_%04X&PID_%04X\\5&%s&%s&%04d", device.vendor_id, device.product_id,
                BusToken(device.busnum).c_str(), device.devpath.c_str(), device.port);
}

std::string InterfaceInstanceId(const UsbDevice& device, int interface_number) {
  // The interface number appears twice: as two hexadecimal digits after MI_ and as four
  // hexadecimal digits in the last field, so interface 0 ends the id in "&0000".
  return Format("USB\\VID_%04X&PID_%04X&MI_%02X\\6&%s&%s&%04X", device.vendor_id, device.product_id,
                interface_number, BusToken(device.busnum).c_str(), device.devpath.c_str(), interface_number);
}

std::string DevicePath(const UsbDevice& device, int interface_number) {
  std::string id = InterfaceInstanceId(device, interface_number);
  std::replace(id.begin(), id.end(), '\\', '#');
  // The whole path, class GUID included, is lower-cased after the backslashes become '#'.
  return ToLower("\\\\?\\" + id + "#" + kCameraInterfaceClass + "\\global");
}

std::string HubName(const UsbDevice& hub) {
  std::string id = InstanceId(hub);
  std::replace(id.begin(), id.end(), '\\', '#');
  // Unlike DevicePath it keeps the case of InstanceId; ResolveHubName compares without regard to
  // case.
  return id + "#" + kHubInterfaceClass;
}

std::vector<std::string> HardwareIds(const UsbDevice& device) {
  // The most specific id, with the revision, comes first.
  return {Format("USB\\VID_%04X&PID_%04X&REV_%04X", device.vendor_id, device.product_id, device.bcd_device),
          Format("USB\\VID_%04X&PID_%04X", device.vendor_id, device.product_id)};
}

std::string UsbSysfs::DevicesFolder() const { return JoinPath(root_.sys, "bus/usb/devices"); }

std::optional<std::string> UsbSysfs::ReadAttribute(const std::string& folder, const char* name) {
  auto text = ReadStringAttribute(folder, name);
  if (!text) return std::nullopt;
  // The byte goes to isspace as unsigned char. Trailing blanks are dropped first, then leading
  // ones.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text->empty() && blank(text->back())) text->pop_back();
  const auto first = std::find_if_not(text->begin(), text->end(), blank);
  text->erase(text->begin(), first);
  return text;
}

std::optional<std::string> UsbSysfs::ReadStringAttribute(const std::string& folder, const char* name) {
  // A device unplugged while it is read fails the read (ENODEV): no value.
  std::string text;
  if (ReadWholeFile(JoinPath(folder, name), kAttributeFile, &text) != S_OK) return std::nullopt;
  // Only one final newline is removed, so other blanks in string descriptors are kept.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string UsbSysfs::LinkTargetName(const std::string& link) {
  std::error_code error;
  // canonical follows every link in the chain, and any failure, such as a dangling link, gives an
  // empty name.
  const fs::path target = fs::canonical(link, error);
  return error ? std::string() : target.filename().string();
}

std::optional<UsbDevice> UsbSysfs::Device(const std::string& name) const {
  // A ':' marks an interface folder, which Interface handles.
  if (!SafeName(name) || name.find(':') != std::string::npos) return std::nullopt;
  const std::string folder = JoinPath(DevicesFolder(), name);
  UsbDevice device;
  device.name = name;
  const auto busnum = NumberAttribute(folder, "busnum", 10);
  const auto devpath = ReadAttribute(folder, "devpath");
  const auto vendor = NumberAttribute(folder, "idVendor", 16);
  const auto product = NumberAttribute(folder, "idProduct", 16);
  // busnum must be between 1 and 0xFFFF, the same range Resolve accepts after unscrambling a
  // token. Without devpath or the two ids the folder is not taken as a device.
  if (!busnum || *busnum == 0 || *busnum > 0xFFFF || !devpath || !vendor || !product) return std::nullopt;
  device.busnum = static_cast<int>(*busnum);
  device.devpath = *devpath;
  const auto ports = DevpathPorts(device.devpath);
  // The name must be the one the kernel gives this bus position; the ids built from
  // busnum and devpath are then taken back to the same folder.
  if (!ports || ExpectedName(device.busnum, device.devpath) != name) return std::nullopt;
  // The port is the last element of the devpath: "2.1" gives 1, and a root hub gives 0.
  device.port = ports->empty() ? 0 : ports->back();
  device.vendor_id = static_cast<std::uint16_t>(*vendor);
  device.product_id = static_cast<std::uint16_t>(*product);
  // Missing or unparsable optional attributes read as 0 instead of rejecting the device.
  device.bcd_device = static_cast<std::uint16_t>(NumberAttribute(folder, "bcdDevice", 16).value_or(0));
  device.device_class = static_cast<std::uint8_t>(NumberAttribute(folder, "bDeviceClass", 16).value_or(0));
  device.devnum = static_cast<int>(NumberAttribute(folder, "devnum", 10).value_or(0));
  device.max_child = static_cast<int>(NumberAttribute(folder, "maxchild", 10).value_or(0));
  device.configuration = static_cast<int>(NumberAttribute(folder, "bConfigurationValue", 10).value_or(0));
  // Descriptors that cannot be read leave the list empty (ReadWholeFile clears it).
  ReadWholeFile(JoinPath(folder, "descriptors"), kDescriptorFile, &device.descriptors);
  if (device.descriptors.size() >= 4) {
    // bcdUSB is stored little-endian at bytes 2 and 3 of the device descriptor, so bytes 0x00 0x02
    // give 0x0200.
    device.bcd_usb = static_cast<std::uint16_t>(device.descriptors[2] | device.descriptors[3] << 8);
  }
  return device;
}

std::optional<UsbInterface> UsbSysfs::Interface(const std::string& name) const {
  const std::size_t colon = name.find(':');
  // A colon at position 0 would leave no device part.
  if (!SafeName(name) || colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string folder = JoinPath(DevicesFolder(), name);
  const auto number = NumberAttribute(folder, "bInterfaceNumber", 16);
  if (!number || *number > 0xFF) return std::nullopt;
  UsbInterface usb_interface;
  usb_interface.name = name;
  usb_interface.device_name = name.substr(0, colon);
  // The kernel names a root hub's interfaces after bus and devpath "0", as in "1-0:1.0", while the
  // hub itself is "usb1".
  if (usb_interface.device_name.ends_with("-0")) {  // an interface of a root hub
    usb_interface.device_name = "usb" + usb_interface.device_name.substr(0, usb_interface.device_name.size() - 2);
  }
  usb_interface.number = static_cast<int>(*number);
  usb_interface.interface_class = static_cast<std::uint8_t>(NumberAttribute(folder, "bInterfaceClass", 16).value_or(0));
  usb_interface.interface_subclass =
      static_cast<std::uint8_t>(NumberAttribute(folder, "bInterfaceSubClass", 16).value_or(0));
  return usb_interface;
}

HRESULT UsbSysfs::Devices(std::vector<UsbDevice>* devices) const {
  // Any entry that fails Device, interfaces included, is skipped.
  devices->clear();
  std::error_code error;
  for (fs::directory_iterator it(DevicesFolder(), error), end; !error && it != end; it.increment(error)) {
    if (auto device = Device(it->path().filename().string())) devices->push_back(std::move(*device));
  }
  if (error) return ResultFromErrno(error.value());
  std::sort(devices->begin(), devices->end(), [](const UsbDevice& a, const UsbDevice& b) {
    return LessByPosition(a.busnum, a.devpath, b.busnum, b.devpath);
  });
  return S_OK;
}

HRESULT UsbSysfs::Interfaces(std::vector<UsbInterface>* interfaces) const {
  interfaces->clear();
  std::vector<UsbDevice> devices;
  // Devices are read first so their order sets the order of the interfaces; an interface whose
  // device is not listed is dropped.
  if (const HRESULT hr = Devices(&devices); Failed(hr)) return hr;
  std::error_code error;
  std::vector<UsbInterface> found;
  for (fs::directory_iterator it(DevicesFolder(), error), end; !error && it != end; it.increment(error)) {
    if (auto usb_interface = Interface(it->path().filename().string())) found.push_back(std::move(*usb_interface));
  }
  if (error) return ResultFromErrno(error.value());
  // In device order, then by interface number.
  for (const UsbDevice& device : devices) {
    const std::size_t first = interfaces->size();
    for (const UsbInterface& usb_interface : found) {
      if (usb_interface.device_name == device.name) interfaces->push_back(usb_interface);
    }
    // Only the slice appended for this device is sorted, which keeps the device order outside it.
    std::sort(interfaces->begin() + static_cast<std::ptrdiff_t>(first), interfaces->end(),
              [](const UsbInterface& a, const UsbInterface& b) { return a.number < b.number; });
  }
  return S_OK;
}

std::optional<UsbDevice> UsbSysfs::Parent(const UsbDevice& device) const {
  if (device.IsRootHub()) return std::nullopt;
  const std::size_t dot = device.devpath.rfind('.');
  // "2.1.3" on bus 1 leads to "1-2.1", and "4" leads to the root hub "usb1". The parent is read
  // anew and is nullopt if it has gone.
  return Device(dot == std::string::npos ? ExpectedName(device.busnum, "0")
                                         : ExpectedName(device.busnum, device.devpath.substr(0, dot)));
}

std::optional<UsbDevice> UsbSysfs::Child(const UsbDevice& hub, int port) const {
  // Port 3 of root hub usb1 is "1-3"; port 3 of hub "1-2.1" is "1-2.1.3".
  const std::string devpath = hub.IsRootHub() ? std::to_string(port) : hub.devpath + "." + std::to_string(port);
  return Device(ExpectedName(hub.busnum, devpath));
}

std::vector<UsbDevice> UsbSysfs::RootHubs() const {
  std::vector<UsbDevice> devices;
  // A folder that cannot be read gives an empty list.
  if (Failed(Devices(&devices))) return {};
  std::erase_if(devices, [](const UsbDevice& device) { return !device.IsRootHub(); });
  return devices;
}

std::string UsbSysfs::Location(const UsbDevice& device) const {
  std::vector<UsbDevice> devices;
  if (Failed(Devices(&devices))) return "";
  return Location(device, devices);
}

std::string UsbSysfs::Location(const UsbDevice& device, const std::vector<UsbDevice>& devices) const {
  const auto hub = Parent(device);
  if (!hub) return "";
  int number = 0;
  // Hubs are counted from 1 in list order, root hubs included. For usb1, hub 1-2 and camera 1-2.1,
  // the camera's parent is the second hub, so the result is "Port_#0001.Hub_#0002". A parent that
  // is not in the list gives "".
  for (const UsbDevice& candidate : devices) {
    if (!candidate.IsHub()) continue;
    ++number;
    if (candidate.name == hub->name) return Format("Port_#%04d.Hub_#%04d", device.port, number);
  }
  return "";
}

std::optional<ResolvedId> UsbSysfs::Resolve(const std::string& instance_id) const {
  const std::vector<std::string> parts = Split(instance_id, '\\');
  // Splitting on '\\' must give exactly three parts: "USB", the ids and the instance field.
  if (parts.size() != 3 || !EqualNoCase(parts[0], "USB")) return std::nullopt;
  const std::vector<std::string> fields = Split(parts[2], '&');
  // The four fields are tier, token, devpath and port or interface; the token must have eight
  // digits, as BusToken writes it.
  if (fields.size() != 4 || fields[1].size() != 8) return std::nullopt;
  const auto token = ParseNumber(fields[1], 16);
  if (!token) return std::nullopt;
  const std::uint32_t busnum = Unscramble(static_cast<std::uint32_t>(*token));
  if (busnum == 0 || busnum > 0xFFFF) return std::nullopt;
  // Device applies SafeName and the position checks to the rebuilt name, so a devpath field with
  // '/' or a mismatched bus is rejected here.
  auto device = Device(ExpectedName(static_cast<int>(busnum), fields[2]));
  if (!device) return std::nullopt;

  ResolvedId resolved{std::move(*device), std::nullopt};
  std::string rebuilt;
  // Tier "6" is an interface id. Any other tier is checked by rebuilding the device id, which uses
  // the root hub or device form as the device requires.
  if (fields[0] == "6") {
    const auto number = ParseNumber(fields[3], 16);
    if (!number || *number > 0xFF) return std::nullopt;
    // The sysfs interface name uses the current configuration and the decimal interface number,
    // for example "1-4:1.0".
    const std::string name = resolved.device.name + ":" + std::to_string(resolved.device.configuration) + "." +
                             std::to_string(*number);
    if (!Interface(name)) return std::nullopt;
    resolved.interface_number = static_cast<int>(*number);
    rebuilt = InterfaceInstanceId(resolved.device, *resolved.interface_number);
  } else {
    rebuilt = InstanceId(resolved.device);
  }
  // Identity, tier and fields must all be what the device at that position has now.
  if (!EqualNoCase(rebuilt, instance_id)) return std::nullopt;
  return resolved;
}

std::optional<UsbDevice> UsbSysfs::ResolveHubName(const std::string& hub_name) const {
  // The suffix is matched without regard to case, so the lower-case form of a hub name is accepted
  // too.
  const std::string suffix = std::string("#") + kHubInterfaceClass;
  if (hub_name.size() <= suffix.size() ||
      !EqualNoCase(hub_name.substr(hub_name.size() - suffix.size()), suffix)) {
    return std::nullopt;
  }
  std::string id = hub_name.substr(0, hub_name.size() - suffix.size());
  // Turning every '#' back into '\\' works because the other parts of a hub id contain no '#'.
  std::replace(id.begin(), id.end(), '#', '\\');
  auto resolved = Resolve(id);
  // Interface ids and devices that are not hubs are rejected.
  if (!resolved || resolved->interface_number || !resolved->device.IsHub()) return std::nullopt;
  return std::move(resolved->device);
}

}  // namespace fw::sysfs
