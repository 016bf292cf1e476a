// Fuzz target: a bench file of the simulator. Loading any text either builds a bench or
// fails with a message. Relative file names are taken from the examples folder, as for
// the example bench (its USB descriptor file is there).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "platform/Profile.h"
#include "sim/Bench.h"

namespace {

// The flash a bench asks for, counting a part named from the catalogue at its largest:
// benches that would take more memory than a fuzzing run has are passed over.
bool FlashFits(const fw::ProfileSnapshot& bench) {
  std::uint64_t total = 0;
  for (const std::string& section : bench.SectionNames()) {
    const std::string size = bench.GetString(section, "FlashSize", "");
    total += size.empty() ? 16u << 20 : std::min<std::uint64_t>(std::strtoull(size.c_str(), nullptr, 10), 1u << 30);
  }
  return total <= (512u << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fw::ProfileSnapshot text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!FlashFits(text)) return 0;
  fw::sim::Bench bench;
  std::string error;
  const fw::HRESULT hr = bench.Load(text, "fuzz.ini", FW_EXAMPLES_DIR, &error);
  FW_FUZZ_CHECK(hr == fw::S_OK || !error.empty());
  return 0;
}
