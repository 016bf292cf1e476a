// The chip-family catalogue as data: one record per family with what sets it apart (how
// it reaches its flash, how it restarts, where its sub-version is, which operations it
// has and how its standard download differs), read by one implementation of each
// operation in MyCoreExtBaseCustom. A family class writes an operation of its own only
// where its algorithm differs, not where a number differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Result.h"

namespace fw {

enum class Family { k058, k056, k057, k061, k063, k062, k062C, k032, k039, k032F, k033, k065 };
inline constexpr std::size_t kFamilyCount = 12;

// Routing by chip code (first match wins): first letter k 058, n 056, o 057, p 061, r 063;
// second letter t or u 062, v 062C; first letter i 032, j 039, l 032F, m 033, s 065;
// anything else 058.
Family RouteFamily(char first, char second);
const char* FamilyName(Family family);

// How the family issues a single SPI command such as a flash identification.
enum class SpiAccess {
  kCommandSlot,  // selector 7 = 13 twice, selector 8 = opcode, three bytes of selector 23
  kSpiPort,      // registers 0x2C24..0x2C2C with the port busy wait
  kLegacy,       // registers 0x2020..0x2025, every byte clocked by the host
};

enum class ResetStyle {
  kTimer,          // restart timer 0x2030..0x2034
  kReEnumeration,  // 0x20D8 = 0xA5
  kOwnRestart,     // the V565 restart (by the chip revision byte 0x20FF)
  kFlashAccessOff, // selector 9 = 0 (the module chip restarts on it)
};

enum class SubVersionForm {
  kHeader,      // code header 0x89 1x/2x at 0, header table pointer at 4
  kCodeOffset,  // at the code offset OR a fixed offset
  kMode,        // by the chip's operating mode (flash, OTP, EEPROM)
  kNone,        // the dispatcher answers E_NOTIMPL
};

enum class DataLayout { kHeader, kCustomSector, kNone };

// One cell of the operation matrix.
enum class Support {
  kOwn,      // the family has the operation
  kSkip,     // traces "This ASIC not support this feature, skip\n" and answers 0
  kNone,     // answers E_NOTIMPL ("Error: No implement\r\n")
  kNoOp,     // answers 0 and does nothing
  kDefault,  // the family has no such operation: the dispatcher's default answers
};

// The operations of the matrix that differ between families.
enum class Op : std::size_t {
  kGetSubVersion,
  kSoftReset,
  kResetToROMBeforeDL,
  kDownload,
  kFlashUnlock,
  kCheckWriteProtected,
  kWriteSector,
  kSectorEraseRange,
  kKeepDeviceShadingTable,
  kSetDeviceStrings,
  kStringIndexes,
  kCustomSector,  // GetDeviceCodeOffset, GetDeviceCustomSector, Get/SetDeviceCustomData
  kSecureBio,
  kReworkFW,
  kCount,
};
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::kCount);

// How a standard download ends when the caller asked for a restart.
enum class DownloadRestart {
  kTimer,           // the timer reset, unless the device stopped working or is gone
  kClearThenTimer,  // register 0x2C0A = 0 first, then as kTimer
  kSoftReset,       // the family's SoftReset, under the same condition
  kOwnAlways,       // the V565 restart whatever the result, then 100 ms
  kReEnumeration,   // 0x20D8 = 0xA5 under the same condition, then 100 ms either way
};

// How a family's standard download differs from the one told on Core_058.
struct DownloadTraits {
  bool flash_access_step = true;      // selector 9 = 1 ("ISP Enable") and its 300 ms
  bool pauses = true;                 // the 300 ms pauses around the sector count
  bool unlock_after_count = false;    // the family's Flash_Unlock after the sector count
  bool first_write_checked = true;    // a failing write of the first block ends the download
  bool first_block_readback = true;   // the first block is read back and compared
  bool skip_byte2 = false;            // the first block's compare skips the patched byte 2
  bool patch_byte2 = true;            // types 10, 0x55, 0x57 patch image byte 2
  bool change_sf_type = true;         // the flash-type image adjustment of the catalogue
  bool load_for_default_type = false; // the command set is loaded for type 0x55 too
  bool skip_restart_on_abort = false; // no restart after 0x000003E3 (an aborted operation)
  bool bank_toggle_step = false;      // V672: 0x2091 = 0x54 and the 0x2C09 toggle after ISP
  bool read_back_twice = false;       // "Read back to check" traced twice
  int all_done_level = 4;             // trace level of "All done"
  DownloadRestart restart = DownloadRestart::kTimer;
  const char* write_text = "Start write %d bytes to flash.\r\n";
  // Texts that differ in their line end or are left out (null: not traced).
  const char* erase_finished = "Erase finished\r\n";
  const char* write_finished = "Write finished\r\n";
  const char* read_back = "Read back to check\r\n";
  const char* read_finished = "Read finished\r\n";
  const char* compare_fail = "Compare fail.\r\n";
  const char* compare_success = "Compare success\r\n";
  const char* write_last = "Write last one\r\n";
  const char* write_first_fail = "Write 1st 1K fail.\r\n";
  const char* checking_last = "Checking last one\r\n";
  const char* first_check_fail = "Write 1K fail\r\n";
  const char* all_done = "All done\r\n";
};

struct FamilyTraits {
  Family family;
  const char* name;   // "Core_058"
  const char* model;  // the chip model in file names ("V305")
  SpiAccess access;
  ResetStyle reset;
  SubVersionForm subversion;
  std::uint32_t subversion_back;  // header form: the sub-version sits this far before the table
  DataLayout layout;
  std::array<Support, kOpCount> matrix;
  DownloadTraits download;

  Support Has(Op op) const { return matrix[static_cast<std::size_t>(op)]; }
  // What ReadSF_Method answers when the flash gave no identification.
  HRESULT NoAnswerResult() const { return access == SpiAccess::kCommandSlot ? E_FAIL : 1; }
};

const FamilyTraits& TraitsOf(Family family);

}  // namespace fw
