// The Windows text forms of the bench's controllers, hubs and devices, as the setup,
// configuration-manager and hub calls give them:
//   host controller  PCI\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_00\3&1A2B3C4D&0&00
//   root hub         USB\ROOT_HUB30\4&2EA4B7B7&0&0
//   external hub     USB\VID_05E3&PID_0608\5&2C1B3A4&0&3           (last field: its port)
//   camera device    USB\VID_2F1D&PID_0B19\SN000123                (the serial number, or
//                    USB\VID_2F1D&PID_0B19\5&16D3A2F1&0&4 without a usable one)
//   video interface  USB\VID_2F1D&PID_0B19&MI_00\6&3B1E2F9A&0&0000
//   device path      \\?\usb#vid_2f1d&pid_0b19&mi_00#6&3b1e2f9a&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global
//   hub name         USB#VID_05E3&PID_0608#5&2C1B3A4&0&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}
//   hardware ids     USB\VID_2F1D&PID_0B19&REV_0100, USB\VID_2F1D&PID_0B19
//   location         Port_#0004.Hub_#0009
// The hexadecimal middle fields are stable hashes of the bench labels. The ones of a
// device also hash its enumeration count, so a camera that comes back after a restart has
// a new device path (as it does when it comes back with another identity); its hub and
// port stay.
#pragma once

#include <string>
#include <vector>

#include "sim/Bench.h"

namespace fw {

std::string SimControllerInstanceId(const sim::HostController& controller);
std::string SimHubInstanceId(const sim::VirtualHub& hub);
std::string SimHubName(const sim::VirtualHub& hub);
// The composite device and its video interface.
std::string SimDeviceInstanceId(const sim::Bench& bench, sim::UsbDevice& device);
std::string SimInterfaceInstanceId(const sim::Bench& bench, sim::UsbDevice& device);
std::string SimDevicePath(const sim::Bench& bench, sim::UsbDevice& device);
std::vector<std::string> SimHardwareIds(sim::UsbDevice& device);
std::string SimLocation(const sim::Bench& bench, const sim::UsbDevice& device);
// The instance id of an input that is not on USB, from its device path
// ("\\?\root#image#0000#{...}\global" gives "ROOT\IMAGE\0000").
std::string SimInputInstanceId(const sim::VirtualInput& input);
// The top of the device tree, parent of host controllers and of inputs not on USB.
inline constexpr const char* kSimTreeRoot = "HTREE\\ROOT\\0";

}  // namespace fw
