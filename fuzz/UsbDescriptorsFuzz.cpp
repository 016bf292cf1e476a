// Fuzz target: raw USB descriptors as sysfs keeps them or a bench file holds them (the
// device descriptor, then configurations). The VideoControl units of the Linux backend,
// the configuration lookup of its hub requests, the hub walk's extension-unit search,
// the simulator's plain USB device, and string descriptors (whose text must survive
// being built into a descriptor again).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "discovery/HubWalk.h"
#include "platform/Clock.h"
#include "platform/UsbStrings.h"
#include "platform/linux/LinuxKs.h"
#include "platform/linux/LinuxUsbHubs.h"
#include "sim/UsbDescriptors.h"
#include "sim/UsbDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw;
  const std::span<const std::uint8_t> bytes(data, size);
  if (size < 2) return 0;

  const std::vector<VcUnit> units = ParseVideoControlUnits(bytes, data[0] & 3, data[1] & 3);
  FW_FUZZ_CHECK(units.size() <= size);
  for (std::uint8_t index = 0; index < 3; ++index) {
    std::vector<std::uint8_t> configuration;
    if (ConfigurationFromDescriptors(bytes, index, &configuration) == S_OK) {
      FW_FUZZ_CHECK(configuration.size() <= size && configuration.size() <= 2048);
      HasVendorExtensionUnit(configuration);
    }
  }
  HasVendorExtensionUnit(bytes);

  if (sim::ParseDeviceDescriptor(bytes)) {
    VirtualClock clock;
    std::unique_ptr<sim::PlainUsbDevice> device;
    std::map<std::uint8_t, std::string> strings{{1, "maker"}, {2, "product"}, {3, "serial"}};
    sim::PlainUsbDevice::Create("fuzz", clock, bytes, strings, "friendly", &device);
  }

  const std::string text = StringDescriptorText(bytes);
  if (const auto parsed = ParseStringDescriptor(bytes)) FW_FUZZ_CHECK(*parsed == text);
  // Text read from a descriptor fits one and reads back the same.
  FW_FUZZ_CHECK(StringDescriptorText(BuildStringDescriptor(text)) == text);
  return 0;
}
