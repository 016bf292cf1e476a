#include "platform/Crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/Profile.h"

namespace fw {

namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

bool CipherInto(bool encrypt, std::span<const std::uint8_t> data, std::uint8_t* out, const Aes192Key& key,
                const AesIv& iv) {
  if (data.size() % kAesBlock != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_192_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int written = 0;
  int tail = 0;
  // EVP takes int lengths: feed large buffers in pieces.
  std::size_t done = 0;
  std::size_t produced = 0;
  constexpr std::size_t kChunk = 1u << 30;
  while (done < data.size()) {
    const std::size_t n = std::min(kChunk, data.size() - done);
    if (EVP_CipherUpdate(ctx.get(), out + produced, &written, data.data() + done, static_cast<int>(n)) != 1) {
      return false;
    }
    done += n;
    produced += static_cast<std::size_t>(written);
  }
  if (EVP_CipherFinal_ex(ctx.get(), out + produced, &tail) != 1) return false;
  return produced + static_cast<std::size_t>(tail) == data.size();
}

std::optional<std::vector<std::uint8_t>> Aes192Cbc(std::span<const std::uint8_t> data, const Aes192Key& key,
                                                   const AesIv& iv, bool encrypt) {
  std::vector<std::uint8_t> out(data.size());
  if (!CipherInto(encrypt, data, out.data(), key, iv)) return std::nullopt;
  return out;
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> Aes192CbcEncrypt(std::span<const std::uint8_t> data, const Aes192Key& key,
                                                          const AesIv& iv) {
  return Aes192Cbc(data, key, iv, true);
}

std::optional<std::vector<std::uint8_t>> Aes192CbcDecrypt(std::span<const std::uint8_t> data, const Aes192Key& key,
                                                          const AesIv& iv) {
  return Aes192Cbc(data, key, iv, false);
}

bool Aes192CbcTo(bool encrypt, std::span<const std::uint8_t> data, std::span<std::uint8_t> out, const Aes192Key& key,
                 const AesIv& iv) {
  if (out.size() < data.size()) return false;
  const std::uint8_t* in = data.data();
  const bool apart = out.data() + data.size() <= in || in + data.size() <= out.data();
  if (!apart && out.data() != in) return false;
  return CipherInto(encrypt, data, out.data(), key, iv);
}

Sha256Digest Sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseHexKey(std::string_view text) {
  std::array<std::uint8_t, N> key{};
  std::size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == '-') {
      if (high >= 0) return std::nullopt;  // a blank inside a byte
      continue;
    }
    const int nibble = HexNibble(c);
    if (nibble < 0) return std::nullopt;
    if (high < 0) {
      high = nibble;
    } else {
      if (count == N) return std::nullopt;
      key[count++] = static_cast<std::uint8_t>(high << 4 | nibble);
      high = -1;
    }
  }
  if (high >= 0 || count != N) return std::nullopt;
  return key;
}

template std::optional<std::array<std::uint8_t, 24>> ParseHexKey<24>(std::string_view);
template std::optional<std::array<std::uint8_t, 16>> ParseHexKey<16>(std::string_view);
template std::optional<std::array<std::uint8_t, 32>> ParseHexKey<32>(std::string_view);

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

Aes192Key Aes192KeySetting(const std::string& ini_path, std::string_view section, std::string_view name,
                           const Aes192Key& fallback, bool* malformed) {
  const std::string text = Profile(ini_path).GetString(section, name, "");
  const auto key = text.empty() ? std::nullopt : ParseHexKey<kAes192KeySize>(text);
  if (malformed != nullptr) *malformed = !text.empty() && !key;
  return key ? *key : fallback;
}

}  // namespace fw
