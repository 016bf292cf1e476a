// Cipher and digest primitives over OpenSSL's EVP interface. The product's enciphered
// files (logger.dat, flash extension files, image containers) all use AES-192-CBC
// without padding; lengths must be multiples of 16.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

inline constexpr std::size_t kAesBlock = 16;
inline constexpr std::size_t kAes192KeySize = 24;

using Aes192Key = std::array<std::uint8_t, kAes192KeySize>;
using AesIv = std::array<std::uint8_t, kAesBlock>;

// AES-192-CBC without padding; nullopt when the length is not a multiple of 16 or the
// library fails.
std::optional<std::vector<std::uint8_t>> Aes192CbcEncrypt(std::span<const std::uint8_t> data, const Aes192Key& key,
                                                          const AesIv& iv = {});
std::optional<std::vector<std::uint8_t>> Aes192CbcDecrypt(std::span<const std::uint8_t> data, const Aes192Key& key,
                                                          const AesIv& iv = {});
// The same into the caller's bytes: `out` holds at least data.size() bytes and is either
// apart from `data` or the very same bytes (the cipher then works in place). False when
// the length is not a multiple of 16, the buffers overlap otherwise or the library fails.
bool Aes192CbcTo(bool encrypt, std::span<const std::uint8_t> data, std::span<std::uint8_t> out, const Aes192Key& key,
                 const AesIv& iv = {});

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest Sha256(std::span<const std::uint8_t> data);

// Hex text (blanks allowed between bytes, any case) to exactly N bytes; nullopt otherwise.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseHexKey(std::string_view text);

extern template std::optional<std::array<std::uint8_t, 24>> ParseHexKey<24>(std::string_view);
extern template std::optional<std::array<std::uint8_t, 16>> ParseHexKey<16>(std::string_view);
extern template std::optional<std::array<std::uint8_t, 32>> ParseHexKey<32>(std::string_view);

// A 24-byte key kept in an INI file as 48 hex digits ([section] name): that key, or
// `fallback` when the file holds none there. *malformed (when given) tells whether the
// file holds text there that is no such key (the fallback is then used too).
Aes192Key Aes192KeySetting(const std::string& ini_path, std::string_view section, std::string_view name,
                           const Aes192Key& fallback, bool* malformed = nullptr);

std::string HexText(std::span<const std::uint8_t> bytes);

}  // namespace fw
