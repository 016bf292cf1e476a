// Fuzz target: INI text as the settings, rule and extension files hold it. The input is
// "section NUL key NUL value NUL text": every section and key of the text is looked up,
// then the key is written and the section removed. A written plain value must read back
// as written, the edit must keep every other section, and a removed section must be gone.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTarget.h"
#include "platform/Profile.h"

namespace {

// Names and values that read back as written: no blanks at the ends, no line break, no
// character the line syntax gives a meaning to where it stands.
bool PlainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool PlainValue(std::string_view value) {
  if (value.find_first_of("\r\n\"'") != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return false;
  }
  return value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t');
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Next(std::string_view* rest) {
  const auto cut = rest->find('\0');
  const std::string_view part = rest->substr(0, cut);
  rest->remove_prefix(cut == std::string_view::npos ? rest->size() : cut + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view section = Next(&rest);
  const std::string_view key = Next(&rest);
  const std::string_view value = Next(&rest);
  const std::string_view text = rest;

  const ProfileSnapshot before(text);
  const std::vector<std::string> sections = before.SectionNames();
  for (const std::string& name : sections) {
    for (const std::string& k : before.KeyNames(name)) {
      FW_FUZZ_CHECK(before.Find(name, k).has_value());
      before.GetInt(name, k, 7);
    }
  }
  before.GetString(section, key, value);

  const auto written = ProfileTextWithKey(text, section, key, value);
  const bool has_break = (section.find_first_of("\r\n") != std::string_view::npos) ||
                         (key.find_first_of("\r\n") != std::string_view::npos) ||
                         (value.find_first_of("\r\n") != std::string_view::npos);
  FW_FUZZ_CHECK(written.has_value() != has_break);
  if (written) {
    const ProfileSnapshot after(*written);
    if (PlainName(section) && PlainName(key) && PlainValue(value)) {
      FW_FUZZ_CHECK(after.Find(section, key) == std::string(value));
    }
    // Only a key was written: the sections that were there still are, in their order. (A
    // key name of the line syntax's own characters, "[x" or "a=b", is the caller's to avoid:
    // the product writes only its own key names.)
    std::vector<std::string> kept = after.SectionNames();
    if (kept.size() == sections.size() + 1) kept.pop_back();  // the section the write added
    if (PlainName(section) && PlainName(key)) FW_FUZZ_CHECK(kept == sections);
  }
  if (PlainName(section)) {
    // The first section of that name goes, with its lines; nothing else does.
    const auto matching = [&](const std::vector<std::string>& names) {
      return std::count_if(names.begin(), names.end(), [&](const std::string& name) { return Lower(name) == Lower(section); });
    };
    const std::vector<std::string> left = ProfileSnapshot(ProfileTextWithoutSection(text, section)).SectionNames();
    if (matching(sections) == 0) {
      FW_FUZZ_CHECK(left == sections);
    } else {
      FW_FUZZ_CHECK(left.size() + 1 == sections.size() && matching(left) + 1 == matching(sections));
    }
  }
  return 0;
}
