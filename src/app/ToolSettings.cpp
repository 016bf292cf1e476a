/*
 * Builds the tool's settings record from a snapshot of the settings file, and writes single keys
 * back. ToolSettingsFrom reads each key with a default, cutting texts to length, clamping counts
 * and mapping out-of-range values. Helpers resolve the image path and the settings path against
 * the program folder. Writes go through Profile one key at a time and never touch a loaded record,
 * so callers must update the record themselves after a write succeeds.
 */
#include "app/ToolSettings.h"

#include <algorithm>
#include <cstdio>

#include "platform/Paths.h"

namespace fw::app {

namespace {

// One row per StringKind, looked up by the enum's value, so the rows must stay in that order.
constexpr StringKeys kStringKeys[kStringKinds] = {
    {"iMBurn", "iMAutoPlus", "iMBurnRuleType", "iMFile", "iManufacturer.txt"},
    {"iPBurn", "iPAutoPlus", "iPBurnRuleType", "iPFile", "iProduct.txt"},
    {"iSBurn", "iSAutoPlus", "iSBurnRuleType", "iSFile", "iSerialNumber.txt"},
    {"SNBurn", "SNAutoPlus", "SNBurnRuleType", "SNFile", "SerialNumber.txt"},
};

std::string Text(const ProfileSnapshot& ini, std::string_view section, std::string_view key, std::string_view def,
                 std::size_t limit = kMaxSettingText) {
  std::string value = ini.GetString(section, key, def);
  // Text longer than the limit is cut, not refused.
  if (value.size() > limit) value.resize(limit);
  return value;
}

std::uint32_t Hex(const ProfileSnapshot& ini, std::string_view section, std::string_view key, std::string_view def,
                  std::size_t limit = kMaxSettingText) {
  // The limit applies to the text before parsing: SFType below passes 4, so at most four hex
  // digits are read.
  return ParseHexText(Text(ini, section, key, def, limit));
}

std::uint16_t Hex16(const ProfileSnapshot& ini, std::string_view section, std::string_view key) {
  return static_cast<std::uint16_t>(Hex(ini, section, key, "0000"));
}

bool Flag(const ProfileSnapshot& ini, std::string_view section, std::string_view key, std::int32_t def = 0) {
  // Any nonzero value is on.
  return ini.GetInt(section, key, def) != 0;
}

std::uint8_t Byte(const ProfileSnapshot& ini, std::string_view section, std::string_view key, std::int32_t def = 0) {
  // Only the low 8 bits survive: 300 becomes 44.
  return static_cast<std::uint8_t>(ini.GetInt(section, key, def));
}

// A folder of the settings: relative to the program folder, with one trailing separator.
std::string Folder(const ProfileSnapshot& ini, std::string_view key, std::string_view def,
                   const std::string& program_folder) {
  // The limit is one character short, leaving room for the separator appended below: "RORU"
  // becomes "RORU/" before it is placed in the program folder.
  std::string value = Text(ini, "ShopFloor", key, def, kMaxSettingText - 1);
  if (value.empty() || (value.back() != '/' && value.back() != '\\')) value += '/';
  return PathInFolder(program_folder, value);
}

std::string KeyName(const char* pattern, int n) {
  char name[32];
  // For pattern "PID_%d" and 3, this gives "PID_3".
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

DeviceSetEntry ReadDeviceRow(const ProfileSnapshot& ini, int n, const std::string& default_image) {
  DeviceSetEntry row;
  row.pid = static_cast<std::uint16_t>(Hex(ini, "DEVICE", KeyName("PID_%d", n), "0000"));
  row.vid = static_cast<std::uint16_t>(Hex(ini, "DEVICE", KeyName("VID_%d", n), "0000"));
  // BCD goes through ParseBcdPattern rather than being read as a hex number like the other fields.
  row.bcd = ParseBcdPattern(Text(ini, "DEVICE", KeyName("BCD_%d", n), "0000"));
  row.revision = static_cast<std::uint8_t>(Hex(ini, "DEVICE", KeyName("REV_%d", n), "38"));
  row.tofu = static_cast<std::uint8_t>(Hex(ini, "DEVICE", KeyName("TOFU_%d", n), "FF"));
  // A row with no image of its own falls back to the default name passed in, which is the SETTING
  // bin value.
  row.image = Text(ini, "DEVICE", KeyName("BIN_%d", n), default_image);
  row.new_pid = static_cast<std::uint16_t>(Hex(ini, "DEVICE", KeyName("NEW_PID_%d", n), "0000"));
  row.new_vid = static_cast<std::uint16_t>(Hex(ini, "DEVICE", KeyName("NEW_VID_%d", n), "0000"));
  row.new_bcd = static_cast<std::uint16_t>(Hex(ini, "DEVICE", KeyName("NEW_BCD_%d", n), "0000"));
  row.backend = Text(ini, "DEVICE", KeyName("BACKEND_%d", n), "SKIP");
  return row;
}

std::string FolderOf(const std::string& path) {
  // Only '/' is taken as a separator; a path without one has no folder and gives an empty string.
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1);
}

}  // namespace

const StringKeys& KeysOf(StringKind kind) { return kStringKeys[static_cast<std::size_t>(kind)]; }

bool ToolSettings::AnyBurn() const {
  return std::any_of(strings.begin(), strings.end(), [](const StringSetting& s) { return s.burn; });
}

std::uint32_t ToolSettings::LogLevelMask() const {
  // Each level counts only when its key is exactly 1: Error=1 and Info=1 give 8|1 = 9, while
  // Debug=2 adds nothing.
  return (log_error == 1 ? 8u : 0u) | (log_debug == 1 ? 4u : 0u) | (log_info == 1 ? 1u : 0u) |
         (log_header == 1 ? 16u : 0u);
}

std::string ResolveProgramFile(const std::string& program_folder, const std::string& name) {
  if (name.empty()) return {};
  const std::string in_folder = PathInFolder(program_folder, name);
  // The program folder is tried first, then the name as given; when neither exists, the result is
  // an empty string.
  if (FileExists(in_folder)) return in_folder;
  if (FileExists(name)) return name;
  return {};
}

std::string ResolveImageName(const ToolSettings& settings, const std::string& name) {
  std::string path = ResolveProgramFile(settings.program_folder, name);
  // This last fallback, the settings file's folder, is returned without checking that the file
  // exists.
  if (path.empty()) path = PathInFolder(FolderOf(settings.settings_path), name);
  return path;
}

std::string SettingsPathFromOption(const std::string& program_folder, const std::string& value,
                                   const std::string& current) {
  if (value.empty()) return current;
  // The option is tried as given, then in the program folder; only a regular file is taken,
  // otherwise the current path stays.
  if (IsRegularFile(value)) return value;
  const std::string in_folder = PathInFolder(program_folder, value);
  if (IsRegularFile(in_folder)) return in_folder;
  return current;
}

ToolSettings ToolSettingsFrom(const ProfileSnapshot& ini, const std::string& program_folder,
                              const std::string& settings_path) {
  ToolSettings s;
  s.program_folder = program_folder;
  s.settings_path = settings_path;

  s.erase_size = ini.GetInt("SETTING", "EraseSize", 1);
  s.dump = Flag(ini, "SETTING", "Dump");
  s.erase = Flag(ini, "SETTING", "Erase");
  s.show_string = Flag(ini, "SETTING", "ShowString");
  s.check_auto_shading = ini.GetInt("SETTING", "CheckAutoShading", 0);
  s.shading_table_count = ini.GetInt("SETTING", "ShadingTableCount", 3);
  s.stress_test = Flag(ini, "SETTING", "StressTest");
  s.log = Flag(ini, "SETTING", "Log");

  s.bin_name = Text(ini, "SETTING", "bin", "sf.bin");
  // This must follow the assignments of program_folder, settings_path and bin_name above, because
  // ResolveImageName reads them from the record.
  s.image_path = ResolveImageName(s, s.bin_name);

  s.rework = Flag(ini, "SETTING", "rework");
  s.sf_type = Hex(ini, "SETTING", "SFType", "0", 4);
  s.check_pid_vid = ini.GetInt("SETTING", "CheckPidVid", 0);
  s.auto_dl = ini.GetInt("SETTING", "AutoDL", 0);
  s.auto_dl_check_ver = ini.GetInt("SETTING", "AutoDL_CheckVer", 1);
  s.find_device_in_set = ini.GetInt("SETTING", "FindDeviceInSet", 0);
  s.device_set_count = ini.GetInt("DEVICE", "DeviceSetCount", 0);
  // The DEVICE section's count wins; SETTING is consulted only when that count is 0 or missing,
  // and the result is clamped to 0..kMaxDeviceSetCount.
  if (s.device_set_count == 0) s.device_set_count = ini.GetInt("SETTING", "DeviceSetCount", 0);
  s.device_set_count = std::clamp(s.device_set_count, 0, kMaxDeviceSetCount);
  // Rows are read only when FindDeviceInSet is exactly 1, and are numbered from 1 to the count.
  if (s.find_device_in_set == 1) {
    for (int n = 1; n <= s.device_set_count; ++n) s.devices.push_back(ReadDeviceRow(ini, n, s.bin_name));
  }

  s.preview = ini.GetInt("PREVIEW", "Preview", 0);
  const std::int32_t seconds = ProfileIntFromText(Text(ini, "PREVIEW", "PreviewTime", "3", 5), 3);
  // Values below 1 fall back to 3 seconds: "0" gives 3000 ms and "10" gives 10000 ms; the text is
  // read as at most 5 characters.
  s.preview_time_ms = static_cast<std::uint32_t>(seconds < 1 ? 3 : seconds) * 1000u;

  for (std::size_t i = 0; i < kStringKinds; ++i) {
    const StringKeys& keys = kStringKeys[i];
    StringSetting& string = s.strings[i];
    string.file = Text(ini, "STRING", keys.file, keys.default_file);
    string.burn = Flag(ini, "STRING", keys.burn);
    string.auto_plus = Flag(ini, "STRING", keys.auto_plus);
    const std::uint8_t rule = Byte(ini, "STRING", keys.rule_type);
    // Byte keeps the low 8 bits, and any value above 4 falls back to rule 0: 7 maps to 0, while
    // 260 wraps to 4 and is kept.
    string.rule = static_cast<RuleType>(rule > 4 ? 0 : rule);
  }
  s.swap_imis = Flag(ini, "STRING", "SwapIMIS");
  s.keep_auto_shading = Flag(ini, "SETTING", "KeepAutoShading");
  s.skip_check_ic = ini.GetInt("SETTING", "SkipCheckIC", 0);
  s.custom_pid = Hex16(ini, "SETTING", "CustomPID");
  s.custom_vid = Hex16(ini, "SETTING", "CustomVID");
  s.show_string_rule = ini.GetInt("STRING", "ShowStringRule", 0);
  s.stress_delay_ms = ini.GetInt("STRESSTEST", "Delay", 2000);
  s.show_sub_version = Flag(ini, "SETTING", "ShowSubVersion");
  s.log_error = Byte(ini, "LOG", "Error");
  s.log_debug = Byte(ini, "LOG", "Debug");
  s.log_info = Byte(ini, "LOG", "Info");
  s.log_header = Byte(ini, "LOG", "Header");

  s.shop_floor = Flag(ini, "ShopFloor", "Enable");
  // The drive-root folders of the original tool live in the program folder.
  s.sf_in = Folder(ini, "SF_IN", "RORU", program_folder);
  s.sf_out = Folder(ini, "SF_OUT", "RORU_Return", program_folder);
  s.read_txt_name_rule = ini.GetInt("ShopFloor", "ReadTxtNameRule", 2);

  s.download_sn_only = Flag(ini, "SETTING", "DownloadSNOnly");
  // The two modes exclude each other: when both keys are on, both are turned off.
  if (s.rework && s.download_sn_only) s.rework = s.download_sn_only = false;
  s.sn_glitch = ini.GetInt("STRING", "SNGlitch", 0);
  s.checkac = Byte(ini, "SETTING", "checkac");
  s.dark_mode = Flag(ini, "SETTING", "DarkMode");
  // At least 100, with a default of 200.
  s.enum_delay = std::max(ini.GetInt("SETTING", "EnumDelay", 200), 100);
  s.auto_close = ini.GetInt("SETTING", "AutoClose", 0);
  s.auto_execute = ini.GetInt("SETTING", "AutoExecute", 0);
  s.output_result = ini.GetInt("SETTING", "OutputResult", 1);
  s.auto_dl_second = ini.GetInt("SETTING", "AutoDL", 0);
  s.clear_progress_bar_time = ini.GetInt("SETTING", "ClearProgressBarTime", 1500);
  s.skip_mi02 = ini.GetInt("SETTING", "SkipMI02", 1);
  s.patch_enable = ini.GetInt("PATCH", "Enable", 0);
  s.patch_count = ini.GetInt("PATCH", "Count", 0);
  s.keep_hash = Flag(ini, "SETTING", "KeepHASH");
  s.clear_shading = ini.GetInt("SETTING", "ClearShading", 0);
  s.keep_sn = Flag(ini, "SETTING", "KeepSN");
  s.freeflash = Flag(ini, "SETTING", "freeflash");

  s.free_ext = Flag(ini, "DEBUG", "FreeExt");
  s.free_sf = Flag(ini, "DEBUG", "FreeSF");
  s.romburn = Flag(ini, "DEBUG", "romburn");
  s.unlocksf = Flag(ini, "DEBUG", "unlocksf");
  return s;
}

ToolSettings LoadToolSettings(const std::string& program_folder, const std::string& settings_path) {
  const std::string path =
      settings_path.empty() || !FileExists(settings_path) ? JoinPath(program_folder, kSettingsFileName) : settings_path;
  return ToolSettingsFrom(Profile(path).Snapshot(), program_folder, path);
}

bool WriteSettingFlag(const std::string& settings_path, std::string_view section, std::string_view key, bool on) {
  return Profile(settings_path).WriteString(section, key, on ? "1" : "0");
}

bool WriteSettingInt(const std::string& settings_path, std::string_view section, std::string_view key,
                     std::int32_t value) {
  return Profile(settings_path).WriteString(section, key, std::to_string(value));
}

bool ToggleSettingInFile(const std::string& settings_path, std::string_view section, std::string_view key,
                         bool* now_on) {
  // The file is read afresh, not the loaded record: a stored 0 turns the key on, and any other
  // value turns it off.
  const bool on = Profile(settings_path).GetInt(section, key, 0) == 0;
  if (now_on != nullptr) *now_on = on;
  return WriteSettingFlag(settings_path, section, key, on);
}

}  // namespace fw::app
