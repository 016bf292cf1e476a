// The download request every family's Download_FW receives, and the option list the
// application hands to a download (DownloadOptionList).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "flash/Progress.h"
#include "platform/Result.h"

namespace fw {

// The answer of a download stopped by its caller's cancel flag (ERROR_OPERATION_ABORTED).
inline constexpr HRESULT kOperationAborted = 0x000003E3;

// Options of a download, each a code with an optional block of data. An option is
// present when some item's code contains all bits of the code asked for.
//
// The block the application hands over starts with the magic and the version;
// a list whose magic is not kMagic is not one of ours and camera::Download_FW ignores it
// (it then works with its built-in list alone, see MergeDownloadOptions).
class DownloadOptionList {
 public:
  static constexpr std::uint32_t kMagic = 0x26594131;  // "1AY&"
  static constexpr std::uint8_t kVersion = 0x53;        // 'S'
  static constexpr std::size_t kCapacity = 32;

  // Option codes the orchestration and the families test.
  static constexpr std::uint32_t kDownloadMode = 1;  // write 0x2041/0x2043, skip the write-protection check
  static constexpr std::uint32_t kKeepHash = 2;
  static constexpr std::uint32_t kShopFloor = 4;
  static constexpr std::uint32_t kRemote = 8;
  static constexpr std::uint32_t kProtectedVersion = 16;
  static constexpr std::uint32_t kCustomData = 32;
  static constexpr std::uint32_t kKeepShading = 64;
  static constexpr std::uint32_t kNormalOnly = 128;
  static constexpr std::uint32_t kCleanShading = 256;

  struct Item {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> data;
  };

  std::uint32_t magic = kMagic;
  std::uint8_t version = kVersion;

  // Whether the list starts with the magic.
  bool Valid() const { return magic == kMagic; }
  // Adds an item; its slot index, or -1 for code 0 or a full list.
  int Add(std::uint32_t code, std::vector<std::uint8_t> data = {});
  // Releases every item whose code is exactly `code` (its slot becomes free); the number
  // released.
  int Remove(std::uint32_t code);
  bool Has(std::uint32_t code) const;
  // The first item that has all bits of the code; null when none does.
  const Item* Find(std::uint32_t code) const;
  const std::vector<Item>& Items() const { return items_; }

 private:
  std::vector<Item> items_;
};

// The list a download works with: the caller's list (when it is one of ours) with every
// item of the built-in list whose code it lacks added behind its own items; with no
// caller's list, or one whose magic is wrong, the built-in list alone.
DownloadOptionList MergeDownloadOptions(const DownloadOptionList* caller, const DownloadOptionList& built_in);

// One call of a family's Download_FW. The image may be patched in place (byte 2, the
// flash-type adjustment); `length` bytes of it are the image.
struct DownloadRequest {
  std::uint8_t* image = nullptr;
  std::uint32_t length = 0;
  std::uint32_t flash_type = 0;        // 0: the default type (0x55) on the V565 and V412
  std::uint32_t secure_value1 = 0;     // read by the secure download only
  std::uint32_t secure_value2 = 0;
  std::uint8_t* state = nullptr;       // progress outputs, each optional
  std::uint8_t* percent = nullptr;
  bool restart = false;                // restart the chip at the end
  bool whole_flash = false;            // erase the whole flash, not only the image's sectors
  ProgressCallback callback = nullptr;
  const DownloadOptionList* options = nullptr;
  // The caller's cancel flag (may be null). The download looks at it only between its
  // steps and blocks, never inside one request sequence, and answers kOperationAborted.
  const std::atomic<bool>* cancel = nullptr;

  bool Cancelled() const { return cancel != nullptr && cancel->load(); }
  bool Has(std::uint32_t code) const { return options != nullptr && options->Has(code); }
  // Sets the state and percent outputs and calls the callback with the percent.
  void Report(std::uint8_t new_state, std::uint8_t new_percent) const {
    if (state != nullptr) *state = new_state;
    if (percent != nullptr) *percent = new_percent;
    if (callback != nullptr) callback(new_percent);
  }
};

}  // namespace fw
