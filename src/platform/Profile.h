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
// Lines starting with ';' are comments. Each call of Profile reads the file afresh, like
// the OS call: a change made by another writer is seen at once. Callers that read many
// keys at one moment (a bench, a settings load, an extension file) take a
// ProfileSnapshot, which reads and parses the file once and answers every lookup from
// that. A write goes to a sibling file that then replaces the original (WriteWholeFile);
// a file that exists but cannot be read (see ReadWholeFile: not a regular file, larger
// than a text file may be, a read error) reads as empty and is never written, so that a
// failed read cannot turn into a file that lost every other key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Result.h"

namespace fw {

// One settings text parsed once, with the lookups of Profile.
class ProfileSnapshot {
 public:
  ProfileSnapshot() = default;  // an empty file: every lookup gives its default
  explicit ProfileSnapshot(std::string_view text);

  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  std::int32_t GetInt(std::string_view section, std::string_view key, std::int32_t def) const;
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;

 private:
  struct Key {
    std::string name;   // as spelt in the file
    std::string value;  // trimmed and unquoted
  };
  struct Section {
    std::string name;
    std::vector<Key> keys;
    std::unordered_map<std::string, std::size_t> first_key;  // lower-case name -> index in keys
  };
  const Section* FindSection(std::string_view section) const;

  std::vector<Section> sections_;  // every section header in file order
  std::unordered_map<std::string, std::size_t> first_section_;  // lower-case name -> index
};

class Profile {
 public:
  explicit Profile(std::string path);

  const std::string& Path() const { return path_; }
  // True when a regular file is there.
  bool Exists() const;

  // Reads and parses the file once. S_OK; HR_FILE_NOT_FOUND for a missing file (the
  // snapshot is then empty, as the OS call reads one); or the read's failure, with
  // "cannot read <path>: <reason>" in `error`, and an empty snapshot.
  HRESULT Load(ProfileSnapshot* snapshot, std::string* error = nullptr) const;
  // The same, any failure giving the empty snapshot.
  ProfileSnapshot Snapshot() const;

  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  std::int32_t GetInt(std::string_view section, std::string_view key, std::int32_t def) const;
  // The raw value when the key exists (no default applied), for callers that must tell
  // a missing key from an empty one.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // Section names in file order, and the key names of one section in file order.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;

  // Writes one key (creating file, section and key as needed). A missing value removes
  // the key. Returns false when the file cannot be read or written or the text holds a
  // line break.
  bool WriteString(std::string_view section, std::string_view key, std::optional<std::string_view> value);
  // Removes a section with all its lines.
  bool DeleteSection(std::string_view section);

 private:
  std::string path_;
};

// The edits of Profile::WriteString and DeleteSection applied to a settings text: the text
// after them (nullopt when the write is refused for a line break).
std::optional<std::string> ProfileTextWithKey(std::string_view text, std::string_view section, std::string_view key,
                                              std::optional<std::string_view> value);
std::string ProfileTextWithoutSection(std::string_view text, std::string_view section);

// The integer rule of the OS call applied to a text: optional blanks, optional sign,
// leading decimal digits; `def` when the text is empty.
std::int32_t ProfileIntFromText(std::string_view text, std::int32_t def);

}  // namespace fw
