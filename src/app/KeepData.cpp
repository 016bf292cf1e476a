/*
 * Reads the keep-data ranges from the settings, numbering the KeepData sections from 1 until the
 * first one that is absent or has no length.
 */
#include "app/KeepData.h"

#include "flash/FlashCatalogue.h"

namespace fw::app {

namespace {

constexpr std::uint32_t kSector = 4096;
constexpr std::size_t kMaxStartText = 8;

}  // namespace

bool ReadKeepDataRanges(const ProfileSnapshot& settings, std::vector<KeepDataRange>* ranges, std::string* bad) {
  ranges->clear();
  for (int n = 1;; ++n) {
    const std::string section = "KeepData_" + std::to_string(n);
    const auto start = settings.Find(section, "start");
    const std::int32_t length = settings.GetInt(section, "length", 0);
    if (!start || start->empty() || length == 0) return true;
    // ParseHexField: hexadecimal digits of either case, a blank as 0, 0x10001 for anything else.
    const std::uint32_t value = start->size() <= kMaxStartText ? ParseHexField(*start) : 0x10001;
    // The 64-bit sum avoids overflow: start 0xFF0 with length 16 ends at 4096 and is kept, while
    // length 17 fails. A negative length always fails.
    const bool in_one_sector =
        length > 0 && value % kSector + static_cast<std::uint64_t>(length) <= kSector;
    if (value == 0x10001 || !in_one_sector) {
      *bad = section;
      ranges->clear();
      return false;
    }
    ranges->push_back({value, static_cast<std::uint32_t>(length)});
  }
}

}  // namespace fw::app
