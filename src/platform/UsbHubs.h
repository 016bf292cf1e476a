// The USB host controllers and hubs, as the hub control requests see them: a root hub per
// host controller, a number of ports per hub, the connection on each port, and
// descriptors read from the device on a port. Hub names keep the Windows symbolic-link
// form ("USB#VID_05E3&PID_0608#5&2C1B3A4&0&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"):
// with '#' turned into '\' and lower-cased it contains the hub's device instance id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace fw {

struct UsbConnection {
  bool connected = false;
  bool is_hub = false;
  std::array<std::uint8_t, 18> device_descriptor{};  // as the device sent it
};

class UsbHubs {
 public:
  virtual ~UsbHubs() = default;

  // How many root hubs the machine's host controllers have, as indexes for RootHubName:
  // 0 to RootHubCount() - 1. (A controller may have several: every xHCI controller has a
  // USB 2 and a USB 3 root hub.)
  virtual int RootHubCount() = 0;
  // The root hub at `index`; nullopt when there is none there or it cannot be opened.
  virtual std::optional<std::string> RootHubName(int index) = 0;

  virtual HRESULT NodeInformation(const std::string& hub_name, int* port_count) = 0;
  virtual HRESULT ConnectionInformation(const std::string& hub_name, int port, UsbConnection* connection) = 0;
  // The name of the hub connected to a port (for a port whose connection is a hub).
  virtual HRESULT ConnectionName(const std::string& hub_name, int port, std::string* connected_hub_name) = 0;
  // GET_DESCRIPTOR to the device on a port: type, index, language id; at most 2048 bytes.
  virtual HRESULT DescriptorFromConnection(const std::string& hub_name, int port, std::uint8_t type,
                                           std::uint8_t index, std::uint16_t language_id,
                                           std::vector<std::uint8_t>* descriptor) = 0;
};

}  // namespace fw
