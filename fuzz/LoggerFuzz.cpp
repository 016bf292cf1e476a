// Fuzz target: logger.dat. The input is deciphered as the trace log does and its
// switches read; it is also read as the plain switch text, and switches written out and
// read again must be the same.
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTarget.h"
#include "devlink/CDebugMessage.h"

namespace {

bool Same(const fw::LoggerSwitches& a, const fw::LoggerSwitches& b) {
  return a.life == b.life && a.inf == b.inf && a.wrn == b.wrn && a.dbg == b.dbg && a.err == b.err && a.had == b.had &&
         a.bmk == b.bmk && a.trace == b.trace;
}

void RoundTrip(std::string_view text) {
  const fw::LoggerSwitches switches = fw::ParseLoggerText(text);
  FW_FUZZ_CHECK(Same(fw::ParseLoggerText(fw::FormatLoggerText(switches)), switches));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw;
  const std::vector<std::uint8_t> file(data, data + size);
  if (const auto text = DecipherLoggerFile(file, DefaultLoggerKey())) {
    FW_FUZZ_CHECK(text->find('\0') == std::string::npos);
    RoundTrip(*text);
  }
  RoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
