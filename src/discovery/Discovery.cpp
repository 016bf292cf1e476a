#include "discovery/Discovery.h"

#include "discovery/DiscoveryDetail.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "devlink/CDebugMessage.h"
#include "devlink/IdentifyChip.h"
#include "devlink/OverrideHook.h"
#include "devlink/core.h"
#include "platform/Backend.h"
#include "platform/DeviceTree.h"

namespace fw {

namespace {

std::mutex g_list_mutex;
std::vector<CameraListEntry> g_list;

std::atomic<PortNumbering> g_port_numbering{PortNumbering::kCorrectInterface2};

constexpr std::uint16_t kChipTypeRegister = 0x20FF;

std::string Cut(std::string text, std::size_t size) {
  if (text.size() >= size) text.resize(size - 1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // a blank, a zero byte or any other character counts as 0
}

// Four hexadecimal digits at `at` of a hardware id; characters past its end count as 0.
std::uint16_t HexField(std::string_view text, std::size_t at) {
  std::uint16_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    value = static_cast<std::uint16_t>(value << 4 | HexDigit(i < text.size() ? text[i] : '\0'));
  }
  return value;
}

// The interface number: the decimal number after "mi_" in the second backslash part of an
// instance id ("usb\vid_2f1d&pid_0b19&mi_02\..." gives 2); 0 without one.
std::uint8_t InterfaceNumber(std::string_view instance_id) {
  const std::size_t first = instance_id.find('\\');
  if (first == std::string_view::npos) return 0;
  std::string_view second = instance_id.substr(first + 1);
  second = second.substr(0, second.find('\\'));
  while (!second.empty()) {
    const std::size_t amp = second.find('&');
    const std::string_view part = second.substr(0, amp);
    if (part.size() >= 3 && ToLowerText(part.substr(0, 3)) == "mi_") {
      unsigned value = 0;
      for (std::size_t i = 3; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i) {
        value = value * 10 + static_cast<unsigned>(part[i] - '0');
        if (value > 255) break;
      }
      return static_cast<std::uint8_t>(value);
    }
    if (amp == std::string_view::npos) break;
    second.remove_prefix(amp + 1);
  }
  return 0;
}

// The position of a device's instance id in a search-form path: found, and not at its
// first character.
bool InstanceIdInPath(const std::string& search_path, const std::string& instance_id_lower) {
  if (instance_id_lower.empty()) return false;
  const std::size_t at = search_path.find(instance_id_lower);
  return at != std::string::npos && at != 0;
}

}  // namespace

void SetPortNumbering(PortNumbering numbering) { g_port_numbering.store(numbering); }

PortNumbering CurrentPortNumbering() { return g_port_numbering.load(); }

std::string ToLowerText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string PathForSearch(std::string_view device_path) {
  std::string text = ToLowerText(device_path);
  std::replace(text.begin(), text.end(), '#', '\\');
  return text;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return ToLowerText(text).find(ToLowerText(needle)) != std::string::npos;
}

bool IsUsbDevicePath(std::string_view device_path) {
  return device_path.size() >= 7 && ToLowerText(device_path.substr(4, 3)) == "usb";
}

std::vector<CameraListEntry> CameraList() {
  std::lock_guard lock(g_list_mutex);
  return g_list;
}

void ClearCameraList() {
  std::lock_guard lock(g_list_mutex);
  g_list.clear();
}

namespace detail {

// Fills the identity and position of a matched device node; shared with
// camera::Get_information_OS, which decides on the port correction itself.
void FillFromDeviceNode(OSDeviceInfo* info, const DeviceNode& node, std::string_view device_path,
                        bool correct_interface2_port) {
  info->device_path = Cut(std::string(device_path), kInfoTextSize);
  info->instance_id = Cut(ToLowerText(node.instance_id), kInfoTextSize);
  info->interface = InterfaceNumber(info->instance_id);
  info->port = static_cast<std::uint8_t>(node.address & 0xFF);
  if (correct_interface2_port && info->interface == 2 && info->port > 1) {
    info->port = static_cast<std::uint8_t>(info->port - 2);
  }
  info->location = Cut(node.location, kInfoTextSize);
  const std::string hardware_id = node.hardware_ids.empty() ? std::string() : node.hardware_ids.front();
  info->vendor_id = HexField(hardware_id, 8);
  info->product_id = HexField(hardware_id, 17);
  info->revision = HexField(hardware_id, 26);
  std::string parent;
  std::string grandparent;
  if (DeviceTree* tree = ActiveBackend().tree;
      tree != nullptr && tree->Parent(node.instance_id, &parent) == S_OK && tree->Parent(parent, &grandparent) == S_OK) {
    info->hub_instance_id = Cut(grandparent, kInfoTextSize);
  }
}

// Searches one device class for the device of this path. 0 matched, 1 the list could not
// be read, 2 no device of the class matched.
int FindDeviceNode(const Guid& device_class, std::string_view device_path, DeviceNode* found) {
  DeviceTree* tree = ActiveBackend().tree;
  std::vector<DeviceNode> devices;
  if (tree == nullptr || tree->PresentDevices(device_class, &devices) != S_OK) return 1;
  const std::string search_path = PathForSearch(device_path);
  for (DeviceNode& node : devices) {
    if (InstanceIdInPath(search_path, ToLowerText(node.instance_id))) {
      *found = std::move(node);
      return 0;
    }
  }
  return 2;
}

}  // namespace detail

HRESULT Get_information_OS_By_DevicePath(OSDeviceInfo* info, std::string_view device_path, const Guid* device_class) {
  if (info == nullptr) return E_INVALIDARG;
  *info = OSDeviceInfo{};
  const Guid classes[2] = {device_class != nullptr ? *device_class : kImagingDeviceClass, kCameraDeviceClass};
  const int class_count = device_class != nullptr ? 1 : 2;
  for (int i = 0; i < class_count; ++i) {
    DeviceNode node;
    const int found = detail::FindDeviceNode(classes[i], device_path, &node);
    if (found == 1) return 1;
    if (found == 0) {
      detail::FillFromDeviceNode(info, node, device_path, true);
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT Howmany_Quorvan_NormalCamera(std::vector<CameraListEntry>* list) {
  if (list == nullptr) return E_INVALIDARG;
  list->clear();
  VideoInputs* inputs = ActiveBackend().inputs;
  if (inputs == nullptr) {
    FW_ERR("Create the System Device Enumerator.\r\n");
    FW_ERR("[0x%X]", static_cast<unsigned>(E_NOINTERFACE));
    return E_NOINTERFACE;
  }
  std::vector<VideoInput> found;
  if (const HRESULT hr = inputs->Enumerate(&found); hr != S_OK) {
    FW_ERR(" Obtain a class enumerator for the video compressor category fail (0x%X)\r\n", static_cast<unsigned>(hr));
    return hr;
  }

  for (const VideoInput& input : found) {
    // A temporary record: a channel of its own and the opened interfaces.
    core record;
    record.OwnChannel();

    const std::string path = Cut(ToLowerText(input.device_path), kReadPathSize);
    FW_DBG("Read DevicePath : %s\r\n", path.c_str());
    if (!IsUsbDevicePath(path)) continue;

    std::unique_ptr<KsControl> control;
    std::unique_ptr<KsTopology> topology;
    HRESULT hr = inputs->Open(input.device_path, &control, &topology);
    if (hr == S_OK && (control == nullptr || topology == nullptr)) hr = E_NOINTERFACE;
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      continue;
    }
    record.AttachControl(std::move(control));
    hr = OpenChannel(record.pExt, topology.get());
    topology.reset();
    if (hr != S_OK) {
      FW_TRACE_FAILURE(hr);
      continue;
    }

    CameraListEntry entry;
    if (Get_information_OS_By_DevicePath(&entry.info, input.device_path) != S_OK) continue;
    // The listing names each camera as the camera stack does.
    entry.info.friendly_name = Cut(input.friendly_name, kInfoTextSize);
    entry.status = kStatusIdentified;
    std::uint8_t chip_type = 0;
    hr = record.ReadASICRegister(kChipTypeRegister, &chip_type);
    if (hr == S_OK) {
      hr = IdentifyChip(record, chip_type, entry.info.vendor_id, entry.info.product_id, entry.info.revision);
    }
    if (hr != S_OK) {
      FW_ERR("chip detection fail, next.");
      continue;
    }
    FW_DBG("chip detection ok.");
    entry.device_path = Cut(ToLowerText(input.device_path), kListPathSize);
    entry.letter = record.FirstLetter();
    entry.second_letter = record.SecondLetter();
    list->push_back(std::move(entry));
  }
  return S_OK;
}

HRESULT m_cam_finder::Howmany_Quorvan_Camera(std::int32_t* count,
                                             std::uint8_t mode,
                                             std::array<OSDeviceInfo, kCameraTableSize>* table) {
  const OverrideArg args[] = {static_cast<void*>(count), std::int64_t{mode}, static_cast<void*>(table)};
  const HRESULT answer = OfferOverride("m_cam_finder::Howmany_Quorvan_Camera", args);
  if (answer != kNotOverridden) return answer;
  if (count == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }

  ClearCameraList();
  std::vector<CameraListEntry> list;
  const HRESULT hr = Howmany_Quorvan_NormalCamera(&list);
  *count = static_cast<std::int32_t>(list.size());
  if (table != nullptr) {
    table->fill(OSDeviceInfo{});
    for (std::size_t i = 0; i < list.size() && i < table->size(); ++i) (*table)[i] = list[i].info;
  }
  {
    std::lock_guard lock(g_list_mutex);
    g_list = std::move(list);
  }
  return hr;
}

}  // namespace fw
