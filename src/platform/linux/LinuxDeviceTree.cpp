/*
 * Answers device-tree queries from the sysfs USB data that usb_ reads. PresentDevices turns each
 * VideoControl interface of a present device into one imaging-class node. Parent climbs one level:
 * from an interface to its device, or from a device to its hub.
 */
#include "platform/linux/LinuxDeviceTree.h"

#include "platform/Paths.h"

namespace fw {

HRESULT LinuxDeviceTree::PresentDevices(const Guid& device_class, std::vector<DeviceNode>* devices) {
  if (devices == nullptr) return E_POINTER;
  devices->clear();
  // Only the imaging class has nodes; any other class succeeds with an empty list.
  if (device_class != kImagingDeviceClass) return S_OK;
  std::vector<sysfs::UsbInterface> interfaces;
  if (const HRESULT hr = usb_.Interfaces(&interfaces); Failed(hr)) return hr;
  std::vector<sysfs::UsbDevice> all;  // one listing numbers the hubs of every location
  if (const HRESULT hr = usb_.Devices(&all); Failed(hr)) return hr;
  for (const sysfs::UsbInterface& usb_interface : interfaces) {
    if (!usb_interface.IsVideoControl()) continue;
    const auto device = usb_.Device(usb_interface.device_name);
    if (!device) continue;  // left the bus meanwhile
    DeviceNode node;
    node.instance_id = sysfs::InterfaceInstanceId(*device, usb_interface.number);
    node.address = static_cast<std::uint32_t>(device->port);
    node.location = usb_.Location(*device, all);
    node.hardware_ids = sysfs::HardwareIds(*device);
    // A device without a readable product string keeps its node and gets an empty friendly name.
    node.friendly_name =
        sysfs::UsbSysfs::ReadStringAttribute(JoinPath(usb_.DevicesFolder(), device->name), "product").value_or("");
    devices->push_back(std::move(node));
  }
  return S_OK;
}

HRESULT LinuxDeviceTree::Parent(const std::string& instance_id, std::string* parent_instance_id) {
  if (parent_instance_id == nullptr) return E_POINTER;
  const auto resolved = usb_.Resolve(instance_id);
  if (!resolved) return HR_NO_SUCH_DEVICE;
  // An interface instance id resolves with an interface number, so its parent is the device
  // itself. A device id resolves without one, so its parent is the hub it hangs from.
  if (resolved->interface_number) {
    *parent_instance_id = sysfs::InstanceId(resolved->device);
    return S_OK;
  }
  const auto hub = usb_.Parent(resolved->device);
  if (!hub) return HR_NO_SUCH_DEVICE;
  *parent_instance_id = sysfs::InstanceId(*hub);
  return S_OK;
}

}  // namespace fw
