// INI files with the semantics of the Windows private-profile calls, which every
// settings, rule and extension file of the product was written for:
//   - section and key names match without regard to letter case; blanks around names and
//     values are ignored; a value enclosed in a pair of matching quotes (" or ') loses
//     them;
//   - the first matching section and the first matching key in it win;
//   - a missing file, section or key gives the caller's default;
//   - an integer is read from the leading decimal digits of the value, after an optional
//     sign ("12abc" is 12, "abc" is 0, "-3" is -3); an empty or missing value gives the
//     default;
//   - a default loses its trailing blanks but keeps its leading ones;
//   - a write replaces the value of one key, or adds the key at the end of its section,
//     or adds the section at the end of the file, and keeps every other line of the file
//     byte for byte (line endings and a UTF-8 byte-order mark included).
// Choices where files in the field give no rule:
//   - a replaced key keeps the spelling of its name in the file and is written as
//     "name=value"; a new key goes after the last non-blank line of its section (blank
//     lines before the next section stay where they are); a new section is appended
//     without a blank line before it;
//   - new lines take the line ending the file already uses, "\r\n" for a new file;
//   - a line without '=' inside a section is a key with an empty value;
//   - of several sections with one name only the first is read, written or deleted;
//   - a write whose section, key or value holds a line break is refused (it would split
//     the line and could plant other keys in the file).
// Lines starting with ';' are comments. Each call reads the file afresh, like the OS
// call: a change made by another writer is seen at once. A write goes to a sibling file
// that then replaces the original.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class Profile {
 public:
  explicit Profile(std::string path);

  const std::string& Path() const { return path_; }
  bool Exists() const;

  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  std::int32_t GetInt(std::string_view section, std::string_view key, std::int32_t def) const;
  // The raw value when the key exists (no default applied), for callers that must tell
  // a missing key from an empty one.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // Section names in file order, and the key names of one section in file order.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;

  // Writes one key (creating file, section and key as needed). A missing value removes
  // the key. Returns false when the file cannot be written or the text holds a line break.
  bool WriteString(std::string_view section, std::string_view key, std::optional<std::string_view> value);
  // Removes a section with all its lines.
  bool DeleteSection(std::string_view section);

 private:
  std::string path_;
};

// The integer rule of the OS call applied to a text: optional blanks, optional sign,
// leading decimal digits; `def` when the text is empty.
std::int32_t ProfileIntFromText(std::string_view text, std::int32_t def);

}  // namespace fw
