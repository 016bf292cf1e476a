// Core_063: the chip identified by its identification word.
// Reaches its flash through the command slot; reset style: timer reset.
// Own forms: every operation that touches firmware claims the device and works by the mode
// register 0x0013 (flash, one-time-programmable memory, EEPROM). The OTP and EEPROM
// targets are in OtpEeprom.cpp.
#pragma once

#include <functional>

#include "families/MyCoreExtBaseCustom.h"

namespace fw {

class Core_063 : public MyCoreExtBaseCustom {
 public:
  Core_063();
  ~Core_063() override;

  // Claims the device (bit 4 of 0x0013): 0, 1 when another user kept it busy, or a failure.
  HRESULT CheckDeviceBusy();
  HRESULT GetSubVersion(std::uint8_t* out);
  HRESULT Download_FW(const DownloadRequest& request);
  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);

  // ---- OTP and EEPROM targets (OtpEeprom.cpp) ----
  // Burns an image into free OTP space and registers it in the OTP table: 0 burnt and
  // verified, 1 refused (table full, no room, an inconsistent table) or a verify that
  // failed at every free address, E_INVALIDARG for an empty image, else the failing
  // access's result. Nothing is burnt unless the table and the space allow the whole
  // image.
  HRESULT Download_FW_OTP(const std::uint8_t* image, std::uint32_t length, std::uint8_t* state,
                          std::uint8_t* percent, ProgressCallback callback);
  // Writes an image into the I2C EEPROM, the boot signature (its first two bytes) last:
  // 0 written and verified, 1 no EEPROM answered, the chip's sum or the read-back differs,
  // E_INVALIDARG for an image that is empty or longer than 64 KiB, else the failing
  // access's result.
  HRESULT Download_FW_EEPROM(const std::uint8_t* image, std::uint32_t length, std::uint8_t* state,
                             std::uint8_t* percent, ProgressCallback callback);
  // Write a string record (at most 64 bytes) into slot 1 to 3 (64 bytes each, 256 bytes
  // apart) of the current OTP firmware or of the EEPROM: 0 written and verified, 1 the
  // slot is used (or, OTP, there is no firmware or the slot lies outside it) or the
  // read-back differs, 87 a record or slot that does not fit (nothing touched).
  HRESULT SNUpdate_OTP(const std::uint8_t* record, std::uint32_t length, std::uint32_t slot);
  HRESULT SNUpdate_EEP(const std::uint8_t* record, std::uint32_t length, std::uint32_t slot);

 private:
  struct OtpTable;

  // The code header of this chip's firmware, in every memory: 8A, then a byte whose bits 1
  // to 3 and 7 read 0x0E. The sub-version is at kSubVersionOffset of the code.
  static bool IsModeHeader(const std::uint8_t* head) { return head[0] == 0x8A && (head[1] & 0x8E) == 0x0E; }
  static constexpr std::uint32_t kSubVersionOffset = 0x50;

  // The claim, a 5 ms pause, then the mode (0x0013 without the claim bit).
  HRESULT ClaimAndReadMode(std::uint8_t* mode);

  // Sub-version and dumps of the OTP and EEPROM modes.
  HRESULT OtpSubVersion(std::uint8_t* out);
  HRESULT EepromSubVersion(std::uint8_t* out);
  HRESULT DumpOtp(std::uint8_t* out, ProgressCallback callback);
  HRESULT DumpEeprom(std::uint8_t* out, std::uint32_t length, ProgressCallback callback);

  // OTP access: open (memory access, power, both supplies, normal read margin; *power
  // gets 0x2C40 as it was, *power_read whether it was read) and close (supplies off, bit
  // 4 first, 0x2C40 restored, memory access closed), which runs after any failure too.
  HRESULT OtpOpen(std::uint8_t* power, bool* power_read);
  HRESULT OtpClose(std::uint8_t power, bool power_read);
  // Runs body inside an open OTP (not when the opening failed) and closes it: the body's
  // failure, else the closing's result.
  HRESULT WithOtpOpen(const std::function<HRESULT()>& body);
  // Reads the table and finds the firmware burnt last (its DW entry in *last): 1 when no
  // entry records a firmware inside the usable space.
  HRESULT CurrentOtpFirmware(OtpTable* table, int* last);
  HRESULT SwitchSupply(std::uint8_t bit, bool on);
  // The frame of both target downloads: the guards, the entry line, state 22 and 5 %, the
  // body, state 25 and 100 %, the exit line.
  HRESULT TargetDownload(const char* name, const std::uint8_t* image, std::uint32_t length, std::uint8_t* state,
                         std::uint8_t* percent, ProgressCallback callback,
                         HRESULT (Core_063::*body)(const std::uint8_t*, std::uint32_t, ProgressCallback));
  HRESULT OtpDownload(const std::uint8_t* image, std::uint32_t length, ProgressCallback callback);
  HRESULT EepromDownload(const std::uint8_t* image, std::uint32_t length, ProgressCallback callback);
  HRESULT WaitOtpProgrammer();
  // Burns the padded image (inside an open OTP).
  HRESULT BurnOtp(const std::vector<std::uint8_t>& image, ProgressCallback callback);
  // Programs one table entry through the program trigger and verifies the table row.
  HRESULT ProgramOtpEntry(std::uint16_t word, const std::uint8_t* bytes, OtpTable* table);
  // Reads a row back at the three margins: 0, 1 at the first difference (its pass and
  // byte in *pass, *byte), else the failing access's result.
  HRESULT VerifyOtpRow(std::uint16_t word, const std::uint8_t* expected, int* pass, int* byte);

  // EEPROM access: the master set-up; for writing also the write enable and zero sums.
  // The window address is 0 afterwards.
  HRESULT EepromOpen(bool for_write);
  // Clears bit 0 of 0x2043 and 0x2041, as every EEPROM write starts.
  HRESULT ReleaseEepromPins();
  HRESULT WriteEeprom(const std::uint8_t* image, std::uint32_t length, ProgressCallback callback);
  HRESULT ReadEepromSum(std::uint16_t* sum);

  // The window of the OTP (word address) or EEPROM (byte address): 0x0016 high, 0x0017 low.
  HRESULT SetWindow(std::uint16_t address);
  HRESULT ReadRow(std::uint16_t address, std::uint8_t* row);
  HRESULT WriteRow(std::uint16_t address, const std::uint8_t* row);
  // Reads `length` bytes from the window address in 1024-byte blocks; before_block gets
  // each block's index.
  HRESULT ReadBlocks(std::uint16_t address, std::uint8_t* out, std::uint32_t length,
                     const std::function<void(std::uint32_t)>& before_block = {});
  // The frame of both string updates: the guards, the entry line, the record's fit, the
  // record padded with 0xFF to a row for the target's write, the exit line.
  HRESULT StringUpdate(const char* name, const std::uint8_t* record, std::uint32_t length, std::uint32_t slot,
                       HRESULT (Core_063::*write)(const std::uint8_t*, std::uint32_t));
  HRESULT OtpSlotWrite(const std::uint8_t* row, std::uint32_t slot);
  HRESULT EepromSlotWrite(const std::uint8_t* row, std::uint32_t slot);
  // Whether the 64 bytes of a string slot are free (1 traced when not), read from the
  // 1024 bytes at `base`.
  HRESULT SlotIsFree(std::uint16_t base, std::uint32_t slot);

 public:
  // ==== Device-resident data (the end of Core_063.cpp) ====
  // The strings by the chip's mode: in flash mode the descriptor goes into the blank
  // 64-byte place at 0x100 (manufacturer) or 0x300 (serial number) of sector 0, which is
  // rewritten and verified; in the one-time-programmable and EEPROM modes it goes into
  // slot 1 (manufacturer) or 3 (serial number) of the current firmware (SNUpdate_OTP,
  // SNUpdate_EEP). Every call that claimed the device gives the mode back and restarts
  // the chip.
  HRESULT SetDeviceManufacturerString(const std::string& text, std::uint32_t max_length, bool extra);
  HRESULT SetDeviceSerialNumberString(const std::string& text, std::uint32_t max_length, bool extra);

 private:
  HRESULT SetModeString(std::uint32_t type, const std::string& text, std::uint32_t max_length, bool extra);
};

// The class the device record creates.
class Core_063_Custom : public Core_063 {
 public:
  ~Core_063_Custom() override;
};

}  // namespace fw
