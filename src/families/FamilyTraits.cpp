#include "families/FamilyTraits.h"

namespace fw {

Family RouteFamily(char first, char second) {
  switch (first) {
    case 'k': return Family::k058;
    case 'n': return Family::k056;
    case 'o': return Family::k057;
    case 'p': return Family::k061;
    case 'r': return Family::k063;
    default: break;
  }
  if (second == 't' || second == 'u') return Family::k062;
  if (second == 'v') return Family::k062C;
  switch (first) {
    case 'i': return Family::k032;
    case 'j': return Family::k039;
    case 'l': return Family::k032F;
    case 'm': return Family::k033;
    case 's': return Family::k065;
    default: return Family::k058;
  }
}

const char* FamilyName(Family family) { return TraitsOf(family).name; }

namespace {

constexpr Support O = Support::kOwn;
constexpr Support S = Support::kSkip;
constexpr Support N = Support::kNone;
constexpr Support Z = Support::kNoOp;
constexpr Support D = Support::kDefault;

// The "\n" texts of the V565 and V412 downloads.
constexpr DownloadTraits NewlineTexts(DownloadTraits t) {
  t.write_finished = "Write finished\n";
  t.read_back = "Read back to check\n";
  t.read_back_twice = true;
  t.read_finished = "Read Finished\n";
  t.compare_fail = "Compare fail.\n";
  t.compare_success = "Compare success\n";
  t.write_last = "Write last one\n";
  t.write_first_fail = "Write 1st 1K fail.\n";
  t.checking_last = "Checking last one\n";
  t.first_check_fail = "Write 1K fail\n";
  t.all_done = "All done\n";
  t.all_done_level = 1;
  return t;
}

// Matrix columns, in Op order: GetSubVersion, SoftReset, ResetToROMBeforeDL, Download_FW,
// Flash_Unlock, CheckWriteProtected, Write_Sector, SectorEraseRange,
// KeepDeviceShadingTable, string setters, string index readers, custom sector,
// SecureBIO_SHA_Reader, ReworkFW.
constexpr FamilyTraits kTraits[kFamilyCount] = {
    {Family::k058, "Core_058", "V305", SpiAccess::kCommandSlot, ResetStyle::kTimer, SubVersionForm::kHeader, 2,
     DataLayout::kHeader, {O, D, O, O, S, O, D, D, O, O, D, D, D, O},
     {.skip_byte2 = true}},
    {Family::k056, "Core_056", "V565", SpiAccess::kSpiPort, ResetStyle::kOwnRestart, SubVersionForm::kCodeOffset, 0,
     DataLayout::kCustomSector, {O, O, O, O, O, O, D, O, O, O, O, O, D, O},
     NewlineTexts({.flash_access_step = false,
                   .unlock_after_count = true,
                   .patch_byte2 = false,
                   .change_sf_type = false,
                   .load_for_default_type = true,
                   .restart = DownloadRestart::kOwnAlways})},
    {Family::k057, "Core_057", "V672", SpiAccess::kCommandSlot, ResetStyle::kTimer, SubVersionForm::kHeader, 2,
     DataLayout::kHeader, {O, D, Z, O, S, D, D, D, O, O, D, D, D, O},
     {.first_write_checked = false, .bank_toggle_step = true, .write_first_fail = nullptr}},
    {Family::k061, "Core_061", "V411", SpiAccess::kCommandSlot, ResetStyle::kTimer, SubVersionForm::kHeader, 2,
     DataLayout::kHeader, {O, D, Z, O, S, D, D, D, O, O, D, D, D, O},
     {.first_write_checked = false,
      .restart = DownloadRestart::kClearThenTimer,
      .write_finished = nullptr,
      .read_finished = nullptr,
      .write_first_fail = nullptr}},
    {Family::k063, "Core_063", "V305", SpiAccess::kCommandSlot, ResetStyle::kTimer, SubVersionForm::kMode, 2,
     DataLayout::kHeader, {O, O, O, O, S, O, D, D, O, O, D, D, D, O},
     {.skip_byte2 = true, .restart = DownloadRestart::kSoftReset}},
    {Family::k062, "Core_062", "V412", SpiAccess::kSpiPort, ResetStyle::kReEnumeration, SubVersionForm::kCodeOffset, 0,
     DataLayout::kCustomSector, {O, O, O, O, O, O, D, O, O, O, O, O, O, O},
     NewlineTexts({.flash_access_step = false,
                   .unlock_after_count = true,
                   .patch_byte2 = false,
                   .change_sf_type = false,
                   .load_for_default_type = true,
                   .restart = DownloadRestart::kReEnumeration})},
    {Family::k062C, "Core_062C", "V412", SpiAccess::kSpiPort, ResetStyle::kReEnumeration, SubVersionForm::kCodeOffset,
     0, DataLayout::kCustomSector, {O, O, D, N, O, O, O, D, O, O, O, O, O, Z},
     {}},
    {Family::k032, "Core_032", "V308", SpiAccess::kLegacy, ResetStyle::kTimer, SubVersionForm::kHeader, 2,
     DataLayout::kHeader, {O, D, Z, O, O, D, D, O, D, O, D, D, D, O},
     {.flash_access_step = false, .unlock_after_count = true}},
    {Family::k039, "Core_039", "V302", SpiAccess::kCommandSlot, ResetStyle::kTimer, SubVersionForm::kHeader, 2,
     DataLayout::kHeader, {O, D, Z, O, S, D, D, D, O, O, D, D, D, O},
     {}},
    {Family::k032F, "Core_032F", "V309", SpiAccess::kLegacy, ResetStyle::kFlashAccessOff, SubVersionForm::kNone, 0,
     DataLayout::kNone, {D, O, Z, O, O, D, D, D, D, N, D, D, D, Z},
     {.flash_access_step = false,
      .first_block_readback = false,
      .restart = DownloadRestart::kSoftReset,
      .write_text = "Start write %d bytes to flash \r\n",
      .write_last = nullptr,
      .checking_last = nullptr,
      .all_done = nullptr}},
    {Family::k033, "Core_033", "V561", SpiAccess::kCommandSlot, ResetStyle::kTimer, SubVersionForm::kHeader, 4,
     DataLayout::kHeader, {O, O, O, O, S, D, D, D, O, O, D, D, D, O},
     {.flash_access_step = false,
      .pauses = false,
      .skip_restart_on_abort = true,
      .restart = DownloadRestart::kSoftReset,
      .erase_finished = "Erase finished\n",
      .read_finished = "Read finished\n",
      .all_done = "All done\n"}},
    {Family::k065, "Core_065", "V415", SpiAccess::kSpiPort, ResetStyle::kReEnumeration, SubVersionForm::kCodeOffset, 0,
     DataLayout::kCustomSector, {O, O, D, N, O, O, O, D, O, O, O, O, O, Z},
     {}},
};

}  // namespace

const FamilyTraits& TraitsOf(Family family) { return kTraits[static_cast<std::size_t>(family)]; }

}  // namespace fw
