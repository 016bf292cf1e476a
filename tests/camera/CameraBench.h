// Helpers of the camera facade tests: a trace capture that survives the facade's re-opens,
// the flash of a V412 camera with its custom sector, and small checks over flash bytes and
// request trails.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "FamilyFixture.h"
#include "image/ImageLayout.h"
#include "platform/ByteOrder.h"
#include "platform/UsbStrings.h"

namespace fw::test {

// Routes the trace log's lines to a capture through the facade, so that they survive the
// re-opens (every record destruction resets the trace log; the facade hands its callback
// and level to the new one).
class FacadeLog {
 public:
  FacadeLog() {
    camera::SetLogCallback(&LogCapture::Collect);
    camera::SetLogLevel(0xFFFFFFFFu);
  }
  ~FacadeLog() {
    camera::SetLogCallback(nullptr);
    CDebugMessage::GetInstance()->SetCallback(nullptr);
    camera::SetLogLevel(12);
  }
  FacadeLog(const FacadeLog&) = delete;
  FacadeLog& operator=(const FacadeLog&) = delete;
  std::size_t Count(std::string_view text) const { return capture_.Count(text); }

 private:
  LogCapture capture_;
};

inline constexpr std::uint32_t kV412Custom = 0x1F000;  // the V412 camera's custom sector

// The flash of a V412 camera whose code names its custom sector at 0x1F000 (manufacturer
// "Maker", product "Cam", indexes 1, 2, 3), with a serial-number record at its offset 768
// when one is given and the sector behind it erased.
inline Bytes V412Device(const std::string& serial, const Bytes& serial_record = {}) {
  Bytes b = CodeHeaderImage(kV412Custom + 0x2000, 1);
  b[11] = 0x01;  // absolute addresses
  b[0x129] = static_cast<std::uint8_t>(kV412Custom >> 16);
  b[0x12A] = static_cast<std::uint8_t>(kV412Custom >> 8);
  b[0x12B] = static_cast<std::uint8_t>(kV412Custom);
  CustomSectorDevice d;
  d.descriptor = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x1D, 0x2F, 0x99, 0x0B, 0x00, 0x01, 1, 2, 3, 1};
  d.manufacturer = "Maker";
  d.product = "Cam";
  d.serial_number = serial;
  BuildCustomSector(b.data() + kV412Custom, kV412Custom, d);
  std::fill(b.begin() + kV412Custom + 0x300, b.begin() + kV412Custom + 0x400, 0xFF);
  std::copy(serial_record.begin(), serial_record.end(), b.begin() + kV412Custom + 768);
  std::fill(b.begin() + kV412Custom + 0x1000, b.end(), 0xFF);
  return b;
}

// The flash of a secure V565 (bench key Secure=1) running its second code copy, which
// starts at 0x10000.
inline Bytes V565SecondCopyDevice() {
  Bytes b = Pattern(0x20000, 5);
  b[0x7041] = 2;  // the copy in use
  PutBe32(b.data() + 0x70A4, 0x10000);
  return b;
}

// A serial-number record: 00, bLength, then the string descriptor of the text.
inline Bytes SerialRecordOf(const std::string& text) {
  Bytes d = BuildStringDescriptor(text);
  d.insert(d.begin(), {0x00, d[0]});
  return d;
}

inline bool Blank(const Bytes& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xFF; });
}

// The register writes of a request trail, as "address=value" texts.
inline std::vector<std::string> RegisterWrites(const std::vector<std::string>& trail) {
  std::vector<std::string> writes;
  for (std::size_t i = 0; i + 1 < trail.size(); ++i) {
    if (trail[i].rfind("s2 ", 0) == 0 && trail[i + 1].rfind("s3 ", 0) == 0) {
      writes.push_back(trail[i].substr(3) + "=" + trail[i + 1].substr(3));
    }
  }
  return writes;
}

// The family fixture with a cheap way back to a camera as a fresh bench holds it, for the
// fault sweeps (building a bench costs many times the operation under test).
class FacadeFixture : public FamilyFixture {
 protected:
  // The flash type the camera reports.
  std::uint8_t FlashType() {
    std::uint8_t type = 0;
    EXPECT_EQ(cam().Get_FlashType(&type), S_OK);
    return type;
  }
  struct Snapshot {
    Bytes flash;
    std::uint8_t status1 = 0;
    std::uint8_t status2 = 0;
  };
  // The camera's flash content and status registers now.
  Snapshot Take() {
    const auto contents = sim_camera().Flash().Contents();
    return {Bytes(contents.begin(), contents.end()), sim_camera().Flash().Status1(), sim_camera().Flash().Status2()};
  }
  // Clears the faults, puts the flash back, powers the camera up until it starts its
  // firmware (a start asked for in the ROM goes first) and opens it anew.
  void Rearm(const Snapshot& snapshot, char letter) {
    camera_.reset();
    sim_camera().ClearFaults();
    PutFlash(0, snapshot.flash);
    sim_camera().Flash().SetStatus(snapshot.status1, snapshot.status2);
    for (int start = 0; start < 2; ++start) {
      sim_camera().Unplug();
      sim_camera().Plug();
      if (sim_camera().Chip().Mode() == sim::BootMode::kFirmware) break;
    }
    Open(letter);
  }
};

}  // namespace fw::test
