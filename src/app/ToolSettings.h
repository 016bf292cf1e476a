// The application's settings: every key of setting.ini with its default and
// normalisation, the DEVICE table, the rule for file names taken from the program folder,
// and the write-back of single keys.
//
// The settings file is setting.ini in the program folder unless the option ini names
// another; keys the device library reads itself always come from setting.ini in the
// program folder (those modules read them on their own). Text values are cut at 260
// characters, as the settings reader of the original tool cut them; a folder value
// (SF_IN, SF_OUT) is cut at 259 so that its trailing separator still fits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/HexText.h"
#include "platform/Profile.h"

namespace fw::app {

inline constexpr std::size_t kMaxSettingText = 260;
inline constexpr int kMaxDeviceSetCount = 200;
inline constexpr const char* kSettingsFileName = "setting.ini";

// One row of the DEVICE table.
struct DeviceSetEntry {
  std::uint16_t pid = 0;
  std::uint16_t vid = 0;
  BcdPattern bcd;
  std::uint8_t revision = 0x38;
  std::uint8_t tofu = 0xFF;  // FF: any device; else chip register 0x2051 must equal it
  std::string backend = "SKIP";
  std::string image;  // the image file name as written (resolved when the row is chosen)
  std::uint16_t new_pid = 0;
  std::uint16_t new_vid = 0;
  std::uint16_t new_bcd = 0;
};

// The four strings a download may write, in the order of their settings and rule files.
enum class StringKind { kManufacturer = 0, kProduct = 1, kSerialNumber = 2, kSn = 3 };
inline constexpr std::size_t kStringKinds = 4;

// Rule types of a string.
enum class RuleType : std::uint8_t { kHex = 0, kDecimal = 1, kRandom = 2, kShopFloor = 3, kMacDate = 4 };

struct StringSetting {
  bool burn = false;       // iMBurn, iPBurn, iSBurn, SNBurn
  bool auto_plus = false;  // iMAutoPlus ...
  RuleType rule = RuleType::kHex;
  std::string file;        // the rule file name (iMFile ...)
};

// The settings keys of one string: section STRING, key names and default rule file.
struct StringKeys {
  const char* burn;
  const char* auto_plus;
  const char* rule_type;
  const char* file;
  const char* default_file;
};
const StringKeys& KeysOf(StringKind kind);

struct ToolSettings {
  // Where they were read from, and the program folder of the reading.
  std::string settings_path;
  std::string program_folder;

  // [SETTING]
  std::int32_t erase_size = 1;  // 0: erase the whole flash; any other value: the image's length
  bool dump = false;
  bool erase = false;
  bool show_string = false;
  std::int32_t check_auto_shading = 0;
  std::int32_t shading_table_count = 3;
  bool stress_test = false;
  bool log = false;
  std::string bin_name = "sf.bin";  // `bin` as it stands: the image of DEVICE rows without one
  std::string image_path;           // `bin` resolved: the default image
  bool rework = false;
  std::uint32_t sf_type = 0;        // ParseHexText of at most 4 characters; the low byte is used
  std::int32_t check_pid_vid = 0;
  std::int32_t auto_dl = 0;         // AutoDL, read into two fields; either being 1 enables it
  std::int32_t auto_dl_second = 0;
  std::int32_t auto_dl_check_ver = 1;
  std::int32_t find_device_in_set = 0;
  std::int32_t device_set_count = 0;
  std::vector<DeviceSetEntry> devices;  // read when find_device_in_set is 1
  bool keep_auto_shading = false;
  std::int32_t skip_check_ic = 0;
  std::uint16_t custom_pid = 0;
  std::uint16_t custom_vid = 0;
  bool show_sub_version = false;
  bool download_sn_only = false;
  std::uint8_t checkac = 0;         // 1: power check before every download
  bool dark_mode = false;
  std::int32_t enum_delay = 200;    // at least 100
  std::int32_t auto_close = 0;
  std::int32_t auto_execute = 0;
  std::int32_t output_result = 1;
  std::int32_t clear_progress_bar_time = 1500;
  std::int32_t skip_mi02 = 1;
  bool keep_hash = false;
  std::int32_t clear_shading = 0;
  bool keep_sn = false;
  bool freeflash = false;

  // [PREVIEW]
  std::int32_t preview = 0;
  std::uint32_t preview_time_ms = 3000;

  // [STRING]
  std::array<StringSetting, kStringKinds> strings;
  bool swap_imis = false;
  std::int32_t show_string_rule = 0;
  std::int32_t sn_glitch = 0;

  // [STRESSTEST]
  std::int32_t stress_delay_ms = 2000;

  // [LOG]
  std::uint8_t log_error = 0, log_debug = 0, log_info = 0, log_header = 0;

  // [ShopFloor]
  bool shop_floor = false;
  std::string sf_in;   // with a trailing separator
  std::string sf_out;  // with a trailing separator
  std::int32_t read_txt_name_rule = 2;

  // [PATCH]
  std::int32_t patch_enable = 0;
  std::int32_t patch_count = 0;

  // [DEBUG]
  bool free_ext = false;
  bool free_sf = false;
  bool romburn = false;
  bool unlocksf = false;

  StringSetting& String(StringKind kind) { return strings[static_cast<std::size_t>(kind)]; }
  const StringSetting& String(StringKind kind) const { return strings[static_cast<std::size_t>(kind)]; }
  bool EraseWholeFlash() const { return erase_size == 0; }
  bool AutoDownload() const { return auto_dl == 1 || auto_dl_second == 1; }
  bool AnyBurn() const;
  // The callback level mask of the LOG keys (each counts when it is 1).
  std::uint32_t LogLevelMask() const;
};

// A file name of the settings, taken from the program folder: the program folder's file
// when it exists, else the name as given when that exists, else empty. An absolute name
// is taken as it stands.
std::string ResolveProgramFile(const std::string& program_folder, const std::string& name);

// An image name of the settings resolved to a path: ResolveProgramFile, else the name in
// the settings file's folder (where it is looked for when it is loaded).
std::string ResolveImageName(const ToolSettings& settings, const std::string& name);

// The settings file path of an ini option: the value when it names an existing file, else
// the program folder's file of that name when it exists, else `current` unchanged.
std::string SettingsPathFromOption(const std::string& program_folder, const std::string& value,
                                   const std::string& current);

// Reads every key. `settings_path` empty or naming no file gives setting.ini in the
// program folder; a missing file gives every default.
ToolSettings LoadToolSettings(const std::string& program_folder, const std::string& settings_path);
// The same from a parsed text (for tests and callers that hold one).
ToolSettings ToolSettingsFrom(const ProfileSnapshot& ini, const std::string& program_folder,
                              const std::string& settings_path);

// Write-back of one key into the settings file, as "1"/"0" or a number.
bool WriteSettingFlag(const std::string& settings_path, std::string_view section, std::string_view key, bool on);
bool WriteSettingInt(const std::string& settings_path, std::string_view section, std::string_view key,
                     std::int32_t value);
// Reads a key of the file and writes its inverse ("1" when it read 0, else "0"); false
// when the file could not be written. `now_on` receives the state written.
bool ToggleSettingInFile(const std::string& settings_path, std::string_view section, std::string_view key,
                         bool* now_on);

}  // namespace fw::app
