/*
 * Simulates a serial NOR flash one byte at a time. Select resets the per-command state. Transfer
 * keeps the first header bytes in in_, decides at the opcode byte whether the command is accepted,
 * and lets Respond drive read data and latch page-program bytes. Deselect hands the finished
 * command to Execute, which checks its exact byte count and the write enable latch before changing
 * the array or the status registers. Send and Receive follow the same path but pass whole data
 * phases to LatchPage and ReadData as block copies, which must advance count_ and address_ exactly
 * as per-byte Transfer calls would. Busy periods are deadlines on the injected clock.
 */
#include "sim/SpiNorFlash.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fw::sim {

namespace {

// What a host reads while the part drives nothing (command and address phases, and
// commands the part does not answer).
constexpr std::uint8_t kFloating = 0xFF;
// An opcode field of this value names no command.
constexpr std::uint8_t kNoOpcode = 0xFF;

// Opcodes that are the same on every modelled part; the erase and AAI opcodes come from FlashPart
// instead.
constexpr std::uint8_t kWriteStatus = 0x01;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kReadStatus1 = 0x05;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kFastRead = 0x0B;
constexpr std::uint8_t kReadStatus2 = 0x35;
constexpr std::uint8_t kEnableWriteStatus = 0x50;
constexpr std::uint8_t kChipErase60 = 0x60;
constexpr std::uint8_t kReadManufacturerDevice = 0x90;
constexpr std::uint8_t kReadJedecId = 0x9F;
constexpr std::uint8_t kReleaseDeepPowerDown = 0xAB;
constexpr std::uint8_t kAaiWordProgram = 0xAD;

// Bit masks of status register 1; WIP and WEL are added at read time by Status1() from the busy
// deadline and wel_.
constexpr std::uint8_t kStatusWip = 0x01;
constexpr std::uint8_t kStatusWel = 0x02;
constexpr std::uint8_t kStatusAai = 0x40;  // SST parts: auto-address-increment mode
constexpr std::uint8_t kStatusBpl = 0x80;  // SST parts: block-protection lock
// Bit 7 of status register 1 (SRWD / SRP0 / BPL): with WP# low, status writes are refused.
constexpr std::uint8_t kStatusSrp0 = 0x80;
constexpr std::uint8_t kStatus2Srp1 = 0x01;
// Status register 2: bit 7 (suspend status) is read-only; a one-byte status write clears
// SRP1, QE and CMP.
constexpr std::uint8_t kStatus2Writable = 0x7F;
constexpr std::uint8_t kStatus2ClearedByShortWrite = 0x43;

// Erase sizes; Erase aligns the command's address down to a multiple of the size.
constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kBlock32Size = 32 * 1024;
constexpr std::uint32_t kBlock64Size = 64 * 1024;

}  // namespace

SpiNorFlash::SpiNorFlash(const FlashPart& part, Clock& clock)
    : part_(part), clock_(clock), array_(part.size, 0xFF) {
  // A zero page size would make the modulo arithmetic in Respond, LatchPage and Execute divide by
  // zero, so it falls back to 256.
  if (part_.page_size == 0) part_.page_size = 256;
  // The buffer is sized to one page and starts at 0xFF, because ANDing 0xFF into the array changes
  // nothing.
  page_data_.assign(part_.page_size, 0xFF);
  PowerCycle();
}

void SpiNorFlash::Select() {
  if (selected_) return;  // no edge: the command in progress goes on
  selected_ = true;
  ignored_ = false;
  count_ = 0;
  in_.fill(0);
  address_ = 0;
  // Refilling with 0xFF means a page program only affects the offsets that its own data bytes
  // reached.
  std::fill(page_data_.begin(), page_data_.end(), std::uint8_t{0xFF});
}

std::uint8_t SpiNorFlash::Transfer(std::uint8_t out) {
  if (!selected_) return kFloating;
  // index is this byte's position since select. count_ stops at the maximum, so a very long stream
  // can never wrap back to 0 and look like a new opcode.
  const std::uint32_t index = count_;
  if (count_ < std::numeric_limits<std::uint32_t>::max()) ++count_;
  if (index < in_.size()) in_[index] = out;
  // Acceptance is decided only at the opcode. A refused command stays ignored until deselect, and
  // Deselect then skips Execute.
  if (index == 0) ignored_ = !Accepts(out);
  if (ignored_) return kFloating;
  return Respond(index, out);
}

void SpiNorFlash::Send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // LatchPage takes the whole rest only after kHeaderBytes bytes of a page program. For example,
    // 02, three address bytes and 10 data bytes send the first 8 bytes through Transfer and the
    // last 6 as one copy.
    std::size_t taken = LatchPage(bytes);
    if (taken == 0) {
      Transfer(bytes.front());
      taken = 1;
    }
    bytes = bytes.subspan(taken);
  }
}

void SpiNorFlash::Receive(std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // For a 03 read, data bytes 4 to 7 still go through Transfer and Respond; once count_ reaches
    // kHeaderBytes, ReadData copies the rest.
    std::size_t taken = ReadData(bytes);
    if (taken == 0) {
      bytes.front() = Transfer(0x00);
      taken = 1;
    }
    bytes = bytes.subspan(taken);
  }
}

// Past the bytes kept in in_ the opcode and address are settled; counting stays below
// saturation so that every byte of the copy has its own index.
std::size_t SpiNorFlash::ReadData(std::span<std::uint8_t> in) {
  const std::uint8_t opcode = in_[0];
  if (!selected_ || ignored_ || count_ < kHeaderBytes || (opcode != kRead && opcode != kFastRead) ||
      array_.empty() || in.size() > std::numeric_limits<std::uint32_t>::max() - count_) {
    return 0;
  }
  std::size_t done = 0;
  while (done < in.size()) {
    // Each pass stops at the array end and address_ wraps to 0. For example, on a 0x1000-byte
    // array at address 0xFF0, a 32-byte read copies 16 bytes, then 16 more from 0.
    const std::size_t n = std::min<std::size_t>(in.size() - done, array_.size() - address_);
    std::copy_n(array_.begin() + address_, n, in.begin() + static_cast<std::ptrdiff_t>(done));
    address_ = Wrap(std::uint64_t{address_} + n);
    done += n;
  }
  count_ += static_cast<std::uint32_t>(done);
  return done;
}

std::size_t SpiNorFlash::LatchPage(std::span<const std::uint8_t> out) {
  if (!selected_ || ignored_ || count_ < kHeaderBytes || in_[0] != kPageProgram || part_.sst ||
      out.size() > std::numeric_limits<std::uint32_t>::max() - count_) {
    return 0;
  }
  // The page buffer wraps: of more data than a page, the last page-full stays.
  const std::uint32_t page = part_.page_size;
  // Data starts at index 4, so count_ - 4 data bytes came before this one. With a 256-byte page,
  // address 0x1F0 and count_ 8, the offset is (0xF0 + 4) % 256 = 0xF4, the same as Respond's
  // formula.
  std::uint32_t pos = (address_ % page + (count_ - 4) % page) % page;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min<std::size_t>(out.size() - done, page - pos);
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(done), n, page_data_.begin() + pos);
    done += n;
    // Reaching the page end continues at offset 0, so later bytes overwrite earlier ones.
    pos = static_cast<std::uint32_t>((pos + n) % page);
  }
  count_ += static_cast<std::uint32_t>(out.size());
  return out.size();
}

void SpiNorFlash::Deselect() {
  if (!selected_) return;
  selected_ = false;
  // A select with no bytes returns before the arming is cleared, so it does not use up an armed
  // status write.
  if (count_ == 0) return;
  // The enable-write-status of SST parts holds only for the command right after it.
  const bool armed = status_write_armed_;
  // The arming is cleared before Execute runs. A following 50 re-arms it, and any other command,
  // even an ignored one, uses it up.
  status_write_armed_ = false;
  if (!ignored_) Execute(armed);
}

bool SpiNorFlash::Accepts(std::uint8_t opcode) const {
  const bool status_read =
      opcode == kReadStatus1 || (opcode == kReadStatus2 && part_.status_bytes == 2);
  // While busy, only status reads are answered. 35 counts as a status read only on parts with two
  // status bytes.
  if (Busy()) return status_read;
  // aai_active_ is set only by Execute's AAI path. Until 04 clears it, every other opcode is
  // ignored.
  if (aai_active_) return status_read || opcode == part_.op_aai || opcode == kWriteDisable;
  return true;
}

std::uint8_t SpiNorFlash::Respond(std::uint32_t index, std::uint8_t out) {
  const std::uint8_t opcode = in_[0];
  // The address is complete with its third byte and is reduced into the array. For example, 03 12
  // 34 56 on a 0x100000-byte array gives 0x23456.
  if (index == 3) {
    address_ = Wrap((std::uint32_t{in_[1]} << 16) | (std::uint32_t{in_[2]} << 8) | in_[3]);
  }
  if (index == 0) return kFloating;

  switch (opcode) {
    case kReadStatus1:
      return Status1();
    case kReadStatus2:
      return part_.status_bytes == 2 ? status2_ : kFloating;
    case kReadJedecId:
      // The three ID bytes repeat for as long as the host clocks; index 1 is the first one.
      return part_.has_9f ? part_.id_9f[(index - 1) % part_.id_9f.size()] : kFloating;
    case kReadManufacturerDevice:
      // 90 carries three address bytes, so its data starts at index 4.
      if (!part_.has_90 || index < 4) return kFloating;
      if (!part_.reply_90.empty()) return part_.reply_90[(index - 4) % part_.reply_90.size()];
      // Address bit 0 chooses which of the two bytes comes first.
      return part_.id_90[((index - 4) % 2 + (in_[3] & 1)) % 2];
    case kReleaseDeepPowerDown:
      if (!part_.has_ab || index < 4) return kFloating;
      if (!part_.reply_ab.empty()) return part_.reply_ab[(index - 4) % part_.reply_ab.size()];
      return part_.id_ab;
    case kRead:
    case kFastRead: {
      const std::uint32_t first_data = opcode == kRead ? 4 : 5;  // 0B has one dummy byte
      if (index < first_data || array_.empty()) return kFloating;
      // The byte is read before the address advances, and the address wraps at the array end.
      const std::uint8_t value = array_[address_];
      address_ = Wrap(std::uint64_t{address_} + 1);
      return value;
    }
    case kPageProgram:
      if (!part_.sst && index >= 4) {
        // The page buffer wraps: of more data than a page, the last page-full stays.
        const std::uint32_t page = part_.page_size;
        // Data byte 256 lands on the offset of data byte 0, which is how only the last page-full
        // survives.
        const std::uint32_t pos = (address_ % page + (index - 4) % page) % page;
        page_data_[pos] = out;
      }
      return kFloating;
    default:
      return kFloating;
  }
}

void SpiNorFlash::Execute(bool status_write_armed) {
  const std::uint8_t opcode = in_[0];
  // n is the exact number of bytes since select; the fixed-length commands below require an exact
  // match.
  const std::uint32_t n = count_;

  if (opcode == kWriteEnable) {
    // A 06 with trailing bytes has no effect.
    if (n == 1) wel_ = true;
    return;
  }
  if (opcode == kWriteDisable) {
    if (n == 1) {
      wel_ = false;
      // 04 also ends an AAI sequence.
      aai_active_ = false;
    }
    return;
  }
  if (part_.sst && opcode == kEnableWriteStatus) {
    // Deselect cleared the arming just before this call, so 50 arms only the next command.
    if (n == 1) status_write_armed_ = true;
    return;
  }

  if (opcode == kWriteStatus) {
    const bool two = part_.status_bytes == 2;
    // One data byte (n = 2) is always valid; two data bytes only on two-byte parts.
    if (n != 2 && !(two && n == 3)) return;
    if (!wel_ && !status_write_armed) return;
    // A locked status write writes nothing and starts no busy period, but it still uses up the
    // latch.
    if (StatusWriteLocked()) {
      wel_ = false;
      return;
    }
    // On sst parts only the block-protect bits and BPL are writable; on the others, bits 2 to 7.
    // Bits 0 and 1 are never stored.
    const std::uint8_t writable =
        part_.sst ? static_cast<std::uint8_t>(part_.bp_mask | kStatusBpl) : 0xFC;
    status1_ = static_cast<std::uint8_t>((status1_ & ~writable) | (in_[1] & writable));
    if (two) {
      // A two-byte write takes bits 0 to 6 from in_[2]. A one-byte write keeps status2_ except the
      // bits in kStatus2ClearedByShortWrite.
      std::uint8_t next = n == 3 ? static_cast<std::uint8_t>((status2_ & ~kStatus2Writable) |
                                                             (in_[2] & kStatus2Writable))
                                 : static_cast<std::uint8_t>(status2_ & ~kStatus2ClearedByShortWrite);
      // One-time programmable bits, once set, stay set.
      next = static_cast<std::uint8_t>(next | (status2_ & part_.status2_otp_mask));
      status2_ = next;
    }
    wel_ = false;
    StartBusy(part_.status_write_us);
    return;
  }

  // An op_aai of 0xFF turns the AAI path off.
  if (part_.sst && opcode == part_.op_aai && opcode != kNoOpcode) {
    const std::uint32_t width = opcode == kAaiWordProgram ? 2 : 1;
    if (!aai_active_) {
      // First command: opcode, address, data.
      if (n != 4 + width || !wel_) return;
      if (Protected()) {
        wel_ = false;
        return;
      }
      // Word mode forces an even address. For example, 0x101 programs 0x100 and 0x101 and leaves
      // aai_address_ at 0x102.
      std::uint32_t address = width == 2 ? (address_ & ~1u) : address_;
      for (std::uint32_t i = 0; i < width; ++i) {
        ProgramByte(address, in_[4 + i]);
        address = Wrap(std::uint64_t{address} + 1);
      }
      aai_address_ = address;
      aai_active_ = true;  // the latch stays set until 04 ends the sequence
    } else {
      // Following commands: opcode and data only.
      if (n != 1 + width) return;
      for (std::uint32_t i = 0; i < width; ++i) {
        ProgramByte(aai_address_, in_[1 + i]);
        aai_address_ = Wrap(std::uint64_t{aai_address_} + 1);
      }
    }
    // Each AAI step makes the part busy, and a busy part ignores the next AAI command, so the host
    // must poll between steps.
    StartBusy(part_.byte_program_us);
    return;
  }

  if (opcode == kPageProgram) {
    if (n < 5 || !wel_) return;  // no data: nothing to program
    // The latch is used up even when the protection check below rejects the command.
    wel_ = false;
    if (Protected()) return;
    if (part_.sst) {
      // Byte program: the first data byte only.
      ProgramByte(address_, in_[4]);
      StartBusy(part_.byte_program_us);
      return;
    }
    // The whole page buffer is applied at the page start; offsets that no data byte reached hold
    // 0xFF and change nothing.
    const std::uint32_t base = address_ - address_ % part_.page_size;
    // The fast path needs the page to lie inside the array; otherwise each offset goes through
    // Wrap.
    if (std::uint64_t{base} + part_.page_size <= array_.size()) {
      // Programming only clears bits: the page ANDed with the buffer, eight bytes a step.
      std::uint8_t* const page = array_.data() + base;
      std::uint32_t pos = 0;
      // The AND works byte by byte, so eight-byte words built with memcpy give the same result
      // with any alignment or byte order.
      for (; pos + 8 <= part_.page_size; pos += 8) {
        std::uint64_t stored = 0;
        std::uint64_t latched = 0;
        std::memcpy(&stored, page + pos, 8);
        std::memcpy(&latched, page_data_.data() + pos, 8);
        stored &= latched;
        std::memcpy(page + pos, &stored, 8);
      }
      // This loop handles the tail when the page size is not a multiple of 8.
      for (; pos < part_.page_size; ++pos) page[pos] &= page_data_[pos];
    } else {
      for (std::uint32_t pos = 0; pos < part_.page_size; ++pos) {
        ProgramByte(Wrap(std::uint64_t{base} + pos), page_data_[pos]);
      }
    }
    StartBusy(part_.page_program_us);
    return;
  }

  // 0xFF is rejected here so it can never match an erase opcode field set to 0xFF.
  if (opcode == kNoOpcode) return;
  // 60 is accepted only when the part has a chip erase opcode.
  if (part_.op_chip_erase != kNoOpcode &&
      (opcode == part_.op_chip_erase || opcode == kChipErase60)) {
    if (n != 1 || !wel_) return;
    wel_ = false;
    if (Protected()) return;
    Erase(0, part_.size, part_.chip_erase_us);
    return;
  }
  std::uint32_t length = 0;
  std::uint32_t busy_us = 0;
  if (opcode == part_.op_sector_erase) {
    length = kSectorSize;
    busy_us = part_.sector_erase_us;
  } else if (opcode == part_.op_block_erase_32k) {
    length = kBlock32Size;
    busy_us = part_.block_erase_us;
  } else if (opcode == part_.op_block_erase_64k) {
    length = kBlock64Size;
    busy_us = part_.block_erase_us;
  } else {
    return;  // an opcode this part does not know
  }
  // An erase must be exactly the opcode and three address bytes.
  if (n != 4 || !wel_) return;
  wel_ = false;
  if (Protected()) return;
  Erase(address_, length, busy_us);
}

void SpiNorFlash::Erase(std::uint32_t address, std::uint32_t length, std::uint32_t busy_us) {
  // With an empty array the function returns before the modulo, which would otherwise take length
  // 0.
  if (array_.empty()) return;
  const auto size = static_cast<std::uint32_t>(array_.size());
  length = std::min(length, size);
  // For example, a sector erase at 0x12345 fills 0x12000 up to 0x13000.
  const std::uint32_t base = address - address % length;
  const std::uint32_t end = std::min(base + length, size);
  std::fill(array_.begin() + base, array_.begin() + end, std::uint8_t{0xFF});
  StartBusy(busy_us);
}

void SpiNorFlash::ProgramByte(std::uint32_t address, std::uint8_t value) {
  if (array_.empty()) return;
  array_[address] &= value;  // programming only clears bits
}

// Any single block-protect bit protects the whole array.
bool SpiNorFlash::Protected() const { return (status1_ & part_.bp_mask) != 0; }

bool SpiNorFlash::StatusWriteLocked() const {
  const bool srp0 = (status1_ & kStatusSrp0) != 0;
  if (srp0 && wp_asserted_) return true;  // hardware protection
  if (part_.status_bytes == 2 && (status2_ & kStatus2Srp1) != 0) return true;  // lock-down or for good
  return false;
}

void SpiNorFlash::PowerCycle() {
  selected_ = false;
  ignored_ = false;
  count_ = 0;
  wel_ = false;
  status_write_armed_ = false;
  aai_active_ = false;
  busy_until_us_ = 0;
  if (part_.power_up_status1) {
    // A volatile status register reloads its power-up value without the WIP, WEL and AAI bits.
    // Otherwise status1_ keeps its value.
    status1_ = static_cast<std::uint8_t>(*part_.power_up_status1 & ~(kStatusWip | kStatusWel | kStatusAai));
  }
  // SRP1 without SRP0 is a lock-down that lasts until the supply goes.
  if (part_.status_bytes == 2 && (status1_ & kStatusSrp0) == 0) {
    status2_ = static_cast<std::uint8_t>(status2_ & ~kStatus2Srp1);
  }
}

std::uint32_t SpiNorFlash::Wrap(std::uint64_t address) const {
  // Returns 0 for an empty array, so callers never index past the end or divide by zero.
  return array_.empty() ? 0 : static_cast<std::uint32_t>(address % array_.size());
}

// The clock has millisecond resolution. For example, StartBusy(700) at tick 10 sets the deadline
// to 10700 µs, and Busy stays true until tick 11.
std::uint64_t SpiNorFlash::NowUs() const { return clock_.TickMs() * 1000; }

void SpiNorFlash::StartBusy(std::uint32_t us) {
  // A zero busy time leaves any earlier deadline in place.
  if (us == 0) return;
  busy_until_us_ = NowUs() + us;
}

bool SpiNorFlash::Busy() const { return NowUs() < busy_until_us_; }

std::uint64_t SpiNorFlash::BusyRemainingMs() const {
  const std::uint64_t now = NowUs();
  if (now >= busy_until_us_) return 0;
  // Rounds up: 700 µs remaining reports 1 ms.
  return (busy_until_us_ - now + 999) / 1000;
}

std::uint8_t SpiNorFlash::Status1() const {
  std::uint8_t status = status1_;
  if (wel_) status |= kStatusWel;
  if (part_.sst && aai_active_) status |= kStatusAai;
  // The latch reads set until the write it enabled has finished.
  if (Busy()) status |= kStatusWip | kStatusWel;
  return status;
}

void SpiNorFlash::SetStatus(std::uint8_t status1, std::uint8_t status2) {
  // WIP and WEL are never stored; bit 1 only sets wel_. One-byte parts always get 0 in status2_.
  std::uint8_t stored = static_cast<std::uint8_t>(status1 & ~(kStatusWip | kStatusWel));
  if (part_.sst) stored = static_cast<std::uint8_t>(stored & ~kStatusAai);
  status1_ = stored;
  wel_ = (status1 & kStatusWel) != 0;
  status2_ = part_.status_bytes == 2 ? status2 : 0;
}

}  // namespace fw::sim
