// The camera shell around the virtual chip: extension-unit addressing, topology,
// re-enumeration, injected faults, the request recorder and bus timing, all seen through
// the platform interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "SimTestHelpers.h"
#include "platform/KsTopology.h"
#include "sim/UsbDescriptors.h"

namespace fw::test {
namespace {

using sim::XuRequestKind;
using Bytes = std::vector<std::uint8_t>;

// Packs a value into four bytes, lowest byte first, the order selectors 13 and 14 take an address
// in; 0x3000 becomes {0x00, 0x30, 0x00, 0x00}.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The host side of the three ways to reach the flash, every step an extension-unit
// request through the KsControl interface.
struct SpiHost {
  // Held by reference, so when the fixture's Reopen assigns a new client to xu_, this helper uses
  // the new interface too; the helper must not outlive the fixture.
  const XuClient& xu;
  VirtualClock& clock;
  // Select writes this value to 0x2025 and Deselect writes 2 minus it, so 0 selects with 0 and
  // deselects with 2, and 2 does the reverse.
  std::uint8_t select = 0;  // the legacy chip-select value of the chip

  // A failure is recorded with EXPECT rather than ASSERT, so a multi-step sequence keeps going and
  // the report names the selector that failed.
  void Set(std::uint32_t selector, const Bytes& data) {
    EXPECT_EQ(xu.Set(selector, data), S_OK) << "selector " << selector;
  }
  // Returns whatever Get left in data, so callers compare the bytes against their expected value
  // rather than trusting the status alone.
  Bytes Get(std::uint32_t selector, std::uint32_t length) {
    Bytes data;
    EXPECT_EQ(xu.Get(selector, length, &data), S_OK) << "selector " << selector;
    return data;
  }
  void W(std::uint16_t address, std::uint8_t value) {
    EXPECT_EQ(xu.WriteRegister(address, value), S_OK) << std::hex << address;
  }
  // value starts at 0, so a failed read that leaves it untouched comes back as 0.
  std::uint8_t R(std::uint16_t address) {
    std::uint8_t value = 0;
    EXPECT_EQ(xu.ReadRegister(address, &value), S_OK) << std::hex << address;
    return value;
  }

  // Command set: the single-command slot and the flash selectors.
  Bytes SlotCommand(std::uint8_t opcode) {
    // The value 13 goes to selector 7 twice before the opcode goes to selector 8; the three reply
    // bytes come from selector 23, which for opcode 0x9F the last test compares with the part's
    // JEDEC id.
    Set(7, {13});
    Set(7, {13});
    Set(8, {opcode});
    return Get(23, 3);
  }
  Bytes ReadBlock(std::uint32_t address) {
    // The block address goes to selector 14 as four little-endian bytes, then selector 15 returns
    // the 4096-byte block that starts there.
    Set(14, Le32(address));
    return Get(15, 4096);
  }

  // Legacy SPI registers: the host clocks every byte.
  void PortWait() {
    // Reads 0x2021 until it is zero, at most 10 times and with no sleep in between; when the limit
    // runs out it gives up without reporting anything.
    for (int i = 0; i < 10 && R(0x2021) != 0; ++i) {
    }
  }
  void Select() { W(0x2025, select); }
  void Deselect() { W(0x2025, static_cast<std::uint8_t>(2 - select)); }
  void Send(std::uint8_t byte) {
    W(0x2022, byte);
    PortWait();
  }
  std::uint8_t Receive() {
    // This read of 0x2023 is made only for its effect and its value is dropped; the received byte
    // is then taken from 0x2024.
    R(0x2023);
    PortWait();
    const std::uint8_t byte = R(0x2024);
    PortWait();
    return byte;
  }
  // Sends 0x04 before selecting, then writes 0x9F straight to the data register, skipping the wait
  // that Send adds, and clocks in three id bytes.
  Bytes LegacyReadId() {
    W(0x2020, 0x80);  // the write-disable sequence opens the port
    Send(0x04);
    Select();
    W(0x2022, 0x9F);
    Bytes id;
    for (int i = 0; i < 3; ++i) id.push_back(Receive());
    Deselect();
    return id;
  }
  std::uint8_t LegacyReadStatus() {
    W(0x2020, 0x80);
    std::uint8_t status = 0;
    // Opcode 0x05 reads the flash status; bit 0 set means a write is still in progress. Polls up
    // to 10000 times with a 1 ms sleep after each busy answer, and returns the last status even if
    // it is still busy, so callers check bit 0 themselves.
    for (int polls = 0; polls < 10000; ++polls) {
      Select();
      Send(0x05);
      status = Receive();
      Deselect();
      if ((status & 1) == 0) break;
      clock.Sleep(1);
    }
    return status;
  }
  // Write enable (0x06) gets its own select frame. The program frame that follows sends 0x02 and
  // then the address high byte first, so 0x3000 goes out as 0x00, 0x30, 0x00: the opposite order
  // to Le32.
  void LegacyPageProgram(std::uint32_t address, const Bytes& data) {
    W(0x2020, 0x80);
    Select();  // write enable
    Send(0x06);
    Deselect();
    Select();
    for (std::uint8_t b : {std::uint8_t{0x02}, static_cast<std::uint8_t>(address >> 16),
                           static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)})
      Send(b);
    for (std::uint8_t b : data) Send(b);
    Deselect();
    EXPECT_EQ(LegacyReadStatus() & 1, 0);
    Send(0x04);  // write disable, port off
    W(0x2020, 0);
  }
  // Opcode 0x03 with a three-byte address, then n bytes clocked in under one select; the last test
  // asks for one byte past the programmed data to see 0xFF there.
  Bytes LegacyRead(std::uint32_t address, std::size_t n) {
    W(0x2020, 0x80);
    Select();
    for (std::uint8_t b : {std::uint8_t{0x03}, static_cast<std::uint8_t>(address >> 16),
                           static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)})
      Send(b);
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Receive());
    Deselect();
    return out;
  }

  // SPI port registers: queue the bytes, start, wait for the port, read the reply. Each
  // transfer is one command frame.
  void PortStart(const Bytes& bytes, std::uint16_t reply_count) {
    // 0x10 goes to 0x2C25 before the bytes are queued, and 1 goes there last to start the
    // transfer. The reply count is split low byte first across 0x2C26 and 0x2C27, so 300 becomes
    // 0x2C, 0x01.
    W(0x2C25, 0x10);
    for (std::uint8_t b : bytes) W(0x2C24, b);
    W(0x2C26, static_cast<std::uint8_t>(reply_count));
    W(0x2C27, static_cast<std::uint8_t>(reply_count >> 8));
    W(0x2C2A, 0);
    W(0x2C25, 1);
  }
  bool PortBusyWait() {
    // Sleeps 50 ms before the first poll, then polls bit 7 of 0x2C25 up to 3000 times with 1 ms
    // sleeps; returns false if the bit is still set after roughly 3050 ms of clock time.
    clock.Sleep(50);
    for (int i = 0; i < 3000; ++i) {
      if ((R(0x2C25) & 0x80) == 0) return true;
      clock.Sleep(1);
    }
    return false;
  }
  Bytes PortReadId() {
    PortStart({0x9F}, 3);
    EXPECT_TRUE(PortBusyWait());
    // The reply bytes are read one at a time from 0x2C24, the same register the command bytes were
    // queued through.
    return {R(0x2C24), R(0x2C24), R(0x2C24)};
  }
  void PortPageProgram(std::uint32_t address, const Bytes& data) {
    // Write enable is its own frame with no reply, so it completes before the program frame is
    // queued.
    PortStart({0x06}, 0);
    EXPECT_TRUE(PortBusyWait());
    Bytes command = {0x02, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                     static_cast<std::uint8_t>(address)};
    command.insert(command.end(), data.begin(), data.end());
    PortStart(command, 0);
    EXPECT_TRUE(PortBusyWait());
    // Starting from 0xFF makes the loop poll at least once. Each poll is a full 0x05 frame with a
    // one-byte reply, up to 100 polls with no sleep beyond PortBusyWait's.
    std::uint8_t status = 0xFF;
    for (int polls = 0; polls < 100 && (status & 1) != 0; ++polls) {
      PortStart({0x05}, 1);
      EXPECT_TRUE(PortBusyWait());
      status = R(0x2C24);
    }
    EXPECT_EQ(status & 1, 0);
  }
};

// Build replaces the whole bench, so camera_, the control, the topology and xu_ are all fetched
// again afterwards; tests may call Build again with a changed config.
class VirtualCameraTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(DefaultCameraConfig()); }

  // Looks camera_ up by its name on the new bench, because the pointer from the previous bench no
  // longer applies.
  void Build(const sim::CameraConfig& config) {
    backend_ = OneCameraBench(config);
    ASSERT_NE(backend_, nullptr);
    camera_ = backend_->Bench().Camera("cam");
    Reopen();
  }

  // Lists the inputs and opens the only one.
  void Reopen() {
    // Exactly one input is expected; after any re-enumeration the device path changes, so tests
    // call this to get the new path and a fresh control.
    std::vector<VideoInput> inputs;
    ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
    ASSERT_EQ(inputs.size(), 1u);
    path_ = inputs[0].device_path;
    ASSERT_EQ(backend_->Inputs().Open(path_, &control_, &topology_), S_OK);
    // The client keeps control_'s raw pointer, so it is valid only while control_ holds that same
    // object; each Reopen replaces both together.
    xu_ = {control_.get(), camera_->XuGuid(), camera_->UnitId()};
  }

  VirtualClock& clock() { return backend_->Bench().Clock(); }

  // Asks for the length of selector 2 until the chip stops answering not-ready, as the
  // node search does; the number of not-ready answers.
  int WaitReady() {
    // Only HR_NOT_READY answers are counted, and the answer that ends the loop is not. A camera
    // built with boot_not_ready 5 therefore gives 5. The count stops at 1000 so that a chip that
    // never becomes ready cannot hang the test.
    std::uint32_t length = 0;
    int not_ready = 0;
    while (xu_.Length(2, &length) == HR_NOT_READY && not_ready < 1000) ++not_ready;
    return not_ready;
  }

  // Members are destroyed in reverse order, so xu_, the topology and the control go before
  // backend_, the object they were opened from.
  std::unique_ptr<SimBackend> backend_;
  sim::VirtualCamera* camera_ = nullptr;
  std::string path_;
  std::unique_ptr<KsControl> control_;
  std::unique_ptr<KsTopology> topology_;
  XuClient xu_;
};

TEST_F(VirtualCameraTest, RegisterAndSensorAccessUseLittleEndianAddresses) {
  std::uint8_t value = 0;
  ASSERT_EQ(xu_.ReadRegister(0x20FF, &value), S_OK);
  EXPECT_EQ(value, camera_->Chip().PeekRegister(0x20FF));
  EXPECT_NE(value, 0);  // the chip type preset of "kk"

  ASSERT_EQ(xu_.WriteRegister(0x2501, 0x5A), S_OK);
  EXPECT_EQ(camera_->Chip().PeekRegister(0x2501), 0x5A);
  ASSERT_EQ(xu_.ReadRegister(0x2501, &value), S_OK);
  EXPECT_EQ(value, 0x5A);

  // Sensor address 0x1234 travels on selector 4 as {0x34, 0x12} and the data on selector 5 as
  // {0xCD, 0xAB}, so the sensor holds 0xABCD.
  ASSERT_EQ(xu_.Set(4, {0x34, 0x12}), S_OK);
  ASSERT_EQ(xu_.Set(5, {0xCD, 0xAB}), S_OK);
  EXPECT_EQ(camera_->Chip().ReadSensor(0x1234), 0xABCD);
  std::vector<std::uint8_t> data;
  ASSERT_EQ(xu_.Get(5, 2, &data), S_OK);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0xCD, 0xAB}));
}

TEST_F(VirtualCameraTest, RequestsAreAddressedByGuidNodeAndSelector) {
  struct Case {
    const char* what;
    Guid set;
    std::uint32_t node;
    std::uint32_t selector;
    HRESULT result;
    std::uint32_t length;
  };
  // Node 3 is the default unit id. Known selectors answer a length query with HR_MORE_DATA and
  // their length; a wrong GUID or node gives HR_SET_NOT_FOUND, and an unknown selector gives
  // HR_NOT_FOUND, both leaving length at 0.
  const Case cases[] = {
      {"register address", kExtensionUnitGuid1, 3, 2, HR_MORE_DATA, 2},
      {"register data", kExtensionUnitGuid1, 3, 3, HR_MORE_DATA, 1},
      {"sensor data", kExtensionUnitGuid1, 3, 5, HR_MORE_DATA, 2},
      {"flash block", kExtensionUnitGuid1, 3, 15, HR_MORE_DATA, 4096},
      {"other GUID", kExtensionUnitGuid2, 3, 2, HR_SET_NOT_FOUND, 0},
      {"other node", kExtensionUnitGuid1, 2, 2, HR_SET_NOT_FOUND, 0},
      {"selector the unit lacks", kExtensionUnitGuid1, 3, 1, HR_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    XuClient client{control_.get(), c.set, c.node};
    std::uint32_t length = 0;
    EXPECT_EQ(client.Length(c.selector, &length), c.result) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
  }

  // A request without the topology flag names no node at all.
  KspNode request = xu_.Request(3, KSPROPERTY_TYPE_GET);
  // Only Flags changes, so the GUID, node and selector stay valid and the failure comes from the
  // flags alone.
  request.Flags = KSPROPERTY_TYPE_GET;
  std::uint8_t byte = 0;
  std::uint32_t returned = 0;
  EXPECT_EQ(control_->KsProperty(request, &byte, 1, &returned), HR_SET_NOT_FOUND);
}

TEST_F(VirtualCameraTest, TopologyListsUnitsByIdWithTheExtensionUnitAsDevSpecific) {
  struct Case {
    int guid_choice;
    std::uint8_t unit_id;
  };
  // Each case rebuilds the camera, so every check below sees the unit's GUID choice and id; unit
  // id 1 checks that a low id works too.
  for (const Case c : {Case{1, 3}, Case{2, 6}, Case{2, 1}}) {
    sim::CameraConfig config = DefaultCameraConfig();
    config.guid_choice = c.guid_choice;
    config.unit_id = c.unit_id;
    Build(config);
    SCOPED_TRACE("unit " + std::to_string(c.unit_id));

    std::uint32_t count = 0;
    ASSERT_EQ(topology_->get_NumNodes(&count), S_OK);
    std::vector<std::uint32_t> dev_specific;
    int processing = 0;
    for (std::uint32_t node = 0; node < count; ++node) {
      Guid type;
      // Nodes whose type cannot be read are skipped. Because the dev-specific node must equal
      // unit_id, node indices are entity ids.
      if (topology_->get_NodeType(node, &type) != S_OK) continue;
      if (type == KSNODETYPE_DEV_SPECIFIC) dev_specific.push_back(node);
      if (type == KSNODETYPE_VIDEO_PROCESSING) ++processing;
    }
    Guid type;
    EXPECT_NE(topology_->get_NodeType(0, &type), S_OK);  // no entity has id 0
    EXPECT_EQ(dev_specific, std::vector<std::uint32_t>{c.unit_id});
    EXPECT_EQ(processing, 1);

    // The unit answers on that node with its own GUID only.
    const Guid other = c.guid_choice == 1 ? kExtensionUnitGuid2 : kExtensionUnitGuid1;
    std::uint32_t length = 0;
    EXPECT_EQ((XuClient{control_.get(), other, c.unit_id}.Length(2, &length)), HR_SET_NOT_FOUND);
    EXPECT_EQ((XuClient{control_.get(), camera_->XuGuid(), c.unit_id}.Length(2, &length)), HR_MORE_DATA);
  }
}

TEST_F(VirtualCameraTest, ConfigurationDescriptorCarriesTheUnitAndTheChipsControls) {
  const auto video = sim::FindVideoFunction(camera_->ConfigurationDescriptor());
  ASSERT_TRUE(video.has_value());
  const sim::VcEntity* unit = nullptr;
  // If the descriptor held more than one extension unit, the last one found would be the one
  // checked.
  for (const auto& e : video->entities) {
    if (e.subtype == kVcExtensionUnit) unit = &e;
  }
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->id, 3);
  EXPECT_EQ(unit->extension_code, kExtensionUnitGuid1);
  // bmControls: bit s-1 for every selector the chip answers a length for.
  for (std::uint32_t s = 1; s <= 32; ++s) {
    // Selector s sits at byte (s-1)/8, bit (s-1)%8: selector 15 is byte 1, bit 6. at() throws if
    // the bitmap has fewer than four bytes.
    const bool listed = (unit->controls.at((s - 1) / 8) >> ((s - 1) % 8) & 1) != 0;
    EXPECT_EQ(listed, camera_->Chip().XuLength(s).has_value()) << "selector " << s;
  }
}

TEST_F(VirtualCameraTest, RestartLeavesTheBusAndReturnsOnTheSamePortWithANewPath) {
  std::vector<DeviceNode> before;
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &before), S_OK);
  ASSERT_EQ(before.size(), 1u);

  // Writing 0xA5 to 0x20D8 makes the chip restart; the chip is gone from the very next request.
  ASSERT_EQ(xu_.WriteRegister(0x20D8, 0xA5), S_OK);  // the reset request itself is answered
  std::uint8_t value = 0;
  EXPECT_EQ(xu_.ReadRegister(0x20FF, &value), HR_NO_SUCH_DEVICE);

  // While away the camera is in no list and its port is empty.
  std::vector<VideoInput> inputs;
  ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
  EXPECT_TRUE(inputs.empty());
  std::vector<DeviceNode> nodes;
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &nodes), S_OK);
  EXPECT_TRUE(nodes.empty());
  // Port 4 is where the camera sits, as nodes[0].address confirms after the return.
  const std::string root = *backend_->Hubs().RootHubName(0);
  UsbConnection connection;
  ASSERT_EQ(backend_->Hubs().ConnectionInformation(root, 4, &connection), S_OK);
  EXPECT_FALSE(connection.connected);
  std::unique_ptr<KsControl> none;
  EXPECT_EQ(backend_->Inputs().Open(path_, &none, nullptr), HR_NO_SUCH_DEVICE);

  // The camera returns exactly 1500 ms after the restart: it is still absent at 1499 and present
  // at 1500.
  clock().Advance(1499);
  ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
  EXPECT_TRUE(inputs.empty());
  clock().Advance(1);
  ASSERT_EQ(backend_->Inputs().Enumerate(&inputs), S_OK);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_NE(inputs[0].device_path, path_);
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &nodes), S_OK);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].address, 4u);
  EXPECT_EQ(nodes[0].location, before[0].location);
  EXPECT_NE(nodes[0].instance_id, before[0].instance_id);
  ASSERT_EQ(backend_->Hubs().ConnectionInformation(root, 4, &connection), S_OK);
  EXPECT_TRUE(connection.connected);

  // The old interface stays dead; a fresh open reaches the restarted chip.
  KspNode request = xu_.Request(2, KSPROPERTY_TYPE_GET);
  std::uint32_t length = 0;
  // control_ is still the interface opened before the restart, and it keeps failing even though
  // the camera has returned.
  EXPECT_EQ(control_->KsProperty(request, nullptr, 0, &length), HR_NO_SUCH_DEVICE);
  Reopen();
  // The controller is still booting for its first few requests.
  EXPECT_EQ(xu_.ReadRegister(0x20FF, &value), HR_NOT_READY);
  // Every request during boot uses up one not-ready answer. The ReadRegister above took one, so
  // two are left of the three that a return gives with this config elsewhere.
  EXPECT_EQ(WaitReady(), 2);
  EXPECT_EQ(xu_.ReadRegister(0x20FF, &value), S_OK);
}

TEST_F(VirtualCameraTest, EveryReturnPowersTheFlashUpAgain) {
  // An SST part on a legacy-register chip: protected at power-up, unlocked by the host,
  // protected again after a restart, an unplug or a vanish.
  sim::CameraConfig config = DefaultCameraConfig();
  // A legacy-register chip with an SST part, and boot_not_ready 5 so that each return can be
  // counted exactly.
  config.chip_code = {'i', 'i'};
  config.flash_part = *sim::FindFlashPart("SST25VF512");
  config.boot_not_ready = 5;
  Build(config);
  SpiHost host{xu_, clock(), 0};
  // Writes status 0x00 after enabling the status write, then sets the write-enable latch, so the
  // status reads 0x02 rather than 0x0C afterwards.
  const auto unlock = [&] {
    host.W(0x2020, 0x80);
    host.Select();
    host.Send(0x50);  // enable-write-status, then the status write right after it
    host.Deselect();
    host.Select();
    host.Send(0x01);
    host.Send(0x00);
    host.Deselect();
    host.Select();
    host.Send(0x06);  // and leave the write enable latch set
    host.Deselect();
  };
  EXPECT_EQ(host.LegacyReadStatus(), 0x0C);
  unlock();
  EXPECT_EQ(host.LegacyReadStatus(), 0x02);

  const std::vector<std::pair<const char*, std::function<void()>>> returns = {
      {"timer reset",
       [&] {
         // A sequence of timer register writes, followed by enough clock time for the restart
         // delay to pass.
         for (auto [address, value] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                  {0x2034, 0}, {0x2030, 0xFF}, {0x2031, 0}, {0x2032, 0}, {0x2033, 2}, {0x2034, 1}})
           host.W(address, value);
         clock().Advance(camera_->Timing().restart_delay_ms);
       }},
      {"unplug and plug", [&] {
         // Unplug with no time stays away until Plug brings the camera back.
         camera_->Unplug();
         camera_->Plug();
       }},
      {"vanish", [&] {
         // The next request makes the camera vanish, and it returns 10 ms later.
         camera_->VanishAtRequest(1, 10);
         std::uint8_t value = 0;
         EXPECT_EQ(xu_.ReadRegister(0x20FF, &value), HR_NO_SUCH_DEVICE);
         clock().Advance(10);
       }},
  };
  // Each return is followed by a fresh open, five not-ready answers and a protected status. The
  // unlock at the end matters: without it, the next return would not show that the protection came
  // back.
  for (const auto& [name, leave_and_return] : returns) {
    SCOPED_TRACE(name);
    leave_and_return();
    Reopen();
    EXPECT_EQ(WaitReady(), 5);
    EXPECT_EQ(host.LegacyReadStatus(), 0x0C);  // protected, latch clear
    unlock();
  }
}

TEST_F(VirtualCameraTest, ChipInRomModeComesBackWithTheRomIdentity) {
  sim::CameraConfig config = DefaultCameraConfig();
  // The ROM identity copies the firmware one except for product id 0x0B00 and an empty serial, so
  // only the product id tells the two modes apart in the path.
  config.rom_identity = config.identity;
  config.rom_identity->product_id = 0x0B00;
  config.rom_identity->serial.clear();
  auto bench = std::make_unique<sim::Bench>();
  ASSERT_EQ(bench->AddController({}), S_OK);
  auto camera = sim::VirtualCamera::Create("cam", config, bench->Clock());
  const std::uint8_t header[] = {0x89, 0x10};  // a code header the boot ROM starts from
  // The header bytes are placed in flash before PowerOn and before the camera joins the bench.
  std::copy(std::begin(header), std::end(header), camera->Flash().MutableContents().begin());
  camera->PowerOn();
  ASSERT_EQ(bench->AddCamera(std::move(camera), {"HCD0", 2}), S_OK);
  backend_ = std::make_unique<SimBackend>(std::move(bench));
  camera_ = backend_->Bench().Camera("cam");
  Reopen();
  // Device paths are lower case, while the hardware id checked below keeps upper case.
  EXPECT_NE(path_.find("pid_0b05"), std::string::npos);

  // 0x5A sets the next start to ROM, and 0xA5 then triggers the restart.
  ASSERT_EQ(xu_.WriteRegister(0x20D8, 0x5A), S_OK);  // ROM at the next start
  ASSERT_EQ(xu_.WriteRegister(0x20D8, 0xA5), S_OK);
  clock().Advance(camera_->Timing().restart_delay_ms);
  Reopen();
  EXPECT_NE(path_.find("pid_0b00"), std::string::npos) << path_;
  EXPECT_EQ(camera_->Chip().Mode(), sim::BootMode::kRom);
  std::vector<DeviceNode> nodes;
  ASSERT_EQ(backend_->Devices().PresentDevices(kImagingDeviceClass, &nodes), S_OK);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].hardware_ids.at(0), "USB\\VID_2F1D&PID_0B00&REV_0100");
}

// A camera whose firmware keeps its strings in a custom sector reports what that sector
// holds each time its firmware starts: the descriptor a slot-table entry points at, or the
// index's fixed slot; in its ROM, or without the sector's marker, the bench's strings.
TEST_F(VirtualCameraTest, FirmwareReportsTheStringsOfItsCustomSector) {
  constexpr std::uint32_t kSector = 0x1F000;
  const auto descriptor = [](const std::string& text) {
    // A USB string descriptor: the length is 2 plus 2 per character, type 3, each ASCII character
    // followed by a zero byte. "FLASH-SN-7" gives 22 bytes.
    Bytes d = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (const char c : text) d.insert(d.end(), {static_cast<std::uint8_t>(c), 0});
    return d;
  };
  const auto put = [&](std::uint32_t address, const Bytes& bytes) {
    // Writes straight into the flash contents, so the chip only sees the change at its next start.
    std::copy(bytes.begin(), bytes.end(), camera_->Flash().MutableContents().begin() + address);
  };
  // Restarts, waits for the restart delay, reopens and waits out the not-ready answers; the count
  // is ignored here.
  const auto restart = [&] {
    ASSERT_EQ(xu_.WriteRegister(0x20D8, 0xA5), S_OK);
    clock().Advance(camera_->Timing().restart_delay_ms);
    Reopen();
    WaitReady();
  };
  sim::CameraConfig config = DefaultCameraConfig();
  config.string_sector = kSector;
  Build(config);
  // The sector: marker, device descriptor with iManufacturer 1, iProduct 2, iSerialNumber 3;
  // entry 1 points into the sector, entry 3 at address 0 (its fixed slot 0x80 + 64 x 3).
  put(kSector, {'V', 'O', 'R', 'N'});
  put(kSector + 0x8E, {1, 2, 3});
  // Entry 1's last four bytes, read high byte first, are 0x0001F200, which is kSector + 0x200,
  // where the manufacturer descriptor lies.
  put(kSector + 0x40, {0, 0, 0x00, 0x01, 0xF2, 0x00});
  put(kSector + 0x200, descriptor("Flash Maker"));
  put(kSector + 0x46, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // beyond the sector: kept
  put(kSector + 0x4C, {0, 0, 0, 0, 0, 0});
  // Entry 3's zero address selects slot 0x80 + 64 × 3 = 0x140 within the sector.
  put(kSector + 0x80 + 64 * 3, descriptor("FLASH-SN-7"));
  restart();
  sim::UsbIdentity shown = camera_->Identity();
  EXPECT_EQ(shown.manufacturer, "Flash Maker");
  // Entry 2 points beyond the sector, so the product keeps the bench's string.
  EXPECT_EQ(shown.product, "HD Camera");
  EXPECT_EQ(shown.serial, "FLASH-SN-7");

  ASSERT_EQ(xu_.WriteRegister(0x20D8, 0x5A), S_OK);  // the ROM reports no flash strings
  restart();
  EXPECT_EQ(camera_->Chip().Mode(), sim::BootMode::kRom);
  EXPECT_EQ(camera_->Identity().serial, "QV000001");

  // With the marker changed, the firmware still runs but falls back to the bench's manufacturer
  // and serial.
  put(kSector, {'X', 'O', 'R', 'N'});
  restart();
  EXPECT_EQ(camera_->Chip().Mode(), sim::BootMode::kFirmware);
  EXPECT_EQ(camera_->Identity().manufacturer, "Quorvan");
  EXPECT_EQ(camera_->Identity().serial, "QV000001");
}

TEST_F(VirtualCameraTest, InjectedFailuresReachTheCallerWithoutTouchingTheChip) {
  // The second request of selector 3 fails, every request of selector 5 is denied, and the first
  // two of selector 4 answer not ready.
  camera_->FailRequest(3, 2, HR_GEN_FAILURE);
  camera_->FailAlways(5, E_ACCESSDENIED);
  camera_->NotReady(4, 2);

  // Selector 2 takes the register address as {0x01, 0x25}, that is 0x2501, so the following
  // selector-3 writes land in register 0x2501.
  ASSERT_EQ(xu_.Set(2, {0x01, 0x25}), S_OK);
  EXPECT_EQ(xu_.Set(3, {0x11}), S_OK);  // request 1 of selector 3
  EXPECT_EQ(xu_.Set(3, {0x22}), HR_GEN_FAILURE);
  EXPECT_EQ(camera_->Chip().PeekRegister(0x2501), 0x11);
  EXPECT_EQ(xu_.Set(3, {0x33}), S_OK);
  EXPECT_EQ(camera_->Chip().PeekRegister(0x2501), 0x33);

  std::vector<std::uint8_t> data;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(xu_.Get(5, 2, &data), E_ACCESSDENIED);

  // The Set and the first Length use up the two not-ready answers; the second Length passes and
  // reports a length of 2.
  EXPECT_EQ(xu_.Set(4, {0x00, 0x10}), HR_NOT_READY);
  std::uint32_t length = 0;
  EXPECT_EQ(xu_.Length(4, &length), HR_NOT_READY);
  EXPECT_EQ(xu_.Length(4, &length), HR_MORE_DATA);
  EXPECT_EQ(length, 2u);

  camera_->ClearFaults();
  EXPECT_EQ(xu_.Get(5, 2, &data), S_OK);
}

TEST_F(VirtualCameraTest, VanishAtRequestTakesTheCameraAwayUntilItsReturnTime) {
  // The first request after this passes, and the second finds the camera gone until 300 ms later.
  camera_->VanishAtRequest(2, 300);
  std::vector<std::uint8_t> data;
  EXPECT_EQ(xu_.Get(3, 1, &data), S_OK);
  EXPECT_EQ(xu_.Get(3, 1, &data), HR_NO_SUCH_DEVICE);
  EXPECT_FALSE(camera_->Present());
  clock().Advance(300);
  EXPECT_EQ(xu_.Get(3, 1, &data), HR_NO_SUCH_DEVICE);  // the old interface stays dead
  Reopen();
  EXPECT_EQ(WaitReady(), 3);
  EXPECT_EQ(xu_.Get(3, 1, &data), S_OK);

  // Unplugged with no return time, the camera stays away even a million ms later.
  camera_->Unplug();  // gone for good until plugged in again
  clock().Advance(1000000);
  EXPECT_FALSE(camera_->Present());
  camera_->Plug();
  Reopen();
  EXPECT_EQ(WaitReady(), 3);
  EXPECT_EQ(xu_.Get(3, 1, &data), S_OK);
}

TEST_F(VirtualCameraTest, RecorderKeepsTheExactSequenceAndFlippedReadBack) {
  std::span<std::uint8_t> flash = camera_->Flash().MutableContents();
  // Byte i holds i*7 (truncated), so any byte of a read can be checked on its own.
  for (std::size_t i = 0; i < 0x2000; ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
  // Only what the chip returns is changed, by XOR with 0x40 at 0x1005; the flash itself stays
  // intact.
  camera_->FlipReadBack(0x1005, 0x40);
  camera_->ClearRequests();

  std::uint32_t length = 0;
  ASSERT_EQ(xu_.Length(15, &length), HR_MORE_DATA);
  // The block address is 0x1000, so index 5 of the returned block is flash address 0x1005.
  ASSERT_EQ(xu_.Set(14, {0x00, 0x10, 0x00, 0x00}), S_OK);
  std::vector<std::uint8_t> block;
  ASSERT_EQ(xu_.Get(15, length, &block), S_OK);
  // A copy aimed at node 2, to show that the recorder logs a request even when its addressing
  // fails.
  XuClient elsewhere = xu_;
  elsewhere.node = 2;
  EXPECT_EQ(elsewhere.Set(2, {0x01, 0x20}), HR_SET_NOT_FOUND);

  const std::vector<sim::XuRequest> seen = camera_->Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, XuRequestKind::kLength);
  EXPECT_EQ(seen[0].selector, 15u);
  EXPECT_EQ(seen[0].length, 4096u);
  EXPECT_EQ(seen[0].result, HR_MORE_DATA);
  EXPECT_EQ(seen[1].kind, XuRequestKind::kSet);
  EXPECT_EQ(seen[1].data, (std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(seen[1].node, 3u);
  EXPECT_EQ(seen[1].set, kExtensionUnitGuid1);
  EXPECT_EQ(seen[2].kind, XuRequestKind::kGet);
  ASSERT_EQ(seen[2].data.size(), 4096u);
  EXPECT_EQ(seen[2].data[5], static_cast<std::uint8_t>((0x1005 * 7) ^ 0x40));
  EXPECT_EQ(seen[2].data[6], static_cast<std::uint8_t>(0x1006 * 7));
  EXPECT_EQ(flash[0x1005], static_cast<std::uint8_t>(0x1005 * 7));  // only the read-back is wrong
  EXPECT_EQ(seen[3].kind, XuRequestKind::kSet);
  EXPECT_EQ(seen[3].node, 2u);
  EXPECT_EQ(seen[3].data, (std::vector<std::uint8_t>{0x01, 0x20}));
  EXPECT_EQ(seen[3].result, HR_SET_NOT_FOUND);

  camera_->ClearRequests();
  EXPECT_TRUE(camera_->Requests().empty());
}

// A long session does not pile up every block: the bytes of long requests are kept for
// the first MiB of them, short requests always keep theirs, and ClearRequests starts over.
TEST_F(VirtualCameraTest, RecorderKeepsTheBytesOfTheFirstMiBOfLongRequests) {
  camera_->ClearRequests();
  std::vector<std::uint8_t> block;
  // blocks reads fill the recording budget exactly; the loop makes one more, whose entry keeps its
  // length but not its bytes, and the short Set after it still keeps all four of its bytes.
  const int blocks = sim::VirtualCamera::kRecordedLongBytes / 4096;
  for (int i = 0; i <= blocks; ++i) ASSERT_EQ(xu_.Get(15, 4096, &block), S_OK);
  ASSERT_EQ(xu_.Set(14, {0x00, 0x10, 0x00, 0x00}), S_OK);
  std::vector<sim::XuRequest> seen = camera_->Requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(blocks) + 2);
  EXPECT_EQ(seen[blocks - 1].data.size(), 4096u);
  EXPECT_TRUE(seen[blocks].data.empty());
  EXPECT_EQ(seen[blocks].length, 4096u);
  EXPECT_EQ(seen[blocks + 1].data, (std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x00}));
  camera_->ClearRequests();
  // After ClearRequests the budget starts again, so a long read keeps its bytes once more.
  ASSERT_EQ(xu_.Get(15, 4096, &block), S_OK);
  EXPECT_EQ(camera_->Requests().front().data.size(), 4096u);
}

TEST_F(VirtualCameraTest, RequestsTakeBusTimeWithoutCountingAsPauses) {
  const std::uint64_t start = clock().TickMs();
  std::vector<std::uint8_t> block;
  // Assuming these costs, the two requests take 2000 + 4 + 4096 µs, about 6.1 ms, which shows as 6
  // whole ticks. Bus time advances the ticks but never counts as sleep.
  ASSERT_EQ(xu_.Set(14, {0, 0, 0, 0}), S_OK);  // 1 ms + 4 bytes
  ASSERT_EQ(xu_.Get(15, 4096, &block), S_OK);  // 1 ms + 4096 us
  EXPECT_EQ(clock().TickMs() - start, 6u);
  EXPECT_EQ(clock().SleptMs(), 0u);

  sim::BusTiming slow = camera_->Timing();
  // With 8000 µs per request and no cost per byte, a 4096-byte read takes exactly 8 ms.
  slow.request_us = 8000;
  slow.byte_us = 0;
  camera_->SetTiming(slow);
  const std::uint64_t before = clock().TickMs();
  ASSERT_EQ(xu_.Get(15, 4096, &block), S_OK);
  EXPECT_EQ(clock().TickMs() - before, 8u);
}

TEST_F(VirtualCameraTest, EachSpiPathIdentifiesAndProgramsTheFlash) {
  enum class Path { kCommandSet, kLegacy, kPort };
  struct Case {
    const char* code;
    Path path;
    std::uint8_t select;
  };
  // "ff" runs the legacy path with select value 2, so Select writes 2 and Deselect writes 0.
  for (const Case c : {Case{"kk", Path::kCommandSet, 0}, Case{"ii", Path::kLegacy, 0}, Case{"ff", Path::kLegacy, 2},
                       Case{"qt", Path::kPort, 0}, Case{"nn", Path::kPort, 0}}) {
    sim::CameraConfig config = DefaultCameraConfig();
    config.chip_code = {c.code[0], c.code[1]};
    Build(config);
    SCOPED_TRACE(c.code);
    SpiHost host{xu_, clock(), c.select};
    const auto& jedec = camera_->Flash().Part().id_9f;
    const Bytes id(jedec.begin(), jedec.end());
    constexpr std::uint32_t kAddress = 0x3000;
    std::span<std::uint8_t> flash = camera_->Flash().MutableContents();

    Bytes data;
    switch (c.path) {
      case Path::kCommandSet:
        EXPECT_EQ(host.SlotCommand(0x9F), id);
        // Writes a 0x00 only an erase can undo, at a spot the program data does not cover, so an
        // 0xFF there after Set(9) and Set(13) shows the erase at the address.
        flash[kAddress + 0x800] = 0x00;  // stale data only an erase clears
        host.Set(9, {1});
        host.Set(13, Le32(kAddress));
        EXPECT_EQ(flash[kAddress + 0x800], 0xFF);
        data.resize(4096);
        // Adding i>>8 makes each 256-byte page differ, so a block written to the wrong page offset
        // would not match.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        host.Set(14, Le32(kAddress));
        host.Set(15, data);
        break;
      case Path::kLegacy:
        EXPECT_EQ(host.LegacyReadId(), id);
        data = {0x5A, 0xA5, 0x12, 0x34};
        host.LegacyPageProgram(kAddress, data);
        EXPECT_EQ(host.LegacyRead(kAddress, data.size() + 1), (Bytes{0x5A, 0xA5, 0x12, 0x34, 0xFF}));
        break;
      case Path::kPort:
        EXPECT_EQ(host.PortReadId(), id);
        data = {0x00, 0x11, 0x22};
        host.PortPageProgram(kAddress, data);
        break;
    }
    EXPECT_EQ(Bytes(flash.begin() + kAddress, flash.begin() + kAddress + data.size()), data);
    // Whichever path wrote it, the controller's own block read returns it.
    const Bytes block = host.ReadBlock(kAddress);
    ASSERT_EQ(block.size(), 4096u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + data.size()), data);
    // The command-set path writes a whole block, so only the shorter paths can show the erased
    // byte that follows the data.
    if (data.size() < block.size()) {
      EXPECT_EQ(block[data.size()], 0xFF);
    }
  }
}

}  // namespace
}  // namespace fw::test
