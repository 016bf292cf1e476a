#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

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

File ReadFile(const std::string& path) {
  File file;
  std::vector<Line>& lines = file.lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return file;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  if (std::string_view(data).starts_with(kUtf8Bom)) {
    file.bom = true;
    pos = kUtf8Bom.size();
  }
  while (pos < data.size()) {
    const auto nl = data.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      std::size_t end = nl;
      if (end > pos && data[end - 1] == '\r') --end;
      line.text = data.substr(pos, end - pos);
      line.ending = data.substr(end, nl + 1 - end);
      pos = nl + 1;
    }
    lines.push_back(std::move(line));
  }
  return file;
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

bool WriteFile(const std::string& path, const File& file) {
  std::string data;
  if (file.bom) data += kUtf8Bom;
  for (const auto& line : file.lines) {
    data += line.text;
    data += line.ending;
  }
  // Write a private sibling file and rename it over the original, so that a failure
  // midway never leaves a half-written settings file. A symbolic link is followed (its
  // target is replaced), and the file keeps its permissions; a file the process may not
  // write is refused, as the OS call refuses it.
  std::string target = path;
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists) {
    if (access(path.c_str(), W_OK) != 0) return false;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  std::string temp = target + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (ok && exists) ok = fchmod(fd, info.st_mode & 07777) == 0;
  if (ok) ok = fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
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

Profile::Profile(std::string path) : path_(std::move(path)) {}

bool Profile::Exists() const {
  std::ifstream in(path_, std::ios::binary);
  return static_cast<bool>(in);
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
  const File file = ReadFile(path_);
  std::size_t begin = 0, end = 0;
  if (!FindSection(file.lines, section, &begin, &end)) return std::nullopt;
  for (std::size_t i = begin + 1; i < end; ++i) {
    const Parsed p = ParseLine(file.lines[i].text);
    if (p.kind == Kind::kKey && SameName(p.name, key)) return std::string(Unquote(p.value));
  }
  return std::nullopt;
}

std::string Profile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  if (auto value = Find(section, key)) return std::move(*value);
  // Like the OS call: trailing blanks of the default are cut, leading ones kept.
  while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
  return std::string(def);
}

std::int32_t Profile::GetInt(std::string_view section, std::string_view key, std::int32_t def) const {
  const auto value = Find(section, key);
  return value ? ProfileIntFromText(*value, def) : def;
}

std::vector<std::string> Profile::SectionNames() const {
  std::vector<std::string> names;
  for (const auto& line : ReadFile(path_).lines) {
    const Parsed p = ParseLine(line.text);
    if (p.kind == Kind::kSection) names.emplace_back(p.name);
  }
  return names;
}

std::vector<std::string> Profile::KeyNames(std::string_view section) const {
  const File file = ReadFile(path_);
  std::vector<std::string> names;
  std::size_t begin = 0, end = 0;
  if (!FindSection(file.lines, section, &begin, &end)) return names;
  for (std::size_t i = begin + 1; i < end; ++i) {
    const Parsed p = ParseLine(file.lines[i].text);
    if (p.kind == Kind::kKey) names.emplace_back(p.name);
  }
  return names;
}

bool Profile::WriteString(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  // A line break in a name or value would split the line and could plant other keys or
  // sections in the file: such a write is refused.
  auto has_break = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (has_break(section) || has_break(key) || (value && has_break(*value))) return false;

  File file = ReadFile(path_);
  auto& lines = file.lines;
  const std::string nl = NewLineOf(lines);

  std::size_t begin = 0, end = 0;
  if (!FindSection(lines, section, &begin, &end)) {
    if (!value) return true;  // nothing to remove
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = nl;
    lines.push_back({"[" + std::string(section) + "]", nl});
    lines.push_back({std::string(key) + "=" + std::string(*value), nl});
    return WriteFile(path_, file);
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
    return WriteFile(path_, file);
  }
  if (!value) return true;
  // A new key goes after the last non-blank line of its section.
  std::size_t at = end;
  while (at > begin + 1 && ParseLine(lines[at - 1].text).kind == Kind::kBlank) --at;
  if (lines[at - 1].ending.empty()) lines[at - 1].ending = nl;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::string(key) + "=" + std::string(*value), nl});
  return WriteFile(path_, file);
}

bool Profile::DeleteSection(std::string_view section) {
  File file = ReadFile(path_);
  std::size_t begin = 0, end = 0;
  if (!FindSection(file.lines, section, &begin, &end)) return true;
  file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(begin),
                   file.lines.begin() + static_cast<std::ptrdiff_t>(end));
  return WriteFile(path_, file);
}

}  // namespace fw
