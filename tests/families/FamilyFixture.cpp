#include "FamilyFixture.h"

#include <algorithm>

namespace fw::test {

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

Bytes HeaderImage(std::size_t n, std::uint8_t seed, std::uint16_t table, std::uint16_t version) {
  Bytes b = Pattern(n, seed);
  b[0] = 0x89;
  b[1] = 0x12;
  b[4] = static_cast<std::uint8_t>(table >> 8);
  b[5] = static_cast<std::uint8_t>(table);
  b[table - 2] = static_cast<std::uint8_t>(version >> 8);
  b[table - 1] = static_cast<std::uint8_t>(version);
  return b;
}

Bytes ModeImage(std::size_t n, std::uint8_t seed) {
  Bytes b = Pattern(n, seed);
  b[0] = 0x8A;
  b[1] = 0x0E;
  return b;
}

Bytes CodeHeaderImage(std::size_t n, std::uint8_t seed) {
  Bytes b = Pattern(n, seed);
  b[0] = 0x00;  // no code table at 0
  b[1] = 0x00;
  b[0x100] = 0x95;
  b[0x101] = 0x27;
  // No secure flag: the complement at 0x120 does not match.
  b[0x120] = b[0x121] = b[0x122] = b[0x123] = 0x00;
  b[0x124] = 0x00;  // a prefix attribute address
  b[0x125] = 0x00;
  b[0x126] = 0x70;
  b[0x127] = 0x00;
  return b;
}

DownloadRequest RequestFor(Bytes& image, std::uint32_t flash_type) {
  DownloadRequest request;
  request.image = image.data();
  request.length = static_cast<std::uint32_t>(image.size());
  request.flash_type = flash_type;
  return request;
}

void FamilyFixture::OpenFamily(const std::string& chip, const std::string& part, const Bytes& image,
                               const std::string& extra) {
  camera_.reset();
  std::string lines = extra;
  if (!lines.empty() && lines.back() != '\n') lines += '\n';
  if (!image.empty()) {
    WriteFileBytes(dir_.File("image.bin"), image);
    lines += "Image=image.bin\n";
  }
  LoadOneCamera(chip, part, lines);
  Open(chip[0] <= 'r' ? chip[0] : 'e');  // letters past r are opened as "any"
}

Bytes FamilyFixture::FlashBytes(std::uint32_t address, std::size_t n) {
  const auto c = sim_camera().Flash().Contents().subspan(address, n);
  return Bytes(c.begin(), c.end());
}

void FamilyFixture::PutFlash(std::uint32_t address, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), sim_camera().Flash().MutableContents().begin() + address);
}

bool FamilyFixture::BootsFromFlash() {
  clock().Advance(sim_camera().Timing().restart_delay_ms);
  sim_camera().Present();
  return sim_camera().Chip().Mode() != sim::BootMode::kRom;
}

}  // namespace fw::test
