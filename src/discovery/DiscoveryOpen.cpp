// Attaching a camera object to one camera: the camera::QuorvanCam_Init_* operations, the
// acceptance they share, and camera::Get_information_OS.
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "devlink/IdentifyChip.h"
#include "devlink/OverrideHook.h"
#include "discovery/DiscoveryDetail.h"
#include "image/ImageLayout.h"
#include "platform/Backend.h"
#include "platform/Clock.h"

namespace fw {

namespace {

constexpr std::uint16_t kChipTypeRegister = 0x20FF;
constexpr std::uint16_t kLpml1Register = 0x2501;

std::string Cut(std::string text, std::size_t size) {
  if (text.size() >= size) text.resize(size - 1);
  return text;
}

// The video inputs of the active backend; E_NOINTERFACE without one.
HRESULT ListInputs(std::vector<VideoInput>* found) {
  VideoInputs* inputs = ActiveBackend().inputs;
  if (inputs == nullptr) return E_NOINTERFACE;
  return inputs->Enumerate(found);
}

// Splits a text at '\' and '&', dropping empty parts.
std::vector<std::string> SplitIdParts(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\' || c == '&') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool ParseHexPart(const std::string& part, std::uint16_t* value) {
  if (part.size() < 8) return false;
  std::uint32_t number = 0;
  for (std::size_t i = 4; i < part.size(); ++i) {
    const char c = part[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    number = (number << 4 | static_cast<std::uint32_t>(digit)) & 0xFFFFFu;
  }
  *value = static_cast<std::uint16_t>(number);
  return true;
}

// The vendor and product ids of a USB device path: the parts "vid_xxxx" and "pid_xxxx"
// that follow each other when the path ('#' read as '\') is split at '\' and '&'.
bool ParsePathIds(std::string_view device_path, std::uint16_t* vendor_id, std::uint16_t* product_id) {
  const std::vector<std::string> parts = SplitIdParts(PathForSearch(device_path));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].rfind("vid_", 0) != 0) continue;
    if (parts[i + 1].rfind("pid_", 0) != 0) return false;
    return ParseHexPart(parts[i], vendor_id) && ParseHexPart(parts[i + 1], product_id);
  }
  return false;
}

// The third backslash part of an instance id (its serial or instance part).
std::string SerialPart(const std::string& instance_id) {
  const std::size_t first = instance_id.find('\\');
  if (first == std::string::npos) return {};
  const std::size_t second = instance_id.find('\\', first + 1);
  if (second == std::string::npos) return {};
  return instance_id.substr(second + 1);
}

}  // namespace

void camera::RejectCamera() {
  if (!hand_) return;
  hand_->ReleaseControl();
  hand_->has_camera_property = false;
  if (hand_->pExt != nullptr) {
    hand_->pExt->dt = kTransportNotProbed;
    hand_->pExt->chip = {'d', 'd'};
  }
}

HRESULT camera::AcceptCamera(const VideoInput& input, char wanted, OpenKind kind) {
  kData& hand = EnsureHand();
  if (hand.pExt == nullptr) hand.OwnChannel();
  VideoInputs* inputs = ActiveBackend().inputs;
  if (inputs == nullptr) return E_NOINTERFACE;
  const bool enumeration = kind == OpenKind::kEnumeration;
  const auto reject = [this](HRESULT hr) {
    RejectCamera();
    return hr;
  };

  hand.device_path = Cut(ToLowerText(input.device_path), kInfoTextSize);
  hand.friendly_name = Cut(input.friendly_name, kInfoTextSize);
  FW_DBG("  FriendlyName : %s\r\n", hand.friendly_name.c_str());

  if (enumeration && !hand.has_camera_property) {
    if (inputs->HasVendorCameraProperty(input.device_path)) {
      hand.has_camera_property = true;
      hand.pExt->dt = kTransportVendorProbed;
    } else {
      FW_DBG("  QueryInterface ICustomCameraProp fail, skip \r\n");
    }
  }

  if (enumeration) {
    FW_DBG("  Check for UVC driver\r\n");
  } else {
    FW_DBG("Check for UVC driver");
  }
  hand.ReleaseControl();
  std::unique_ptr<KsControl> control;
  std::unique_ptr<KsTopology> topology;
  const HRESULT opened = inputs->Open(input.device_path, &control, &topology);
  const HRESULT control_result = opened != S_OK ? opened : control != nullptr ? S_OK : E_NOINTERFACE;
  const HRESULT topology_result = opened != S_OK ? opened : topology != nullptr ? S_OK : E_NOINTERFACE;
  if (enumeration) {
    FW_DBG("  Query IKsControl\r\n");
    if (control_result != S_OK) {
      FW_TRACE_FAILURE(control_result);
      return reject(control_result);
    }
    FW_DBG("  Query IKsTopologyInfo\r\n");
    if (topology_result != S_OK) {
      FW_TRACE_FAILURE(topology_result);
      return reject(topology_result);
    }
  } else {
    if (control_result != S_OK) {
      FW_ERR("QueryInterface IID_IKsControl fail");
      FW_TRACE_FAILURE(control_result);
      return reject(control_result);
    }
    FW_DBG("QueryInterface IID_IKsControl ok");
    if (topology_result != S_OK) {
      FW_ERR("QueryInterface m_pKsTopologyInfo fail");
      FW_TRACE_FAILURE(topology_result);
      return reject(topology_result);
    }
    FW_DBG("QueryInterface m_pKsTopologyInfo ok");
  }
  hand.AttachControl(std::move(control));

  if (enumeration) FW_DBG("  Device verify\r\n");
  HRESULT hr = OpenChannel(hand.pExt, topology.get());
  topology.reset();
  if (hr != S_OK) {
    if (enumeration) {
      FW_TRACE_FAILURE(hr);
    } else {
      FW_ERR("Certifi device fail\r\n");
    }
    return reject(hr);
  }

  if (enumeration) FW_DBG("  Reading ISP\n");
  std::uint8_t chip_type = 0;
  hr = hand.ReadASICRegister(kChipTypeRegister, &chip_type);
  if (hr != S_OK) {
    if (enumeration) {
      FW_ERR("  Read IC fail.\r\n");
    } else {
      FW_ERR("Read IC fail.\r\n");
    }
    return reject(hr);
  }

  if (enumeration) FW_DBG("  ISP Recognizing\n");
  OSDeviceInfo info;
  hr = Get_information_OS_By_DevicePath(&info, hand.device_path);
  if (hr == S_OK) hr = IdentifyChip(hand, chip_type, info.vendor_id, info.product_id, info.revision);
  if (hr != S_OK || hand.FirstLetter() == 'd') {
    switch (kind) {
      case OpenKind::kEnumeration: FW_ERR("  Unknown IC (0x%X) \r\n", chip_type); break;
      case OpenKind::kById: FW_ERR("  Unknown IC type!! (0x%X) \r\n", chip_type); break;
      case OpenKind::kOther: FW_ERR("Unknown IC (0x%X) \r\n", chip_type); break;
    }
    return reject(hand.FirstLetter() == 'd' ? E_FAIL : hr);
  }

  if (wanted != 0 && hand.FirstLetter() != wanted) {
    FW_DBG("  Not this IC, next\r\n");
    return reject(E_POINTER);
  }

  hand.ShareWithFamilies();
  // The USB identity a custom sector is built from: the device information and the
  // hub-port walk, asked when a family needs it.
  hand.read_usb_identity = [this](CustomSectorDevice* device) { return ReadUsbIdentity(device); };

  if (enumeration && (hand.FirstLetter() == 'k' || hand.FirstLetter() == 'o')) {
    FW_DBG("Check LPML1\r\n");
    OSDeviceInfo os_info;
    if (Get_information_OS(&os_info) == S_OK && os_info.vendor_id == kMakerVendorId &&
        (os_info.product_id >> 8) == 0x0B) {
      FW_DBG("Disable LPML1.\r\n");
      std::uint8_t value = 0;
      if (hand.ReadASICRegister(kLpml1Register, &value) == S_OK && value != 0) {
        hand.WriteASICRegister(kLpml1Register, 0);
        CurrentClock().Sleep(10);
      }
    }
  }

  hand.status = 1;
  return S_OK;
}

HRESULT camera::QuorvanCam_InitNormal(char letter, const CameraListEntry* entry) {
  if (letter < 'e' || letter > 'r') return E_INVALIDARG;
  EnsureHand();

  FW_DBG("Create the system device enumerator\r\n");
  std::vector<VideoInput> found;
  HRESULT result = ListInputs(&found);
  if (result != S_OK) {
    FW_TRACE_FAILURE(result);
    DropHand();
    return result;
  }
  FW_DBG("Enumerate the monikers\r\n");

  result = kNoFittingCamera;
  for (const VideoInput& input : found) {
    FW_DBG("Enum loop : \r\n");
    FW_DBG("  Read device path\r\n");
    const std::string path = Cut(ToLowerText(input.device_path), kReadPathSize);
    FW_DBG("  DevicePath : %s\r\n", path.c_str());
    if (!IsUsbDevicePath(path)) {
      FW_DBG("  it might be virtual camera, find the next one\n");
      result = kNoFittingCamera;
      continue;
    }
    FW_DBG("  It is usb camera\n");

    if (entry != nullptr && entry->device_path != Cut(ToLowerText(input.device_path), kListPathSize)) {
      // The device may have come back under a new path: it is the entry's camera when it
      // sits on the same hub port with the same interface.
      FW_DBG("  Finding  port %d @ %s\n", entry->info.port, entry->info.hub_instance_id.c_str());
      OSDeviceInfo info;
      Get_information_OS_By_DevicePath(&info, input.device_path);
      if (info.hub_instance_id.empty() || info.hub_instance_id != entry->info.hub_instance_id ||
          info.port != entry->info.port || info.interface != entry->info.interface) {
        FW_DBG("Not match port %d @ %s\n", info.port, info.hub_instance_id.c_str());
        result = kNoFittingCamera;
        continue;
      }
    }

    result = AcceptCamera(input, letter == 'e' ? 0 : letter, OpenKind::kEnumeration);
    if (result == S_OK) break;
    FW_DBG("  Next\r\n");
  }

  if (result != S_OK) DropHand();
  return result;
}

HRESULT camera::QuorvanCam_Init_IC(char letter, int index) {
  const OverrideArg args[] = {std::int64_t{letter}, std::int64_t{index}};
  OfferInitOverride("camera::QuorvanCam_Init_IC", args);
  ReapplyLogSettings();
  if (letter < 'e' || letter > 'r') return kBadChipLetter;
  EnsureHand();

  if (CameraList().empty()) {
    std::int32_t count = 0;
    m_cam_finder::Howmany_Quorvan_Camera(&count, kStatusIdentified);
  }
  const std::vector<CameraListEntry> list = CameraList();
  if (list.empty()) {
    FW_DBG("Initial first one\n");
    return QuorvanCam_InitNormal(letter, nullptr);
  }

  int counted = 0;
  for (const CameraListEntry& entry : list) {
    if (letter != 'e' && entry.letter != letter) continue;
    if (counted++ != index) continue;
    if (entry.status == kStatusIdentified && QuorvanCam_InitNormal(letter, &entry) == S_OK) return S_OK;
    const HRESULT result = QuorvanCam_InitNormal(letter, &entry);
    if (result != S_OK) FW_ERR("InitNormal FAIL.");
    return result;
  }
  return 1;
}

HRESULT camera::QuorvanCam_Init_ID(std::uint16_t vendor_id, std::uint16_t product_id) {
  const OverrideArg args[] = {std::int64_t{vendor_id}, std::int64_t{product_id}};
  OfferInitOverride("camera::QuorvanCam_Init_ID", args);
  ReapplyLogSettings();
  EnsureHand();

  std::vector<VideoInput> found;
  HRESULT result = ListInputs(&found);
  if (result != S_OK) {
    FW_TRACE_FAILURE(result);
    return result;
  }
  result = 1;
  for (const VideoInput& input : found) {
    if (!IsUsbDevicePath(input.device_path)) continue;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (!ParsePathIds(input.device_path, &vid, &pid)) {
      FW_DBG("invalid string \"%s\", skip\r\n", input.device_path.c_str());
      continue;
    }
    if (vid == vendor_id && pid == product_id) {
      result = AcceptCamera(input, 0, OpenKind::kById);
      if (result == S_OK) return S_OK;
    }
    FW_DBG("Check next one.\r\n");
  }
  return result;
}

HRESULT camera::QuorvanCam_Init_Hub_Port(const char* hub, int port) {
  const OverrideArg args[] = {hub != nullptr ? OverrideArg{std::string_view(hub)} : OverrideArg{std::int64_t{0}},
                              std::int64_t{port}};
  OfferInitOverride("camera::QuorvanCam_Init_Hub_Port", args);
  ReapplyLogSettings();
  if (hub == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  EnsureHand();

  // A device without a hub id matches no hub.
  return OpenFirstWhere([&](const OSDeviceInfo& info) {
    return !info.hub_instance_id.empty() && ContainsNoCase(hub, info.hub_instance_id) && info.port == port;
  });
}

HRESULT camera::QuorvanCam_Init_Location(const char* location) {
  const OverrideArg args[] = {location != nullptr ? OverrideArg{std::string_view(location)}
                                                  : OverrideArg{std::int64_t{0}}};
  const HRESULT answer = OfferOverride("camera::QuorvanCam_Init_Location", args);
  if (answer != kNotOverridden) return answer;
  ReapplyLogSettings();
  if (location == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return E_INVALIDARG;
  }
  EnsureHand();

  const std::string wanted = ToLowerText(location);
  // A device without location information matches no location.
  return OpenFirstWhere(
      [&](const OSDeviceInfo& info) { return !info.location.empty() && ContainsNoCase(wanted, info.location); });
}

HRESULT camera::OpenFirstWhere(const std::function<bool(const OSDeviceInfo&)>& matches) {
  std::vector<VideoInput> found;
  if (const HRESULT hr = ListInputs(&found); hr != S_OK) {
    FW_TRACE_FAILURE(hr);
    return hr;
  }
  for (const VideoInput& input : found) {
    OSDeviceInfo info;
    if (Get_information_OS_By_DevicePath(&info, input.device_path) != S_OK || !matches(info)) continue;
    if (!IsUsbDevicePath(input.device_path)) {
      FW_ERR("it might be virtual camera\n");
      return kNoFittingCamera;
    }
    FW_DBG("it is usb camera, do nothing");
    return AcceptCamera(input, 0, OpenKind::kOther);
  }
  FW_ERR("Device not found.\r\n");
  return 1;
}

HRESULT camera::Get_information_OS(OSDeviceInfo* info, const Guid* device_class) {
  static constexpr const char* kName = "camera::Get_information_OS";
  const OverrideArg args[] = {static_cast<void*>(info), static_cast<const void*>(device_class)};
  const HRESULT answer = OfferOverride(kName, args);
  if (answer != kNotOverridden) return answer;
  FW_TRACE_IN(kName);

  const auto leave = [&](HRESULT hr) {
    FW_TRACE_OUT(kName, hr);
    return hr;
  };
  if (info == nullptr) {
    FW_ERR("Parameter is NULL\r\n");
    return leave(E_INVALIDARG);
  }
  if (!hand_) {
    FW_ERR("hand is NULL\r\n");
    return leave(E_POINTER);
  }
  *info = OSDeviceInfo{};

  const Guid classes[2] = {device_class != nullptr ? *device_class : kImagingDeviceClass, kCameraDeviceClass};
  const int class_count = device_class != nullptr ? 1 : 2;
  const std::string search_path = PathForSearch(hand_->device_path);
  for (int i = 0; i < class_count; ++i) {
    DeviceTree* tree = ActiveBackend().tree;
    std::vector<DeviceNode> devices;
    if (tree == nullptr || tree->PresentDevices(classes[i], &devices) != S_OK) {
      FW_ERR("camera::SetupDiGetClassDevs fail : INVALID_HANDLE_VALUE\n");
      return leave(1);
    }
    for (const DeviceNode& node : devices) {
      const std::string instance_id = ToLowerText(node.instance_id);
      const std::size_t at = instance_id.empty() ? std::string::npos : search_path.find(instance_id);
      if (at == std::string::npos || at == 0) {
        FW_DBG("camera::not match, see the next one.\n");
        continue;
      }
      if (search_path.find(SerialPart(instance_id)) == std::string::npos) {
        FW_DBG("camera::not match, see the next one..\n");
        continue;
      }

      detail::FillFromDeviceNode(info, node, hand_->device_path,
                                 CurrentPortNumbering() == PortNumbering::kCorrectInterface2);
      hand_->friendly_name = Cut(node.friendly_name, kInfoTextSize);
      if (!hand_->friendly_name.empty()) info->friendly_name = hand_->friendly_name;

      FW_DBG("---------------------------------");
      FW_DBG("Device:0x%04X/0x%04X/0x%04X", info->vendor_id, info->product_id, info->revision);
      FW_DBG("HubName:%s", info->hub_instance_id.c_str());
      FW_DBG("DeviceID:%s", info->instance_id.c_str());
      FW_DBG("Port:%d", info->port);
      FW_DBG("MI:%d", info->interface);
      FW_DBG("---------------------------------");

      // The walk looks where the device really is: the port of its address.
      HubPortQuery query;
      query.port = static_cast<std::uint8_t>(node.address & 0xFF);
      query.vendor_id = info->vendor_id;
      query.product_id = info->product_id;
      query.hub_id = info->hub_instance_id;
      FindDeviceOnHubPort(query, &hand_->hub_port_answer);
      return leave(S_OK);
    }
  }
  FW_ERR("camera::Get_information_OS() ERROR or NO ITEM");
  return leave(1);
}

HRESULT camera::ReadUsbIdentity(CustomSectorDevice* device) {
  if (device == nullptr) return E_INVALIDARG;
  OSDeviceInfo info;
  const HRESULT hr = Get_information_OS(&info);
  if (hr != S_OK) return hr;
  const HubPortAnswer& answer = hand_->hub_port_answer;
  if (!answer.found) {
    FW_ERR("The camera is not on its hub port\r\n");
    return 1;
  }
  device->descriptor = answer.device_descriptor;
  device->manufacturer = answer.manufacturer;
  device->product = answer.product;
  device->serial_number = answer.serial_number;
  return S_OK;
}

}  // namespace fw
