#include "platform/Profile.h"

#include <cctype>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw {

namespace {

// One line of the file as read: its text without the line ending, and the ending itself
// ("\r\n", "\n" or "" for a last line without one), so that writes keep it.
struct Line {
  std::string text;
  std::string ending;
};

enum class Kind { kBlank, kComment, kSection, kKey, kOther };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

Parsed ParseLine(std::string_view text) {
  Parsed p;
  const std::string_view t = Trim(text);
  if (t.empty()) {
    p.kind = Kind::kBlank;
  } else if (t.front() == ';') {
    p.kind = Kind::kComment;
  } else if (t.front() == '[') {
    const auto close = t.find(']');
    p.kind = Kind::kSection;
    p.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else if (const auto eq = t.find('='); eq != std::string_view::npos) {
    p.kind = Kind::kKey;
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
  } else {
    // A line without '=' is a key without a value.
    p.kind = Kind::kKey;
    p.name = t;
  }
  return p;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The file as lines, and whether it began with a UTF-8 byte-order mark (which is not
// part of the first line, and which a write puts back).
struct File {
  std::vector<Line> lines;
  bool bom = false;
};

// Calls `line(text, ending)` for each line of a file's text, after its byte-order mark
// (reported through *bom).
template <typename OnLine>
void ForEachLine(std::string_view data, bool* bom, OnLine line) {
  *bom = data.starts_with(kUtf8Bom);
  if (*bom) data.remove_prefix(kUtf8Bom.size());
  while (!data.empty()) {
    const auto nl = data.find('\n');
    if (nl == std::string_view::npos) {
      line(data, std::string_view());
      return;
    }
    std::size_t end = nl;
    if (end > 0 && data[end - 1] == '\r') --end;
    line(data.substr(0, end), data.substr(end, nl + 1 - end));
    data.remove_prefix(nl + 1);
  }
}

File LinesOf(std::string_view data) {
  File file;
  ForEachLine(data, &file.bom, [&](std::string_view text, std::string_view ending) {
    file.lines.push_back({std::string(text), std::string(ending)});
  });
  return file;
}

std::string TextOf(const File& file) {
  std::string data;
  if (file.bom) data += kUtf8Bom;
  for (const auto& line : file.lines) {
    data += line.text;
    data += line.ending;
  }
  return data;
}

// The file as lines for a write: a missing file is an empty one; false when the file
// exists but cannot be read (it must then not be replaced).
bool ReadLines(const std::string& path, File* file) {
  std::string data;
  const HRESULT hr = ReadWholeFile(path, kTextFile, &data);
  if (hr == HR_FILE_NOT_FOUND) return true;
  if (hr != S_OK) return false;
  *file = LinesOf(data);
  return true;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string DefaultText(std::string_view def) {
  // Like the OS call: trailing blanks of the default are cut, leading ones kept.
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  return std::string(def);
}

// Line range [begin, end) of the first section with this name: begin is the header line.
bool FindSection(const std::vector<Line>& lines, std::string_view section, std::size_t* begin, std::size_t* end) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = ParseLine(lines[i].text);
    if (p.kind != Kind::kSection || !SameName(p.name, section)) continue;
    *begin = i;
    std::size_t j = i + 1;
    while (j < lines.size() && ParseLine(lines[j].text).kind != Kind::kSection) ++j;
    *end = j;
    return true;
  }
  return false;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The line ending that new lines get: the one the file already uses, "\r\n" for a new
// file (the settings files are shared with Windows installations).
std::string NewLineOf(const std::vector<Line>& lines) {
  for (const auto& line : lines) {
    if (!line.ending.empty()) return line.ending;
  }
  return "\r\n";
}

enum class Edit { kRefused, kUnchanged, kChanged };

Edit SetKey(File* file, std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  // A line break in a name or value would split the line and could plant other keys or
  // sections in the file: such a write is refused.
  auto has_break = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (has_break(section) || has_break(key) || (value && has_break(*value))) return Edit::kRefused;

  auto& lines = file->lines;
  const std::string nl = NewLineOf(lines);
  std::size_t begin = 0, end = 0;
  if (!FindSection(lines, section, &begin, &end)) {
    if (!value) return Edit::kUnchanged;  // nothing to remove
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = nl;
    std::string header = "[";
    header.append(section).append("]");
    std::string entry(key);
    entry.append("=").append(*value);
    lines.push_back({std::move(header), nl});
    lines.push_back({std::move(entry), nl});
    return Edit::kChanged;
  }
  for (std::size_t i = begin + 1; i < end; ++i) {
    const Parsed p = ParseLine(lines[i].text);
    if (p.kind != Kind::kKey || !SameName(p.name, key)) continue;
    if (value) {
      // The key keeps the spelling it has in the file; only its value changes.
      lines[i].text = std::string(p.name) + "=" + std::string(*value);
    } else {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return Edit::kChanged;
  }
  if (!value) return Edit::kUnchanged;
  // A new key goes after the last non-blank line of its section.
  std::size_t at = end;
  while (at > begin + 1 && ParseLine(lines[at - 1].text).kind == Kind::kBlank) --at;
  if (lines[at - 1].ending.empty()) lines[at - 1].ending = nl;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::string(key) + "=" + std::string(*value), nl});
  return Edit::kChanged;
}

Edit RemoveSection(File* file, std::string_view section) {
  std::size_t begin = 0, end = 0;
  if (!FindSection(file->lines, section, &begin, &end)) return Edit::kUnchanged;
  file->lines.erase(file->lines.begin() + static_cast<std::ptrdiff_t>(begin),
                    file->lines.begin() + static_cast<std::ptrdiff_t>(end));
  return Edit::kChanged;
}

// Reads the file, edits it and writes it back when the edit changed it.
template <typename EditFn>
bool EditFile(const std::string& path, EditFn edit) {
  File file;
  if (!ReadLines(path, &file)) return false;
  switch (edit(&file)) {
    case Edit::kRefused: return false;
    case Edit::kUnchanged: return true;
    case Edit::kChanged: break;
  }
  return WriteWholeFile(path, TextOf(file)) == S_OK;
}

}  // namespace

std::int32_t ProfileIntFromText(std::string_view text, std::int32_t def) {
  text = Trim(text);
  if (text.empty()) return def;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');  // wraps like the 32-bit OS call
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

ProfileSnapshot::ProfileSnapshot(std::string_view text) {
  bool bom = false;
  ForEachLine(text, &bom, [&](std::string_view line, std::string_view) {
    const Parsed p = ParseLine(line);
    if (p.kind == Kind::kSection) {
      first_section_.try_emplace(Lower(p.name), sections_.size());
      sections_.push_back({std::string(p.name), {}, {}});
    } else if (p.kind == Kind::kKey && !sections_.empty()) {
      // Keys before the first section belong to none and are never read.
      Section& section = sections_.back();
      section.first_key.try_emplace(Lower(p.name), section.keys.size());
      section.keys.push_back({std::string(p.name), std::string(Unquote(p.value))});
    }
  });
}

const ProfileSnapshot::Section* ProfileSnapshot::FindSection(std::string_view section) const {
  const auto it = first_section_.find(Lower(section));
  return it == first_section_.end() ? nullptr : &sections_[it->second];
}

std::optional<std::string> ProfileSnapshot::Find(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  const auto it = found->first_key.find(Lower(key));
  if (it == found->first_key.end()) return std::nullopt;
  return found->keys[it->second].value;
}

std::string ProfileSnapshot::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  if (auto value = Find(section, key)) return std::move(*value);
  return DefaultText(def);
}

std::int32_t ProfileSnapshot::GetInt(std::string_view section, std::string_view key, std::int32_t def) const {
  const auto value = Find(section, key);
  return value ? ProfileIntFromText(*value, def) : def;
}

std::vector<std::string> ProfileSnapshot::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<std::string> ProfileSnapshot::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* found = FindSection(section)) {
    names.reserve(found->keys.size());
    for (const Key& key : found->keys) names.push_back(key.name);
  }
  return names;
}

Profile::Profile(std::string path) : path_(std::move(path)) {}

bool Profile::Exists() const { return IsRegularFile(path_); }

HRESULT Profile::Load(ProfileSnapshot* snapshot, std::string* error) const {
  *snapshot = ProfileSnapshot();
  std::string data;
  const HRESULT hr = ReadWholeFile(path_, kTextFile, &data, error);
  if (hr == S_OK) *snapshot = ProfileSnapshot(data);
  return hr;
}

ProfileSnapshot Profile::Snapshot() const {
  ProfileSnapshot snapshot;
  Load(&snapshot);
  return snapshot;
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
  return Snapshot().Find(section, key);
}

std::string Profile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  return Snapshot().GetString(section, key, def);
}

std::int32_t Profile::GetInt(std::string_view section, std::string_view key, std::int32_t def) const {
  return Snapshot().GetInt(section, key, def);
}

std::vector<std::string> Profile::SectionNames() const { return Snapshot().SectionNames(); }

std::vector<std::string> Profile::KeyNames(std::string_view section) const { return Snapshot().KeyNames(section); }

bool Profile::WriteString(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  return EditFile(path_, [&](File* file) { return SetKey(file, section, key, value); });
}

bool Profile::DeleteSection(std::string_view section) {
  return EditFile(path_, [&](File* file) { return RemoveSection(file, section); });
}

std::optional<std::string> ProfileTextWithKey(std::string_view text, std::string_view section, std::string_view key,
                                              std::optional<std::string_view> value) {
  File file = LinesOf(text);
  if (SetKey(&file, section, key, value) == Edit::kRefused) return std::nullopt;
  return TextOf(file);
}

std::string ProfileTextWithoutSection(std::string_view text, std::string_view section) {
  File file = LinesOf(text);
  RemoveSection(&file, section);
  return TextOf(file);
}

}  // namespace fw
