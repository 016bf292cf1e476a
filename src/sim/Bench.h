// A bench: the virtual USB world the simulated platform shows to the product. Host
// controllers \\.\HCD0 to \\.\HCD9 each with a root hub, external hubs that may cascade,
// our cameras and other USB devices on hub ports, and video inputs that are not on USB.
// The bench owns a virtual clock (or uses the caller's) on which every device runs.
//
// A bench is built once (from a bench file or by the Add calls) and then only read; the
// devices in it change their own state (presence, flash, registers) under their own locks.
//
// Bench file
// ----------
// An INI file read through fw::Profile (names match without regard to case, ';' starts a
// comment). Each section is one thing on the bench; its first word says what, the rest of
// the section name is its label, used to refer to it. Numbers are checked: a value that
// is not a number of the expected kind is an error. Hexadecimal values (ids, codes,
// addresses, register values) take an optional "0x"; counts, ports and times are decimal.
// Things are plugged into hubs defined above them in the file.
//
//   [Bench]                      defaults for every camera
//   RequestUs=1000               bus time of one control request, microseconds
//   ByteUs=1                     bus time per data byte of a request, microseconds
//   RestartDelayMs=1500          time a camera stays off the bus when its chip restarts
//   Driver=ks                    the driver the host binds to the video functions: ks,
//                                the camera stack's kernel-streaming interfaces, or
//                                uvcvideo, the Linux UVC driver (see HostDriver)
//
//   [Controller 0]               host controller \\.\HCD0 (0 to 9) and its root hub; the
//                                root hub is referred to as "HCD0"
//   Ports=10                     root hub ports (default 10)
//   PciVendor=8086               PCI ids in the controller's instance id
//   PciDevice=A36D
//   HubNumber=1                  the root hub's number in location texts (default: the
//                                next free number, in file order)
//
//   [Hub desk]                   an external hub, referred to as "desk"
//   Hub=HCD0                     where it is plugged in: a hub label, or HCDn
//   Port=3
//   Ports=4                      (default 4)
//   VendorId=05E3                (default 05E3, 0608, 6060: a common four-port hub)
//   ProductId=0608
//   Revision=6060
//   HubNumber=5                  (default: the next free number)
//
//   [Camera front]               one of our cameras, referred to as "front"
//   Hub=desk                     placement (required)
//   Port=1
//   Chip=kk                      two-letter chip code (required)
//   VendorId=2F1D                USB identity: vendor id (default 2F1D), product id
//   ProductId=0B05               (required), bcdDevice (default 0100), interface number
//   Revision=0100                of the video function (decimal, default 0)
//   Interface=0
//   Manufacturer=Quorvan         string descriptors (an empty or missing text gets no
//   Product=HD Webcam            string index)
//   Serial=SN000001
//   FriendlyName=HD Webcam       default: the product string
//   Guid=1                       which vendor extension-unit GUID the unit carries: 1 or 2
//   UnitId=3                     the extension unit's id (its topology node), 1 to 255
//   Class=imaging                device class of the video interface: imaging or camera
//   VendorDriver=0               1: the vendor's own driver (camera-property interface)
//   Flash=W25X40CLSNIG           a flash part known to the simulator, and/or an explicit
//   FlashJedec=EF3013            identification: 9F answer (6 hex digits), 90 answer
//   FlashId90=EF12               (4 hex digits), AB answer (2 hex digits), size in bytes
//   FlashIdAB=12                 (decimal, a multiple of 4096); explicit values override
//   FlashSize=524288             those of the named part
//   BlockLength=4096             selector-15 block length (default: the chip's)
//   DfuPacket=64                 selector-10 packet size of the DFU engine ("j", "l")
//   Image=images/front.bin       initial flash content, relative to the bench file's
//                                folder; shorter than the flash: the rest stays erased
//   FlashStatus=1C               initial status register 1 and 2 of the flash (hex); a
//   FlashStatus2=00              part with a volatile status register (SST25VF) takes its
//                                power-up value instead
//   FlashWpPin=1                 level of the flash's WP# pin: 0 holds it low (with bit 7
//                                of the status set, the status register is protected)
//   Secure=1                     the chip is fused for secure images: after every start it
//                                reports one in register 0x20D9 bit 7 (default 0)
//   Memory=flash                 "r" chips: where the chip keeps its firmware (flash, otp
//                                or eeprom; register 0x0013 reads 1, 2 or 3)
//   Eeprom=32768                 "r" chips: size in bytes of the I2C EEPROM fitted (a
//                                power of two from 128 to 65536; missing: none)
//   StringSector=1F000           the firmware reports the USB strings of the custom sector
//                                ("VORN") at this flash address whenever the chip starts
//                                its firmware (VirtualCamera::ApplyFlashStringsLocked);
//                                missing: the strings above, whatever the flash holds
//   Plugged=0                    the camera is not on the bus when the bench starts; Plug
//                                brings it (a camera plugged in while the product runs)
//   NotReadyAfterRestart=3       requests answered not-ready while the chip boots after
//                                each restart, re-enumeration or plug-in
//   RomVendorId=2F1D             the identity the camera enumerates with while its chip
//   RomProductId=0B00            runs in ROM mode; each key overrides the camera's own
//   RomRevision=0100             value, and without any of them the camera keeps its
//   RomManufacturer=...          identity in ROM mode
//   RomProduct=...
//   RomSerial=...
//   RomFriendlyName=...
//   RequestUs= ByteUs= RestartDelayMs=   this camera's timing (default: [Bench])
//   FailRequest=15:3:8007001F    faults, each a comma-separated list:
//   FailAlways=13:80070005         selector:n:code - request n of the selector fails;
//   NotReady=2:3                   selector:code - every request of it fails;
//   VanishAt=120                   selector:count - not-ready answers (selector 0: any);
//   VanishForMs=2000               request n (any selector) finds the camera gone, back
//   FlipByte=1000:01                 after VanishForMs (missing: gone for good);
//                                  address:mask - selector-15 reads of that flash
//                                  address come back XOR mask
//
//   [DfuCamera boot]             a camera that takes firmware over USB DFU (sim/DfuDevice.h)
//   Hub=desk                     placement (required)
//   Port=4
//   VendorId=2F1D                run-time identity: vendor id (default 2F1D), product id
//   ProductId=0B1D               (required), bcdDevice (default 0100)
//   Revision=0100
//   DfuVendorId=2F1D             identity in DFU mode (default: the run-time one)
//   DfuProductId=0B2D
//   DfuRevision=0100
//   Manufacturer= Product= Serial=   string descriptors
//   Attributes=7                 DFU bmAttributes (hex): 1 download, 2 upload,
//                                4 manifestation tolerant, 8 will detach (default 7)
//   TransferSize=1024            wTransferSize (default 1024)
//   DfuVersion=0110              bcdDFUVersion (hex; 011A: DfuSe)
//   MemorySize=524288            bytes of memory behind the firmware
//   DetachTimeoutMs=1000 BlockPollMs=5 ManifestMs=1500 RestartDelayMs=1500
//   Mode=runtime                 the mode at power-on: runtime or dfu
//   Image=images/boot.bin        initial memory content (the rest erased)
//
//   [Device streamcam]           a USB device that is not one of ours
//   Hub=desk
//   Port=2
//   Descriptors=usb/x.descriptors  device descriptor followed by the configuration
//                                descriptor (the Linux sysfs "descriptors" layout),
//                                relative to the bench file's folder
//   Manufacturer= Product= Serial=   texts of the strings the device descriptor indexes
//   FriendlyName=                (default: the product string)
//   Class=camera                 device class when it has a video function
//
//   [Input obs]                  a video input that is not on USB
//   DevicePath=\\?\root#image#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global
//   FriendlyName=OBS Virtual Camera
//   Class=imaging
//
// Video inputs are listed in file order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Profile.h"
#include "platform/Result.h"
#include "sim/UsbDevice.h"
#include "sim/VirtualCamera.h"

namespace fw::sim {

class DfuDevice;

struct ControllerConfig {
  int index = 0;  // 0 to 9: \\.\HCD<index>
  int ports = 10;
  std::uint16_t pci_vendor = 0x8086;
  std::uint16_t pci_device = 0xA36D;
  int hub_number = 0;  // 0: the next free number
};

struct HubConfig {
  std::string label;
  std::uint16_t vendor_id = 0x05E3;
  std::uint16_t product_id = 0x0608;
  std::uint16_t revision = 0x6060;
  int ports = 4;
  int hub_number = 0;  // 0: the next free number
};

// Where a device or hub is plugged in: a hub label (or "HCDn" for a root hub) and a port.
struct Place {
  std::string hub;
  int port = 0;
};

class VirtualHub {
 public:
  struct Port {
    UsbDevice* device = nullptr;
    VirtualHub* hub = nullptr;
  };

  const std::string& Label() const { return label_; }
  bool IsRoot() const { return upstream_ == nullptr; }
  int Controller() const { return controller_; }
  int HubNumber() const { return hub_number_; }
  // 0 for a root hub, one more per hub in between.
  int Depth() const { return upstream_ == nullptr ? 0 : upstream_->Depth() + 1; }
  const VirtualHub* Upstream() const { return upstream_; }
  int UpstreamPort() const { return upstream_port_; }
  int PortCount() const { return static_cast<int>(ports_.size()); }
  // Port 1 to PortCount().
  const Port& At(int port) const { return ports_.at(static_cast<std::size_t>(port - 1)); }
  const HubConfig& Config() const { return config_; }

  // What an external hub enumerates as (a USB 2.0 single-TT hub without strings).
  std::array<std::uint8_t, 18> DeviceDescriptor() const;
  std::vector<std::uint8_t> ConfigurationDescriptor() const;

 private:
  friend class Bench;
  std::string label_;
  HubConfig config_;
  int controller_ = 0;
  int hub_number_ = 0;
  VirtualHub* upstream_ = nullptr;
  int upstream_port_ = 0;
  std::vector<Port> ports_;
};

struct HostController {
  ControllerConfig config;
  VirtualHub* root_hub = nullptr;
};

struct VirtualInput {
  std::string label;
  std::string device_path;
  std::string friendly_name;
  DriverClass driver_class = DriverClass::kImaging;
};

// One entry of the video input list: a USB device with a video function, or an input
// that is not on USB.
struct VideoSource {
  UsbDevice* device = nullptr;
  const VirtualInput* input = nullptr;
};

// The driver the host binds to the cameras' video functions, which decides the form their
// extension-unit requests take: the camera stack's kernel-streaming interfaces, each
// request handed to the camera as it is (VirtualCamera::KsRequest), or the Linux
// uvcvideo driver: the product's requests then go through the Linux backend's
// extension-unit control (platform/linux/LinuxKs.h) to the driver double
// (sim/UvcDriver.h), which sends the camera USB class requests (ControlTransfer).
enum class HostDriver { kKernelStreaming, kUvcVideo };

class Bench {
 public:
  Bench();                               // with a virtual clock of its own
  explicit Bench(VirtualClock& clock);   // on the caller's clock, which must outlive it
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  VirtualClock& Clock() { return *clock_; }
  HostDriver Driver() const { return driver_; }
  void SetDriver(HostDriver driver) { driver_ = driver; }
  // The folder relative file names of the bench file are taken from.
  const std::string& Folder() const { return folder_; }

  // Reads a bench file into this (empty) bench. Fails with the read's failure
  // (ReadWholeFile: HR_FILE_NOT_FOUND for a missing file) and E_INVALIDARG for a file that
  // does not describe a bench; `error` then says where and why.
  HRESULT Load(const std::string& path, std::string* error = nullptr);
  // The same for a bench text already read: `name` stands for the file in messages, and
  // relative file names are taken from `folder`.
  HRESULT Load(const ProfileSnapshot& bench, const std::string& name, const std::string& folder,
               std::string* error = nullptr);

  // The building blocks of Load. Each fails with E_INVALIDARG and a text in `error`.
  HRESULT AddController(const ControllerConfig& config, std::string* error = nullptr);
  HRESULT AddHub(const HubConfig& config, const Place& place, std::string* error = nullptr);
  HRESULT AddCamera(std::unique_ptr<VirtualCamera> camera, const Place& place, std::string* error = nullptr);
  HRESULT AddDevice(std::unique_ptr<UsbDevice> device, const Place& place, std::string* error = nullptr);
  void AddVirtualInput(VirtualInput input);

  // Where every device on the bench, and every one added later, reports leaving and
  // arriving on the bus (see UsbDevice::SetPresenceListener); null stops the reports.
  void SetPresenceListener(UsbDevice::PresenceListener listener);

  // Look-ups; labels compare without regard to case.
  VirtualCamera* Camera(std::string_view label);
  UsbDevice* Device(std::string_view label);
  std::vector<VirtualCamera*> Cameras();
  std::vector<UsbDevice*> Devices();
  // The devices that take firmware over USB DFU, in the order they were added.
  std::vector<DfuDevice*> DfuDevices();
  const HostController* Controller(int index) const;
  const VirtualHub* Hub(std::string_view label) const;  // a hub label or "HCDn"
  std::vector<const VirtualHub*> Hubs() const;           // in the order they were added
  // The hub and port a device is plugged into (nullptr for a device not on this bench).
  const VirtualHub* HubOf(const UsbDevice& device) const;
  int PortOf(const UsbDevice& device) const;
  const std::vector<VideoSource>& VideoSources() const { return video_sources_; }

  // Copies a file into a camera's flash (a shorter file leaves the rest as it is); fails
  // with E_INVALIDARG for a file larger than the flash, else with the read's failure;
  // `error` then says why.
  static HRESULT LoadFlashImage(VirtualCamera& camera, const std::string& path, std::string* error = nullptr);
  // Writes a camera's whole flash content to a file (WriteWholeFile). E_INVALIDARG for
  // an unknown camera, else the write's result.
  HRESULT SaveFlash(std::string_view camera, const std::string& path, std::string* error = nullptr);

 private:
  VirtualHub* FindHub(std::string_view label) const;
  HRESULT Attach(const Place& place, std::string_view what, VirtualHub** hub, std::string* error);
  int NextHubNumber() const;

  std::unique_ptr<VirtualClock> own_clock_;
  VirtualClock* clock_;
  HostDriver driver_ = HostDriver::kKernelStreaming;
  std::string folder_;
  std::vector<HostController> controllers_;
  std::vector<std::unique_ptr<VirtualHub>> hubs_;
  std::vector<std::unique_ptr<UsbDevice>> devices_;
  std::vector<std::unique_ptr<VirtualInput>> inputs_;
  std::vector<VideoSource> video_sources_;
  struct Placement {
    UsbDevice* device;
    VirtualHub* hub;
    int port;
  };
  std::vector<Placement> placements_;
  UsbDevice::PresenceListener presence_listener_;
};

}  // namespace fw::sim
