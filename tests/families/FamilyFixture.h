// The fixture of the chip-family tests: one simulated camera with a chip code, a flash
// part and an initial flash image, opened through the product; the family that serves it
// is reached through the device record's dispatcher, as the facade reaches it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../devlink/LogCapture.h"
#include "SimCameraFixture.h"
#include "families/CoreInterface.h"

namespace fw::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kW25X40 = 45;  // the catalogue code of W25X40CLSNIG

// A repeatable byte pattern.
Bytes Pattern(std::size_t n, std::uint8_t seed);

// Images the boot code starts from: the header form of the older families (0x89, a second
// byte 0x12, the header table pointer at 4 and, 2 bytes before it, the sub-version), the
// 8A form of the identification-word chip, and the code-header form of the V412 (95 27 at
// 0x100, a prefix attribute address at 0x124 so that no prefix record is added).
Bytes HeaderImage(std::size_t n, std::uint8_t seed, std::uint16_t table = 0x0200, std::uint16_t version = 0x1234);
Bytes ModeImage(std::size_t n, std::uint8_t seed);
Bytes CodeHeaderImage(std::size_t n, std::uint8_t seed);

// A download request for the whole of `image` with a flash type (the rest as callers set).
DownloadRequest RequestFor(Bytes& image, std::uint32_t flash_type = kW25X40);

class FamilyFixture : public SimCameraFixture {
 protected:
  // A bench of one camera whose flash starts with `image` (none: erased), opened.
  void OpenFamily(const std::string& chip, const std::string& part, const Bytes& image = {},
                  const std::string& extra = "");

  // Runs fn on the family object that serves the camera (its concrete type).
  template <class Fn>
  HRESULT Family(Fn&& fn) {
    return record().Dispatch(std::forward<Fn>(fn));
  }

  Bytes FlashBytes(std::uint32_t address, std::size_t n);
  void PutFlash(std::uint32_t address, const Bytes& bytes);
  // Lets the camera come back from a restart; whether its chip then runs code from flash.
  bool BootsFromFlash();
};

}  // namespace fw::test
