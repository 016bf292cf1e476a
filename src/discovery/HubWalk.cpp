#include "discovery/HubWalk.h"

#include <string_view>
#include <vector>

#include "devlink/ExtensionChannel.h"
#include "discovery/Discovery.h"
#include "platform/Backend.h"
#include "platform/Guid.h"
#include "platform/UsbStrings.h"
#include "platform/UsbVideo.h"

namespace fw {

namespace {


std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

class Walk {
 public:
  Walk(UsbHubs& hubs, const HubPortQuery& query, HubPortAnswer* answer)
      : hubs_(hubs), query_(query), wanted_hub_(ToLowerText(query.hub_id)), answer_(*answer) {}

  void Run() {
    const int roots = hubs_.RootHubCount();
    for (int index = 0; index < roots && !answer_.found; ++index) {
      const std::optional<std::string> root = hubs_.RootHubName(index);
      if (!root) continue;
      int ports = 0;
      if (hubs_.NodeInformation(*root, &ports) != S_OK) continue;
      WalkHub(*root, ports);
    }
  }

 private:
  void WalkHub(const std::string& hub_name, int ports) {
    const std::string hub_text = PathForSearch(hub_name);
    for (int port = 1; port <= ports && !answer_.found; ++port) {
      UsbConnection connection;
      if (hubs_.ConnectionInformation(hub_name, port, &connection) != S_OK || !connection.connected) continue;
      if (connection.is_hub) {
        std::string downstream;
        int downstream_ports = 0;
        if (hubs_.ConnectionName(hub_name, port, &downstream) == S_OK &&
            hubs_.NodeInformation(downstream, &downstream_ports) == S_OK) {
          WalkHub(downstream, downstream_ports);
        }
        continue;
      }
      if (port != query_.port) continue;
      if (!wanted_hub_.empty() && hub_text.find(wanted_hub_) == std::string::npos) continue;
      ExamineDevice(hub_name, port, connection);
    }
  }

  void ExamineDevice(const std::string& hub_name, int port, const UsbConnection& connection) {
    const auto& dd = connection.device_descriptor;
    answer_.vendor_id = Le16(&dd[8]);
    answer_.product_id = Le16(&dd[10]);
    answer_.revision = Le16(&dd[12]);
    answer_.manufacturer = ReadString(hub_name, port, dd[14]);
    answer_.product = ReadString(hub_name, port, dd[15]);
    answer_.serial_number = ReadString(hub_name, port, dd[16]);

    std::vector<std::uint8_t> configuration;
    const bool ours = hubs_.DescriptorFromConnection(hub_name, port, kConfigurationDescriptorType, 0, 0,
                                                     &configuration) == S_OK &&
                      HasVendorExtensionUnit(configuration);
    const bool any_ids = query_.vendor_id == 0 && query_.product_id == 0;
    const bool same_ids = query_.vendor_id == answer_.vendor_id && query_.product_id == answer_.product_id;
    if (ours && (any_ids || same_ids)) {
      answer_.found = true;
      answer_.device_descriptor = dd;
      return;
    }
    answer_ = HubPortAnswer{};
  }

  // A string of the device in its first language; empty for index 0 or a failed request.
  std::string ReadString(const std::string& hub_name, int port, std::uint8_t index) {
    if (index == 0) return {};
    std::vector<std::uint8_t> languages;
    if (hubs_.DescriptorFromConnection(hub_name, port, kStringDescriptorType, 0, 0, &languages) != S_OK ||
        languages.size() < 4 || languages[0] < 4 || languages[1] != kStringDescriptorType) {
      return {};
    }
    std::vector<std::uint8_t> descriptor;
    if (hubs_.DescriptorFromConnection(hub_name, port, kStringDescriptorType, index, Le16(&languages[2]),
                                       &descriptor) != S_OK) {
      return {};
    }
    return StringDescriptorText(descriptor, kWalkStringSize);
  }

  UsbHubs& hubs_;
  const HubPortQuery& query_;
  const std::string wanted_hub_;
  HubPortAnswer& answer_;
};

}  // namespace

bool HasVendorExtensionUnit(std::span<const std::uint8_t> configuration) {
  std::size_t at = 0;
  while (at + 2 <= configuration.size()) {
    const std::size_t length = configuration[at];
    if (length < 2 || at + length > configuration.size()) break;
    if (configuration[at + 1] == kCsInterfaceType && length >= kExtensionUnitGuidOffset + 16 &&
        configuration[at + 2] == kVcExtensionUnit) {
      const Guid guid = Guid::FromBytes(&configuration[at + kExtensionUnitGuidOffset]);
      if (guid == kExtensionUnitGuid1 || guid == kExtensionUnitGuid2) return true;
    }
    at += length;
  }
  return false;
}

HRESULT FindDeviceOnHubPort(const HubPortQuery& query, HubPortAnswer* answer) {
  if (answer == nullptr) return E_INVALIDARG;
  *answer = HubPortAnswer{};
  UsbHubs* hubs = ActiveBackend().hubs;
  if (hubs == nullptr) return E_NOINTERFACE;
  Walk(*hubs, query, answer).Run();
  return answer->found ? 1 : 0;
}

}  // namespace fw
