#include "discovery/NotReached.h"

#include <memory>
#include <set>

#include "discovery/DiscoveryDetail.h"
#include "discovery/HubWalk.h"
#include "platform/Backend.h"
#include "platform/DeviceTree.h"
#include "platform/VideoInputs.h"

namespace fw {

HRESULT CamerasNotReached(std::vector<CameraNotReached>* cameras) {
  if (cameras == nullptr) return E_INVALIDARG;
  cameras->clear();
  VideoInputs* inputs = ActiveBackend().inputs;
  if (inputs == nullptr) return E_NOINTERFACE;
  std::vector<VideoInput> found;
  if (const HRESULT hr = inputs->Enumerate(&found); hr != S_OK) return hr;

  std::set<std::string> listed;
  for (const CameraListEntry& entry : CameraList()) listed.insert(entry.device_path);

  for (const VideoInput& input : found) {
    const std::string path = ToLowerText(input.device_path);
    if (!IsUsbDevicePath(path) || listed.count(path) != 0) continue;
    DeviceNode node;
    if (detail::FindDeviceNode(kImagingDeviceClass, input.device_path, &node) != 0 &&
        detail::FindDeviceNode(kCameraDeviceClass, input.device_path, &node) != 0) {
      continue;
    }
    CameraNotReached camera;
    camera.device_path = path;
    detail::FillFromDeviceNode(&camera.info, node, input.device_path, true);
    camera.info.friendly_name = input.friendly_name;

    // One of ours when its device, where it really is on its hub, has the vendor unit.
    HubPortQuery query;
    query.port = static_cast<std::uint8_t>(node.address & 0xFF);
    query.vendor_id = camera.info.vendor_id;
    query.product_id = camera.info.product_id;
    query.hub_id = camera.info.hub_instance_id;
    HubPortAnswer answer;
    if (FindDeviceOnHubPort(query, &answer) != 1) continue;

    // Opening makes no request: a control that opens means the chip did not answer.
    std::unique_ptr<KsControl> control;
    camera.open_result = inputs->Open(input.device_path, &control, nullptr);
    cameras->push_back(std::move(camera));
  }
  return S_OK;
}

}  // namespace fw
