// The customisation layer every chip family derives from: one implementation of each
// common family operation, driven by the family's record in the catalogue (FamilyTraits),
// with the operation matrix deciding whether an operation runs, is skipped, is not
// implemented or does nothing. A family class declares an operation of its own, with the
// same name, only where its algorithm differs; the dispatcher calls the operation on the
// concrete family type, so the family's own version is the one that runs.
//
// Where an operation needs another operation that a family may have in its own form (the
// code offset, the restart, the sector read), it calls it on the concrete family object.
// The device record (CoreInterface) shares this layer but is no family: the operations
// are called on the family objects it routes to, never on the record itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "families/DownloadOptions.h"
#include "families/FamilyTraits.h"
#include "flash/MyCoreExtBase.h"

namespace fw {

class MyCoreExtBaseCustom : public MyCoreExtBase {
 public:
  // The device record's own layer (not a family).
  MyCoreExtBaseCustom();
  ~MyCoreExtBaseCustom() override;

  bool IsFamily() const { return is_family_; }
  Family FamilyId() const { return family_; }
  const FamilyTraits& Traits() const { return TraitsOf(family_); }

  // ---- Common operations ----
  // The two sub-version bytes of the device's code; 1 when the code has no recognisable
  // header (the output is then left as it was).
  HRESULT GetSubVersion(std::uint8_t* out);
  // The flash type code of the device's flash (0: unknown, result 1), tried with 9F,
  // then 90, then AB.
  HRESULT Get_FlashType(std::uint8_t* type);
  // One identification command and its three reply bytes, by the family's access style.
  HRESULT ReadSF_Method(std::uint8_t* out, std::uint8_t opcode);
  // Waits until the SPI port is idle: 50 ms, then up to 3000 polls 1 ms apart.
  HRESULT sfSpiBusyWait();
  HRESULT SoftReset();
  HRESULT ResetToROMBeforeDL();
  // Dumps the flash from address 0 (at least 64 KiB) into out, which must hold
  // max(length, 0x10000) bytes; BasicUploadSF is the block loop behind it.
  HRESULT Upload_FW(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length, ProgressCallback callback);
  HRESULT BasicUploadSF(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t start, std::uint32_t end,
                        ProgressCallback callback);

  // The standard flash download: 0 written and verified, 1 a comparison failed (or a
  // whole-flash erase asked with type 0), else the failing access's result.
  HRESULT Download_FW(const DownloadRequest& request);

  // ---- Unlock and write protection ----
  HRESULT Flash_Unlock(std::uint32_t flash_type);
  // 1 when the device declares an active write protection, 0 otherwise.
  HRESULT CheckWriteProtected();
  // Writes n bytes at a flash address through the SPI port registers (no port wait).
  HRESULT PortPageProgram(std::uint32_t address, const std::uint8_t* data, std::uint32_t n);
  // Erases one sector and writes its 4096 bytes in blocks, each tried twice.
  HRESULT Write_Sector(const std::uint8_t* data, std::uint32_t sector);

  // ---- Device data the common operations need ----
  // Where the device's current code starts (custom-sector families).
  HRESULT GetDeviceCodeOffset(std::uint32_t* offset);
  // Copies the device's shading table into the image (which may grow; its size is the
  // image length).
  HRESULT KeepDeviceShadingTable(std::vector<std::uint8_t>* image, std::uint32_t flash_type);

 protected:
  // A family object of this family.
  explicit MyCoreExtBaseCustom(Family family);

  // Runs fn on this object as its concrete family type (E_POINTER on the record).
  template <class Fn>
  HRESULT Self(Fn&& fn);

  // The answers of the matrix cells that are not kOwn; true when the cell decided.
  bool Decided(Op op, const char* name, HRESULT* result) const;

  // The restart timer: 0x2034 = 0, 0x2030 = 0xFF, 0x2031 = 0, 0x2032 = 0, 0x2033 = 2,
  // 0x2034 = 1, stopping at the first failure.
  HRESULT TimerReset();
  // One SPI command through the port: the bytes, the reply count, then the port wait.
  HRESULT PortCommand(std::initializer_list<std::uint8_t> bytes, std::uint16_t reply_count);
  // The sector erase range without the flash-access step (the V308, V565 and V412 form);
  // `clear_header` runs the image-header clear first.
  HRESULT EraseRangeDownwards(const char* name, std::uint32_t first, std::uint32_t end, ProgressCallback callback,
                              bool clear_header);
  // The XOR of image[start, end) as a DFU engine with packets of `packet` bytes sees it:
  // the 0xFF padding of the last packet included.
  static std::uint8_t DfuChecksum(const std::uint8_t* image, std::uint32_t start, std::uint32_t end,
                                  std::uint32_t packet);
  // Fills a packet from image[offset, length), 0xFF behind the image.
  static void FillPacket(std::vector<std::uint8_t>& packet, const std::uint8_t* image, std::uint32_t offset,
                         std::uint32_t length);
  // The secure-layout dump of the DFU-class chips (V412 DFU, V415).
  HRESULT UploadSecureLayout(std::uint8_t* out, std::uint32_t flash_type, std::uint32_t length);
  // The code offset read from the device's first block (`check_table`: only when it
  // starts with the code table tag 95 28).
  HRESULT CodeOffsetFromFirstBlock(std::uint32_t* offset, bool check_table);

  // Parts of the standard download, for the families that wrap it.
  // From the image adjustment to the first block's check; `stopped` after the state-27
  // stop of a whole-flash erase asked with type 0 (the download then answers 1 at once).
  HRESULT StandardSteps(const DownloadRequest& request, bool* stopped);
  // The block size (queried twice unless given), the blocks from B, the read-back and
  // compare, the first block last and its check. `image` holds `length` bytes.
  HRESULT DownloadBody(const std::uint8_t* image, std::uint32_t length, const DownloadRequest& request,
                       std::uint32_t block = 0);
  // The restart the caller asked for, then state 25, percent 100, callback 100, and the
  // exit line.
  HRESULT DownloadEnd(HRESULT result, const DownloadRequest& request, const std::string& name);
  // The number of sectors to erase; false after the state-27 stop.
  bool SectorCount(const DownloadRequest& request, std::uint32_t flash_type, std::uint32_t length,
                   std::uint32_t* count);
  // State 22, percent 5, callback 5.
  void ReportStart(const DownloadRequest& request);
  // The family's sector erase range over sectors 0 to count - 1, with its texts.
  HRESULT EraseForDownload(std::uint32_t count, const DownloadRequest& request);
  // Compares image and read-back over [from, to) (indexed alike). At the first difference
  // it traces `diff_text` with the offset, the byte pair and up to five following pairs
  // inside `length`, and answers false. The byte at `skip` is left out.
  static bool SameBytes(const std::uint8_t* image, const std::uint8_t* read_back, std::uint32_t from,
                        std::uint32_t to, std::uint32_t length, std::uint32_t skip = ~0u,
                        const char* diff_text = "Compare diff addr @ %d (0x%X)\r\n");

  // Parts of the secure downloads (SecureDownload.cpp).
  // Reads [address, address + n) in blocks of `block`, an address request each, into out.
  HRESULT ReadBlocks(std::uint32_t address, std::uint32_t n, std::uint32_t block, std::uint8_t* out);
  // Writes n bytes of data to the flash from `address` in blocks of `block` (the last one
  // filled with 0xFF), an address request each.
  HRESULT WriteBlocks(std::uint32_t address, const std::uint8_t* data, std::uint32_t n, std::uint32_t block);
  // Polls the secure engine (register 0x6000) every 10 ms until it reads 0. A failing read
  // ends the wait with its result; a register that stays busy for 5 s with
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT).
  HRESULT WaitSecureEngine();
  // Traces a title and then the bytes, 32 to a line in hex.
  static void DumpBytes(const char* title, const std::uint8_t* data, std::uint32_t n);

 private:
  bool is_family_ = false;
  Family family_ = Family::k058;
};

}  // namespace fw
