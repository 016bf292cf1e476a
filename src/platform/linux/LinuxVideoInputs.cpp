#include "platform/linux/LinuxVideoInputs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/Paths.h"
#include "platform/linux/LinuxKs.h"
#include "platform/linux/LinuxUsbfs.h"

namespace fw {

namespace {

namespace fs = std::filesystem;

// N of "videoN", or -1.
int NodeNumber(const std::string& name) {
  if (name.size() <= 5 || name.compare(0, 5, "video") != 0) return -1;
  int number = -1;
  const char* end = name.data() + name.size();
  const auto [at, error] = std::from_chars(name.data() + 5, end, number);
  return error == std::errc() && at == end && number >= 0 ? number : -1;
}

// The device node of videoN.
std::string NodePath(const SysfsRoot& root, int number) { return JoinPath(root.dev, "video" + std::to_string(number)); }

}  // namespace

LinuxVideoInputs::LinuxVideoInputs(SysfsRoot root) : root_(root), usb_(std::move(root)) {}

HRESULT LinuxVideoInputs::Scan(std::vector<Node>* nodes) const {
  nodes->clear();
  const std::string folder = JoinPath(root_.sys, "class/video4linux");
  std::error_code error;
  if (!fs::exists(folder, error)) return S_OK;  // no video driver loaded: no inputs
  std::vector<Node> all;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    Node node;
    node.number = NodeNumber(name);
    if (node.number < 0) continue;
    const std::string node_folder = JoinPath(folder, name);
    node.input.friendly_name = sysfs::UsbSysfs::ReadAttribute(node_folder, "name").value_or("");
    const auto usb_interface = usb_.Interface(sysfs::UsbSysfs::LinkTargetName(JoinPath(node_folder, "device")));
    const auto usb_device = usb_interface ? usb_.Device(usb_interface->device_name) : std::nullopt;
    if (usb_interface && usb_device && usb_interface->IsVideoControl()) {
      node.usb_device = usb_device->name;
      node.interface_number = usb_interface->number;
      node.input.device_path = sysfs::DevicePath(*usb_device, usb_interface->number);
    } else {
      node.input.device_path = "\\\\?\\root#video4linux#" + name + "#" + sysfs::kCameraInterfaceClass + "\\global";
    }
    all.push_back(std::move(node));
  }
  if (error) return ResultFromErrno(error.value());
  std::sort(all.begin(), all.end(), [](const Node& a, const Node& b) { return a.number < b.number; });
  // One input per USB video function: its lowest-numbered node.
  std::set<std::string> seen;
  for (Node& node : all) {
    if (!node.usb_device.empty() && !seen.insert(node.input.device_path).second) continue;
    nodes->push_back(std::move(node));
  }
  return S_OK;
}

HRESULT LinuxVideoInputs::Enumerate(std::vector<VideoInput>* inputs) {
  if (inputs == nullptr) return E_POINTER;
  std::vector<Node> nodes;
  const HRESULT hr = Scan(&nodes);
  inputs->clear();
  for (Node& node : nodes) inputs->push_back(std::move(node.input));
  return hr;
}

HRESULT LinuxVideoInputs::Find(const std::string& device_path, Node* found) const {
  std::vector<Node> nodes;
  if (const HRESULT hr = Scan(&nodes); Failed(hr)) return hr;
  const std::string wanted = sysfs::ToLower(device_path);
  const auto node = std::find_if(nodes.begin(), nodes.end(),
                                 [&](const Node& n) { return sysfs::ToLower(n.input.device_path) == wanted; });
  if (node == nodes.end()) return HR_NO_SUCH_DEVICE;
  *found = std::move(*node);
  return S_OK;
}

HRESULT LinuxVideoInputs::CaptureNode(const std::string& device_path, std::string* node) {
  if (node == nullptr) return E_POINTER;
  Node found;
  if (const HRESULT hr = Find(device_path, &found); Failed(hr)) return hr;
  *node = NodePath(root_, found.number);
  return S_OK;
}

HRESULT LinuxVideoInputs::Open(const std::string& device_path, std::unique_ptr<KsControl>* control,
                               std::unique_ptr<KsTopology>* topology) {
  Node found;
  if (const HRESULT hr = Find(device_path, &found); Failed(hr)) return hr;
  const Node* node = &found;
  if (node->usb_device.empty()) return E_NOINTERFACE;
  const auto usb_device = usb_.Device(node->usb_device);
  if (!usb_device) return HR_NO_SUCH_DEVICE;

  auto units = std::make_unique<LinuxKsTopology>(
      ParseVideoControlUnits(usb_device->descriptors, node->interface_number, usb_device->configuration));
  std::unique_ptr<KsControl> opened_control;
  if (control != nullptr) {
    const std::string video_node = NodePath(root_, node->number);
    UvcCameraOpeners openers;
    openers.video_node = [&video_node](std::unique_ptr<UvcXuTransport>* transport) {
      return OpenUvcTransport(video_node, transport);
    };
    openers.usb_device = [usb_node = UsbfsNodePath(root_.dev, usb_device->busnum, usb_device->devnum)](
                             std::unique_ptr<UsbfsTransport>* transport) {
      return OpenUsbfsTransport(usb_node, transport);
    };
    openers.interface_number = static_cast<std::uint8_t>(node->interface_number);
    if (const HRESULT hr = OpenLinuxKsControl(units->ExtensionUnits(), openers, &opened_control); Failed(hr)) {
      return hr;
    }
  }
  if (control != nullptr) *control = std::move(opened_control);
  if (topology != nullptr) *topology = std::move(units);
  return S_OK;
}

bool LinuxVideoInputs::HasVendorCameraProperty(const std::string&) { return false; }

}  // namespace fw
