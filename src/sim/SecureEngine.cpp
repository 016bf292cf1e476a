#include "sim/SecureEngine.h"

#include <algorithm>

#include "platform/ByteOrder.h"

namespace fw::sim {

namespace {

constexpr std::uint32_t kSectorSize = 4096;
// Code table (V412, V415): at 0, entries of 44 bytes from 12.
constexpr std::uint32_t kTableCount = 6;
constexpr std::uint32_t kTableCurrent = 7;
constexpr std::uint32_t kTableEntries = 12;
constexpr std::uint32_t kEntrySize = 44;
constexpr std::uint32_t kEntryAddress = 4;
constexpr std::uint32_t kEntryDigest = 12;
// Code block (V565): sector 7, copy n at 0x7060 + 0x40 (n - 1).
constexpr std::uint32_t kBlockSector = 0x7000;
constexpr std::uint32_t kBlockCopies[] = {0x7060, 0x70A0};
// The code length in a copy's header.
constexpr std::uint32_t kHeaderCodeLength = 0x12C;

}  // namespace

std::optional<SecureEngine::Layout> SecureEngine::LayoutOf(char first_letter) {
  switch (first_letter) {
    case 'q':
    case 's':
      return Layout::kCodeTable;
    case 'n':
      return Layout::kCodeBlock;
    default:
      return std::nullopt;
  }
}

void SecureEngine::Reset() {
  signature_.reset();
  busy_until_ms_ = 0;
  busy_value_ = 0;
  hashing_ = false;
  first_address_.reset();
  hashed_.clear();
  started_copy_.reset();
}

void SecureEngine::TakeSignature(std::span<const std::uint8_t> value) {
  std::array<std::uint8_t, kSignatureLength> copy{};
  std::copy_n(value.begin(), std::min<std::size_t>(value.size(), copy.size()), copy.begin());
  signature_ = copy;
  busy_until_ms_ = clock_.TickMs() + kDecodeMs;
  busy_value_ = 2;
}

std::uint8_t SecureEngine::ReadControl() const {
  if (clock_.TickMs() < busy_until_ms_) return busy_value_;
  return hashing_ ? 1 : 0;
}

void SecureEngine::WriteControl(std::uint8_t value, const Flash& flash) {
  if (value == 1) {
    hashing_ = true;
    first_address_.reset();
    hashed_.clear();
  } else if (value == 0 && hashing_) {
    hashing_ = false;
    Finish(flash);
    busy_until_ms_ = clock_.TickMs() + kFinishMs;
    busy_value_ = 1;
  }
}

void SecureEngine::Programmed(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (!hashing_) return;
  if (!first_address_) first_address_ = address;
  hashed_.insert(hashed_.end(), data.begin(), data.end());
}

std::vector<SecureEngine::Entry> SecureEngine::Copies(const Flash& flash) const {
  std::vector<Entry> copies;
  if (layout_ == Layout::kCodeBlock) {
    for (const std::uint32_t at : kBlockCopies) {
      std::array<std::uint8_t, 4> address{};
      flash.read(at + kEntryAddress, address);
      copies.push_back({Be32(address.data()), at + kEntryDigest});
    }
    return copies;
  }
  std::vector<std::uint8_t> table(kSectorSize);
  flash.read(0, table);
  if (table[0] != 0x95 || table[1] != 0x28) return copies;
  for (std::uint32_t k = 0; k < table[kTableCount] && kTableEntries + kEntrySize * (k + 1) <= kSectorSize; ++k) {
    const std::uint32_t entry = kTableEntries + kEntrySize * k;
    copies.push_back({Be32(&table[entry + kEntryAddress]), entry + kEntryDigest});
  }
  return copies;
}

std::optional<Sha256Digest> SecureEngine::CodeDigest(const Flash& flash, std::uint32_t address) const {
  std::array<std::uint8_t, 4> field{};
  if (std::uint64_t{address} + kHeaderCodeLength + field.size() > flash.size) return std::nullopt;
  flash.read(address + kHeaderCodeLength, field);
  const std::uint32_t length = Be32(field.data());
  if (length == 0 || std::uint64_t{address} + length > flash.size) return std::nullopt;
  std::vector<std::uint8_t> code(length);
  flash.read(address, code);
  return Sha256(code);
}

void SecureEngine::Finish(const Flash& flash) {
  if (!first_address_) return;
  std::span<const std::uint8_t> data(hashed_);
  if (hashed_.size() >= kHeaderCodeLength + 4) {
    const std::uint32_t length = Be32(&hashed_[kHeaderCodeLength]);
    if (length != 0 && length <= hashed_.size()) data = data.first(length);
  }
  const Sha256Digest digest = Sha256(data);
  const std::vector<Entry> copies = Copies(flash);
  const auto target = std::find_if(copies.begin(), copies.end(),
                                   [&](const Entry& e) { return e.address == *first_address_; });
  if (target == copies.end()) return;

  if (layout_ == Layout::kCodeBlock) {
    std::vector<std::uint8_t> sector(kSectorSize);
    flash.read(kBlockSector, sector);
    std::copy(digest.begin(), digest.end(), sector.begin() + (target->digest_at - kBlockSector));
    if (flash.erase_sector(kBlockSector) == S_OK) flash.program(kBlockSector, sector);
    return;
  }

  if (!signature_ || !std::equal(digest.begin(), digest.end(), signature_->begin())) return;
  std::array<std::uint8_t, 32> field{};
  std::array<std::uint8_t, 1> current{};
  flash.read(target->digest_at, field);
  flash.read(kTableCurrent, current);
  const auto erased = [](std::span<const std::uint8_t> b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xFF; });
  };
  if (!erased(field) || !erased(current)) return;
  const std::array<std::uint8_t, 1> index = {static_cast<std::uint8_t>(target - copies.begin())};
  if (flash.program(target->digest_at, digest) == S_OK) flash.program(kTableCurrent, index);
}

bool SecureEngine::MayStart(const Flash& flash) {
  started_copy_.reset();
  if (layout_ != Layout::kCodeTable) return true;
  std::array<std::uint8_t, kTableEntries> head{};
  flash.read(0, head);
  if (head[0] != 0x95 || head[1] != 0x28) return true;  // no copies to check
  const std::vector<Entry> copies = Copies(flash);
  const std::size_t index = head[kTableCurrent] == 0xFF ? 0 : head[kTableCurrent];
  if (index >= copies.size()) return false;
  const std::optional<Sha256Digest> digest = CodeDigest(flash, copies[index].address);
  std::array<std::uint8_t, 32> recorded{};
  flash.read(copies[index].digest_at, recorded);
  if (!digest || !std::equal(digest->begin(), digest->end(), recorded.begin())) return false;
  started_copy_ = static_cast<int>(index);
  return true;
}

}  // namespace fw::sim
