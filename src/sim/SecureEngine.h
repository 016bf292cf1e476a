// The secure engine of the newer controllers and the boot check of their code copies.
//
// The V412 and V415 (chip letters q and s) keep a code table in the flash's first sector:
// tag 95 28, the number of copies N at byte 6, the current copy at byte 7 (0xFF: none,
// copy 0 is the one looked at), the previous copy at byte 8, and from byte 12 one 44-byte
// entry per copy (version, address, updatable flag, SHA-256 digest; fields big-endian).
// The V565 (chip letter n) keeps its two copies in the code block of sector 7 ("CY" at
// 0x7000, copy select at 0x7041, copy n at 0x7060 + 0x40 (n - 1): version, address, flag,
// digest). A host writes a new copy like this:
//   selector 31  <- the 32-byte signature value (V412, V415 only); the chip decodes it,
//                   register 0x6000 reads non-zero (2) meanwhile;
//   0x6000 = 1   the chip hashes every block its flash engine programs from now on;
//   ...          the new copy, block by block;
//   0x6000 = 0   the chip finishes the digest (0x6000 reads 1 meanwhile) and acts on it.
//
// What the engine does with the digest, and what the signature value is, nothing
// documents; the model makes these choices, and the host's procedure is checked against
// them:
// - The signature value is the expected SHA-256 digest of the new copy, as the image's
//   signer records it (the value MyCoreExtBase::SecureBIO_SHA_Reader gives for the image).
//   "Decoding" takes kDecodeMs; the value is kept until the next start.
// - The digest covers the bytes programmed while hashing, in the order they arrived, cut
//   to the code length that the copy's own header gives (big-endian 32-bit at 0x12C of
//   the first bytes hashed) when that is non-zero. A block sent twice, a block missing or
//   any other byte changes it.
// - The target copy is the entry whose address is where the first hashed byte went.
// - V412, V415: when a decoded signature equals the digest, the target entry's digest
//   field and byte 7 read erased (the host clears them before the download), the chip
//   programs the digest into the entry and the target's index into byte 7: the switch.
//   Anything else (no signature, a different digest, no target, a table that is not
//   erased there) leaves the flash as it is.
// - V565 (no signature): the chip records the digest in the target copy's digest field,
//   rewriting sector 7 (read, erase, program).
// - Boot check, V412 and V415 with a code table at 0: the chip starts the copy that byte 7
//   names (0xFF: copy 0) only when the SHA-256 of its code (the length in its header at
//   +0x12C, non-zero and inside the flash) equals the entry's digest; otherwise it stays
//   in its extension code, from which a host can download again. The V565's copies carry
//   no code length, so its boot check is not modelled (its boot stays the plain one).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Result.h"

namespace fw::sim {

class SecureEngine {
 public:
  // Where the chip keeps its copies: the code table at 0 (V412, V415) or the code block of
  // sector 7 (V565).
  enum class Layout { kCodeTable, kCodeBlock };

  // How the engine reaches the flash: through the controller's own flash engine, as the
  // chip's boot code and hash engine do.
  struct Flash {
    std::function<void(std::uint32_t, std::span<std::uint8_t>)> read;
    std::function<HRESULT(std::uint32_t, std::span<const std::uint8_t>)> program;
    std::function<HRESULT(std::uint32_t)> erase_sector;
    std::uint32_t size = 0;
  };

  static constexpr std::uint16_t kControlRegister = 0x6000;
  static constexpr std::uint32_t kSignatureSelector = 31;
  static constexpr std::uint32_t kSignatureLength = 32;
  static constexpr std::uint64_t kDecodeMs = 30;
  static constexpr std::uint64_t kFinishMs = 20;

  // The engine of a chip letter; nullopt for chips without one.
  static std::optional<Layout> LayoutOf(char first_letter);

  SecureEngine(Layout layout, VirtualClock& clock) : layout_(layout), clock_(clock) {}

  bool TakesSignature() const { return layout_ == Layout::kCodeTable; }

  // Power-on: no signature, not hashing, idle.
  void Reset();
  void TakeSignature(std::span<const std::uint8_t> value);
  std::uint8_t ReadControl() const;
  void WriteControl(std::uint8_t value, const Flash& flash);
  // Data the flash engine programmed (counted only while hashing).
  void Programmed(std::uint32_t address, std::span<const std::uint8_t> data);

  // The boot check: whether the chip may start the code in flash, and which copy it then
  // starts (nullopt when the flash holds no copies the engine checks).
  bool MayStart(const Flash& flash);
  std::optional<int> StartedCopy() const { return started_copy_; }

 private:
  struct Entry {
    std::uint32_t address = 0;
    std::uint32_t digest_at = 0;  // flash address of the entry's digest field
  };
  // The copies the flash lists (code table or code block).
  std::vector<Entry> Copies(const Flash& flash) const;
  std::optional<Sha256Digest> CodeDigest(const Flash& flash, std::uint32_t address) const;
  void Finish(const Flash& flash);

  Layout layout_;
  VirtualClock& clock_;
  std::optional<std::array<std::uint8_t, kSignatureLength>> signature_;
  std::uint64_t busy_until_ms_ = 0;
  std::uint8_t busy_value_ = 0;
  bool hashing_ = false;
  std::optional<std::uint32_t> first_address_;
  std::vector<std::uint8_t> hashed_;
  std::optional<int> started_copy_;
};

}  // namespace fw::sim
