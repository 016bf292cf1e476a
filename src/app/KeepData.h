// Keep-data ranges: bytes of the camera's flash that a download carries over into the new
// image (sections KeepData_1, KeepData_2, ... of the settings file, keys start and length).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Profile.h"

namespace fw::app {

struct KeepDataRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// The ranges in order, up to the first section whose start is missing or empty or whose
// length is missing or 0. `start` is hexadecimal text of at most 8 characters (a blank
// counts as 0). A range must lie within one 4096-byte sector: one that does not, a start
// that is no such text or a negative length makes the list invalid (false, with the
// section's name in `bad`), and nothing is kept.
bool ReadKeepDataRanges(const ProfileSnapshot& settings, std::vector<KeepDataRange>* ranges, std::string* bad);

}  // namespace fw::app
