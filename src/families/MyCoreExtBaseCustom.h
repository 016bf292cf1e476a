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
#include <optional>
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

  // Reads [address, address + n) in blocks of `block`, an address request each, into out;
  // each block is tried up to `tries` times.
  HRESULT ReadBlocks(std::uint32_t address, std::uint32_t n, std::uint32_t block, std::uint8_t* out, int tries = 1);
  // Writes n bytes of data to the flash from `address` in blocks of `block` (the last one
  // filled with 0xFF), an address request each.
  HRESULT WriteBlocks(std::uint32_t address, const std::uint8_t* data, std::uint32_t n, std::uint32_t block);

  // Parts of the secure downloads (SecureDownload.cpp).
  // Polls the secure engine (register 0x6000) every 10 ms until it reads 0. A failing read
  // ends the wait with its result; a register that stays busy for 5 s with
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT).
  HRESULT WaitSecureEngine();
  // Traces a title and then the bytes, 32 to a line in hex.
  static void DumpBytes(const char* title, const std::uint8_t* data, std::uint32_t n);

 private:
  bool is_family_ = false;
  Family family_ = Family::k058;

  // ==== Device-resident data (DeviceData.cpp) ==========================================
  // The data that belongs to the individual camera: its USB strings, its lens-shading
  // table and, on the newer chips, the custom sector (marker "VORN": string table at
  // 0x40, device descriptor at 0x80, descriptor slots at 0xC0 + 64 x (index - 1)); the
  // shading sector ("GLEV") follows the custom sector. Header-layout chips keep strings
  // through the header table and the shading blocks at the addresses its offsets 94 to
  // 100 name, valid while flash 0xFFD0/0xFFE0/0xFFF0 read 0x30 or 0x40, 0x64, 0x78.
  //
  // Every rewrite of the device reads the sector first, changes only what it must, erases
  // and writes the sector, reads it back and compares: 0 means the sector holds the new
  // bytes; any failure is returned (1 after "Compare Fail.\n" when the read-back
  // differs), and nothing is written when a check fails before the erase.
 public:
  // Rewrites the device's manufacturer or serial-number string descriptor in place. The
  // text (UTF-8) is cut to max_length characters; max_length outside 1..32 answers 87
  // before the device is touched. `extra` puts the character U+0007 before the text.
  // A descriptor that does not fit its place (a custom-sector slot holds 64 bytes: 31
  // characters, 30 with `extra`) answers 9 after "Invalid buffer size." without writing:
  // a cut serial number could name another camera.
  HRESULT SetDeviceManufacturerString(const std::string& text, std::uint32_t max_length, bool extra);
  HRESULT SetDeviceSerialNumberString(const std::string& text, std::uint32_t max_length, bool extra);
  // The device descriptor's iManufacturer / iSerialNumber byte. Custom-sector families
  // read it from the custom sector (the V412 DFU and V415 build and write the sector first
  // when theirs is empty, unless the device is write-protected); the others use the
  // common reader of MyCoreExtBase.
  HRESULT GetiManufacturerIndex(std::uint8_t* index, std::uint32_t flash_type);
  HRESULT GetiSerialNumberIndex(std::uint8_t* index, std::uint32_t flash_type);
  // The flash address of the device's custom sector: 0, or E_NOTIMPL when it has no valid
  // one (an empty one reports its address, a dirty one 0).
  HRESULT GetDeviceCustomSector(std::uint32_t* address);
  // The custom sector's 4096 bytes, at the start of out or (at_address) at out + its
  // address; out holds out_size bytes (E_INVALIDARG when they do not hold the sector).
  HRESULT GetDeviceCustomData(std::uint32_t flash_type, std::uint8_t* out, std::size_t out_size,
                              std::uint32_t* address, bool at_address);
  // Rewrites the custom sector with 4096 bytes (unlocked, erased, written, verified);
  // `restart` restarts the chip afterwards when the sector was written.
  HRESULT SetDeviceCustomData(std::uint32_t flash_type, const std::uint8_t* data, bool restart);
  // Carries the device's string descriptor `which` (0: the first, 1: the second string)
  // into a new image before a rework download. The vector's size is the image length;
  // the answer is the new length (which this never changes), or a negative failure of
  // the guards. A device or image that does not give a sound place leaves the image as
  // it is.
  HRESULT ReworkFW(std::vector<std::uint8_t>* image, std::uint32_t flash_type, std::uint32_t which);

 protected:
  // Where the descriptor of string index `index` (1..4) of a custom sector lies, as an
  // offset into the sector: the table entry's address (low 20 bits) when it lies past the
  // sector's header area (0xC0 on); the index's fixed slot 0x80 + 64 x index when it
  // points at or below the sector's start or into that header area (addresses kept
  // relative to the sector, or none); nullopt when it lies beyond the sector.
  static std::optional<std::uint32_t> DescriptorOffset(const std::uint8_t* sector, std::uint32_t sector_address,
                                                       std::uint32_t index);
  // The device's shading sector (the one behind the custom sector) and whether it holds
  // a table ("GLEV"); *address is that of the custom sector.
  HRESULT ReadShadingSector(std::uint32_t flash_type, std::uint32_t* address, std::vector<std::uint8_t>* sector,
                            bool* marked);
  // Erases the custom sector at `address` (aligned), pauses, writes the 4096 bytes block
  // by block (each block tried twice), reads them back and compares.
  HRESULT RewriteCustomSector(std::uint32_t address, const std::vector<std::uint8_t>& data, std::uint32_t block,
                              std::uint32_t erase_pause_ms);
  // Writes one sector (`sector` holds it, indexed from 0) at `address` with the family's
  // range write, and reads it back to compare.
  HRESULT RewriteHeaderSector(const std::vector<std::uint8_t>& sector, std::uint32_t address, std::uint32_t flash_type);
  // The record a string setter writes: the string descriptor (bLength, 3, 07 00 with
  // `extra`, the UTF-16LE characters, at most max_length of them), preceded by 00 bLength
  // in the entry form of the header layout.
  static std::vector<std::uint8_t> StringRecord(const std::string& text, std::uint32_t max_length, bool extra,
                                                bool entry_form);
  // The image length ReworkFW answers with (E_INVALIDARG when it does not fit the answer).
  static HRESULT ReworkLength(const std::vector<std::uint8_t>& image);
  // A named operation's exit line with its result.
  static HRESULT TraceOut(const std::string& name, HRESULT result);

 private:
  enum class CustomSectorState { kValid, kEmpty, kDirty };
  // The custom sector of the DFU-class chips: where the code names it (the 20-bit value at
  // code offset OR 0x139) and what it holds.
  HRESULT ReadDfuCustomSector(std::uint32_t* address, std::vector<std::uint8_t>* sector, CustomSectorState* state);
  // Builds the custom sector of a DFU-class chip from the USB identity it presents,
  // writes it at `address` and reads it back into *sector.
  HRESULT CreateDeviceCustomSector(std::uint32_t address, std::vector<std::uint8_t>* sector);
  HRESULT DeviceStringIndex(std::uint32_t type, std::uint8_t* index, std::uint32_t flash_type);
  HRESULT SetDeviceString(std::uint32_t type, const std::string& text, std::uint32_t max_length, bool extra);
  HRESULT SetCustomSectorString(std::uint32_t type, const std::vector<std::uint8_t>& record);
  HRESULT SetHeaderLayoutString(std::uint32_t type, const std::vector<std::uint8_t>& record);
  HRESULT KeepHeaderShadingTable(std::vector<std::uint8_t>* image, std::uint32_t flash_type);
  // The header-layout rework; its answer only tells why the image stayed as it was.
  HRESULT ReworkHeaderLayout(std::vector<std::uint8_t>* image, std::uint32_t flash_type, std::uint32_t which);

  // The private folder that holds this device's string backups (ReworkFW), made on first
  // use (mode 0700 under the temporary folder) and removed with its files when the family
  // object goes, so that a backup serves only the camera of this record.
  class BackupFolder {
   public:
    BackupFolder() = default;
    ~BackupFolder();
    BackupFolder(const BackupFolder&) = delete;
    BackupFolder& operator=(const BackupFolder&) = delete;
    // The path of a file in the folder; empty when the folder cannot be made.
    std::string File(const std::string& name);

   private:
    std::string folder_;
  };
  BackupFolder backup_folder_;
};

}  // namespace fw
