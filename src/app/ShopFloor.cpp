/*
 * Finds the shop-floor input file and writes the return file. The newest .txt file in sf_in,
 * judged by the time that read_txt_name_rule selects, supplies a name whose stem also names the
 * return file in sf_out; the input is deleted after use. Deleting and writing the return file are
 * skipped in rework mode or when no input was found. Everything is skipped unless shop_floor is
 * set.
 */
#include "app/ShopFloor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw::app {

namespace {

bool IsTxtName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".txt";
}

// The time of a file that a name rule compares, in nanoseconds; nullopt when unreadable.
std::optional<long long> RuleTime(const std::string& path, int rule) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return std::nullopt;
  }
  auto ns = [](const statx_timestamp& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  switch (rule) {
    case 1: return ns(info.stx_mtime);
    // Rule 2 takes the birth time when the file system reports one, else the status-change time.
    // Any rule other than 1 to 3 makes every file unreadable, so no input is found.
    case 2: return (info.stx_mask & STATX_BTIME) != 0 ? ns(info.stx_btime) : ns(info.stx_ctime);
    case 3: return ns(info.stx_atime);
    default: return std::nullopt;
  }
}

}  // namespace

AppResult ReadShopFloorInput(const ToolSettings& settings, std::optional<ShopFloorInput>* input) {
  input->reset();
  if (!settings.shop_floor) return kSuccess;
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened or read ends the listing quietly, keeping the names gathered so
  // far.
  for (std::filesystem::directory_iterator it(settings.sf_in, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    const std::string name = it->path().filename().string();
    if (IsTxtName(name)) names.push_back(name);
  }
  // Sorting first makes ties deterministic: among equal times, the strict > keeps the
  // alphabetically first name.
  std::sort(names.begin(), names.end());
  const std::string* chosen = nullptr;
  long long latest = 0;
  for (const std::string& name : names) {
    const auto time = RuleTime(JoinPath(settings.sf_in, name), settings.read_txt_name_rule);
    if (time && (chosen == nullptr || *time > latest)) {
      chosen = &name;
      latest = *time;
    }
  }
  if (chosen == nullptr) return kNoShopFloorInput;
  // The chosen name ends in .txt in some letter case, so a dot is always found; the extension
  // keeps its case for the later delete.
  const auto dot = chosen->rfind('.');
  *input = ShopFloorInput{chosen->substr(0, dot), chosen->substr(dot)};
  return kSuccess;
}

void DeleteShopFloorInput(const ToolSettings& settings, const std::optional<ShopFloorInput>& input) {
  if (!settings.shop_floor || settings.rework || !input) return;
  std::error_code ignored;
  std::filesystem::remove(JoinPath(settings.sf_in, input->text + input->extension), ignored);
}

bool WriteShopFloorReturnFile(const ToolSettings& settings, const std::optional<ShopFloorInput>& input,
                              AppResult code) {
  if (!settings.shop_floor || settings.rework || !input) return true;
  // A pass writes "PASS," and a failure writes "NG,E0010,", each followed by a line with the code
  // and its name.
  std::string text = code == kSuccess ? "PASS,\r\n" : "NG,E0010,\r\n";
  text += std::to_string(code) + "," + ResultName(code) + "\r\n";
  return WriteWholeFile(JoinPath(settings.sf_out, input->text + ".txt"), text) == S_OK;
}

}  // namespace fw::app
