// The extension-unit control channel (the "pExt" of the log texts): one per open camera.
// Every chip access of the product is a get, a length query or a set of one control of
// the camera's vendor extension unit, addressed by the unit's GUID, the control selector
// and the unit's topology node. Each request that fails is retried once at once; the
// caller sees the retry's result.
//
// A channel serves one thread at a time (its request block, node and GUID are shared by
// all its requests).
#pragma once

#include <array>
#include <cstdint>

#include "platform/Guid.h"
#include "platform/KsControl.h"
#include "platform/KsTopology.h"
#include "platform/Result.h"
#include "platform/UsbVideo.h"

namespace fw {

// Control selectors of the extension unit (lengths in bytes, values little-endian).
enum XuSelector : std::uint32_t {
  XU_ASIC_ADDR = 2,         // set 2: chip register address for selector 3
  XU_ASIC_DATA = 3,         // get/set 1: chip register data
  XU_SENSOR_ADDR = 4,       // set 2: sensor register address for selector 5
  XU_SENSOR_DATA = 5,       // get/set 2: sensor register data
  XU_SF_SLOT = 7,           // set 1: SPI instruction slot (1..12 table, 13 single command)
  XU_SF_OPCODE = 8,         // set 1: SPI opcode for the chosen slot
  XU_ISP_ENABLE = 9,        // get/set 1: flash-access mode (also the DFU enable control)
  XU_DFU_ACCESS = 10,       // length, set var: extension-unit DFU data packet
  XU_DFU_CHECKSUM = 11,     // get 1: checksum over the downloaded code
  XU_DL_FINISH = 12,        // set 1: end of an extension-unit DFU download
  XU_SF_SECTOR_ERASE = 13,  // set 4: erase the 4 KiB sector at this address
  XU_SF_ADDRESS = 14,       // set 4: address for selectors 15 and 22
  XU_SF_DATA = 15,          // length, get, set var: flash data block
  XU_SF_MODE = 16,          // set 1: SPI mode byte closing the instruction table
  XU_CHIP_ID = 17,          // length, get 4: chip identification word; set 4: OTP trigger
  XU_MEMORY_WINDOW = 22,    // get/set 64: memory window; set 4: MCM dump start
  XU_SF_RESPONSE = 23,      // get 3: single-command reply; length, get var: MCM dump block
  XU_CHIP_ERASE = 24,       // set 27: chip-erase command block
  XU_REG32_ADDR = 26,       // set 4: 32-bit register address for selector 27
  XU_REG32_DATA = 27,       // get 4: 32-bit register value
  XU_SIGNATURE = 31,        // set 32: image signature for the secure download
};

// Transport kinds of `dt`.
inline constexpr std::uint32_t kTransportNotProbed = 3;
inline constexpr std::uint32_t kTransportVendorProbed = 0;  // discovery found the vendor interface
inline constexpr std::uint32_t kTransportVendor = 1;
inline constexpr std::uint32_t kTransportUvc = 2;

inline constexpr std::uint32_t kInitialNodeId = 3;
// Length queries answered "not ready" during the node search are repeated every 20 ms
// for as long as the unit has answered "not ready" for less than this time, counted on
// the clock from its first such answer; the time its requests take counts too, so a unit
// whose answers are slow is not waited for longer. A camera is normally ready within a few
// tries; one that has just re-enumerated may need its boot time.
inline constexpr std::uint64_t kNotReadyWaitMs = 5000;
inline constexpr std::uint32_t kNotReadyPauseMs = 20;

class ExtensionChannel {
 public:
  ExtensionChannel();
  ~ExtensionChannel();
  ExtensionChannel(const ExtensionChannel&) = delete;
  ExtensionChannel& operator=(const ExtensionChannel&) = delete;

  // The camera's control interface (not owned; null while not connected).
  void SetControl(KsControl* control) { control_ = control; }
  KsControl* Control() const { return control_; }

  HRESULT GetProperty(std::uint32_t selector, std::uint32_t length, void* buffer);
  HRESULT GetPropertySize(std::uint32_t selector, std::uint32_t* length);
  HRESULT SetProperty(std::uint32_t selector, std::uint32_t length, const void* buffer);

  // Locates the extension unit: a DEV_SPECIFIC node whose `selector` reports
  // `expected_length`, first under GUID 1, then under GUID 2. 0 when found, 1 when no
  // node matched, or the failure of the topology interface.
  HRESULT FindNode(KsTopology* topology, std::uint32_t selector, std::uint32_t expected_length);

  const Guid& PropertySet() const { return property_set_; }
  std::uint32_t NodeId() const { return node_id_; }
  void SetNode(const Guid& set, std::uint32_t node) {
    property_set_ = set;
    node_id_ = node;
  }

  std::uint32_t dt = kTransportNotProbed;
  // Two-letter chip code; "dd" until identified.
  std::array<char, 2> chip = {'d', 'd'};

 private:
  HRESULT Request(std::uint32_t flags, std::uint32_t selector, void* buffer, std::uint32_t length,
                  std::uint32_t* returned);
  HRESULT SearchNodes(KsTopology* topology, const Guid& set, std::uint32_t selector,
                      std::uint32_t expected_length);

  Guid property_set_{};
  std::uint32_t node_id_ = kInitialNodeId;
  KsControl* control_ = nullptr;
  KspNode request_{};
};

// Classifies the transport and searches the node for selectors 2, 3, 4 and 5. 0 when all
// four were found; E_INVALIDARG for a null argument; else the OR of the four results.
HRESULT OpenChannel(ExtensionChannel* channel, KsTopology* topology);

}  // namespace fw
