// A GUID in the Windows layout (Data1..Data4). In USB descriptors and in the request
// block of an extension-unit control the first three fields are stored little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend bool operator==(const Guid&, const Guid&) = default;

  // The 16 bytes as they lie in memory and in USB descriptors (mixed-endian).
  std::array<std::uint8_t, 16> ToBytes() const;
  static Guid FromBytes(const std::uint8_t* bytes);

  // "{63610682-5070-49AB-B8CC-B3855E8D221D}" (upper case, with braces).
  std::string ToString() const;
  // Accepts the text form with or without braces, any letter case.
  static std::optional<Guid> Parse(std::string_view text);
};

}  // namespace fw
