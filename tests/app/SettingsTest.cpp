// Settings, command line and the hexadecimal values of setting.ini.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/HexText.h"
#include "app/LaunchOptions.h"
#include "app/ToolSettings.h"
#include "platform/Profile.h"

namespace fw::app {
namespace {

// ParseHexText reads hexadecimal digits from the start, after an optional 0x or 0X, and stops at
// the first other character. So "1G" gives 1, while "xyz" and a bare "0x" give 0.
TEST(HexText, ParseHexTextTakesTheLeadingDigits) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"1A", 0x1A}, {"0x1A", 0x1A}, {"0X1a", 0x1A}, {"1G", 1}, {"", 0}, {"xyz", 0}, {"0x", 0}, {"2F1D", 0x2F1D},
      {"123456789", 0x23456789},  // the low 32 bits
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHexText(c.text), c.value) << c.text;
}

// Going by the cases, stored packs two halves. The low 16 bits hold the digits with F in each '#'
// place, and the high 16 bits hold a 1 in each wildcard nibble. For "1#0#" that is 0x1F0F below
// and 0x0101 above, giving 0x01011F0F; "#1##" gives 0xF1FF and 0x1011.
TEST(HexText, BcdPatternStoresValueAndWildcardMask) {
  struct Case {
    const char* text;
    std::uint32_t stored;
    bool valid;
  };
  const Case cases[] = {
      {"1#0#", 0x01011F0F, true}, {"#1##", 0x1011F1FF, true}, {"0100", 0x00000100, true},
      {"0x1#0#", 0x01011F0F, true}, {"0000", 0, true}, {"", 0, true},
      // A bcdDevice has four digits: a fifth place can only be 0.
      {"00123", 0x0123, true}, {"#0123", 0x0123, false}, {"10123", 0x0123, false},
  };
  // Both fields are checked for every case, so an invalid pattern such as "#0123" must still carry
  // 0x0123 in stored.
  for (const Case& c : cases) {
    const BcdPattern p = ParseBcdPattern(c.text);
    EXPECT_EQ(p.stored, c.stored) << c.text;
    EXPECT_EQ(p.valid, c.valid) << c.text;
  }
}

// Matches compares only the non-wildcard digits: "1#0#" accepts 0x1203 but rejects 0x1213, whose
// third digit is 1. An invalid pattern such as "#0123" does not match even 0x0123, the value it
// stores.
TEST(HexText, BcdPatternMatching) {
  struct Case {
    const char* pattern;
    std::uint16_t bcd;
    bool matches;
  };
  const Case cases[] = {
      {"1#0#", 0x1203, true}, {"1#0#", 0x1213, false}, {"####", 0xBEEF, true}, {"0000", 0x1234, true},
      {"0100", 0x0100, true}, {"0100", 0x0101, false}, {"#0123", 0x0123, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBcdPattern(c.pattern).Matches(c.bcd), c.matches) << c.pattern;
}

// Builds the argument vector from string literals so each case can spell its command line inline.
std::vector<std::string> Args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// A value can follow its switch after a colon, as the next argument, or after '=' with a
// double-dash prefix. Only the first colon splits, so "C:\a\b.bin" survives whole. /f, /s, /S and
// /silent all start a download even with no image, and command_line follows download in every
// case.
TEST(LaunchOptions, SwitchesTheirValuesAndAbsolutePaths) {
  struct Case {
    std::vector<std::string> args;
    bool download;
    std::string image;
  };
  const Case cases[] = {
      {Args({"/f:C:\\a\\b.bin"}), true, "C:\\a\\b.bin"},
      {Args({"/f", "C:\\a\\b.bin"}), true, "C:\\a\\b.bin"},
      {Args({"/f"}), true, ""},
      {Args({"-s", "/srv/images/fw.bin"}), true, "/srv/images/fw.bin"},
      {Args({"--s=/srv/images/fw.bin"}), true, "/srv/images/fw.bin"},
      {Args({"/S", "/srv/a:b.bin"}), true, "/srv/a:b.bin"},
      {Args({"/silent"}), true, ""},
      {Args({"/srv/images/fw.bin"}), false, ""},  // a path alone is no switch, and is ignored
      {Args({"/x"}), false, ""},
  };
  // The first argument labels each failing expectation, which is why no case here has an empty
  // list.
  for (const Case& c : cases) {
    const LaunchOptions o = ParseLaunchOptions(c.args);
    EXPECT_EQ(o.download, c.download) << c.args[0];
    EXPECT_EQ(o.command_line, c.download) << c.args[0];
    EXPECT_EQ(o.image_path, c.image) << c.args[0];
  }
}

// The window whenever there is a display, with or without a command-line operation (the
// window runs it and closes); headless without one.
TEST(LaunchOptions, RunModeOfDisplayAndOperation) {
  struct Case {
    std::vector<std::string> args;
    bool display;
    RunMode mode;
  };
  const Case cases[] = {
      {Args({}), true, RunMode::kWindow},
      {Args({"/sn", "QV0001", "/all", "/nolock"}), true, RunMode::kWindow},
      {Args({}), false, RunMode::kHeadless},
      {Args({"/s", "fw.bin"}), true, RunMode::kWindow},
      {Args({"/s", "fw.bin"}), false, RunMode::kHeadless},
      {Args({"/stress", "2"}), true, RunMode::kWindow},
      {Args({"/ver"}), false, RunMode::kHeadless},
  };
  // The display flag alone decides in these cases: every case with a display expects the window,
  // and every case without one expects headless, whatever the options.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseRunMode(ParseLaunchOptions(c.args), c.display), c.mode)
        << (c.args.empty() ? "(none)" : c.args[0]) << " display " << c.display;
  }
}

// One call covers every option that is not an operation, in mixed prefixes and letter cases. None
// of them starts an operation, so command_line stays false; "/index:2" shows the colon form parsed
// to an integer.
TEST(LaunchOptions, EveryOptionAndItsSpellings) {
  LaunchOptions o = ParseLaunchOptions(Args({"/sn", "QV0001", "/index:2", "/location", "1-2.3", "/Forcerestart",
                                             "/W", "/INI", "line.ini", "/dispatcher", "--all", "--folder",
                                             "/srv/line", "-nolock"}));
  EXPECT_TRUE(o.serial_given);
  EXPECT_EQ(o.serial, "QV0001");
  EXPECT_EQ(o.index, 2);
  EXPECT_EQ(o.location, "1-2.3");
  EXPECT_TRUE(o.force_restart && o.notebook && o.no_menu && o.all && o.skip_instance_check);
  EXPECT_EQ(o.ini, "line.ini");
  EXPECT_EQ(o.folder, "/srv/line");
  EXPECT_FALSE(o.command_line);

  // A switch directly followed by another switch takes no value, so /index keeps its default of
  // -1, while /D still counts as an operation.
  o = ParseLaunchOptions(Args({"/sn", "/index", "/D"}));
  EXPECT_FALSE(o.serial_given);  // a switch without a value
  EXPECT_EQ(o.index, -1);
  EXPECT_TRUE(o.dump && o.command_line);

  // Each spelling must set exactly one of the four operation flags and mark a command-line run;
  // the sum of the bools being 1 checks that no key turns on two.
  for (const char* key : {"/e", "/E", "/ver", "/Ver", "/cmd_check", "/CMD_CHECK", "/unattended", "/Unattended"}) {
    o = ParseLaunchOptions(Args({key}));
    EXPECT_TRUE(o.command_line) << key;
    EXPECT_EQ(o.erase + o.version + o.check + o.download, 1) << key;
  }
  // A word after /cmd_check becomes the image path, as it does after /s.
  o = ParseLaunchOptions(Args({"/cmd_check", "img.bin"}));
  EXPECT_TRUE(o.check);
  EXPECT_EQ(o.image_path, "img.bin");

  // With /stress the image of /s is the stress test's, and no single download runs.
  o = ParseLaunchOptions(Args({"/s", "img.bin", "/stress:25"}));
  EXPECT_TRUE(o.stress && o.command_line);
  EXPECT_FALSE(o.download);
  EXPECT_EQ(o.stress_rounds, 25);
  EXPECT_EQ(o.image_path, "img.bin");
  // A bare /stress still selects a stress run but leaves its round count at 0.
  EXPECT_EQ(ParseLaunchOptions(Args({"/stress"})).stress_rounds, 0);

  // Keys are case-sensitive: /SN is no switch of the table.
  o = ParseLaunchOptions(Args({"-SN", "X", "stray"}));
  // The unknown key is kept without its '-' prefix, and "stray" ends up in ignored, while "X" is
  // expected in neither list.
  EXPECT_FALSE(o.serial_given);
  EXPECT_EQ(o.unknown_switches, std::vector<std::string>{"SN"});
  EXPECT_EQ(o.ignored, std::vector<std::string>{"stray"});

  // All four help spellings, across three prefixes, must set the help flag.
  for (const char* help : {"--help", "-h", "/?", "/help"}) EXPECT_TRUE(ParseLaunchOptions(Args({help})).help) << help;
}

TEST(LaunchOptions, HelpListsEverySwitchOnALineOfItsOwn) {
  const std::string help = LaunchOptionsHelp();
  for (const char* key : {"/s ", "/f ", "/silent", "/d ", "/e ", "/ver", "/cmd_check", "/sn", "/index", "/location",
                          "/all", "/ini", "/folder", "/forcerestart", "/w ", "/dispatcher", "/nolock", "/help", "/stress"}) {
    // Each key is searched for after a newline and two spaces, so it must start its own indented
    // line. The trailing space in "/s ", "/f ", "/d ", "/e " and "/w " keeps "/s" from being
    // satisfied by "/sn", "/silent" or "/stress".
    EXPECT_NE(help.find("\n  " + std::string(key)), std::string::npos) << key;
  }
}

// Each test gets a fresh temporary folder that serves as the program folder.
class ToolSettingsTest : public ::testing::Test {
 protected:
  // Writes the text as setting.ini in that folder and loads with an empty settings path, so the
  // loader falls back to the program folder's setting.ini.
  ToolSettings Load(const std::string& ini) {
    test::WriteFileText(dir_.File("setting.ini"), ini);
    return LoadToolSettings(dir_.path(), "");
  }
  test::TempDir dir_;
};

TEST_F(ToolSettingsTest, DefaultsWithoutAFile) {
  // With no setting.ini every field keeps its default, and the default bin name is joined to the
  // program folder to form image_path.
  const ToolSettings s = LoadToolSettings(dir_.path(), "");
  EXPECT_EQ(s.settings_path, dir_.File("setting.ini"));
  EXPECT_EQ(s.erase_size, 1);
  EXPECT_FALSE(s.EraseWholeFlash());
  EXPECT_EQ(s.shading_table_count, 3);
  EXPECT_EQ(s.bin_name, "sf.bin");
  EXPECT_EQ(s.image_path, dir_.File("sf.bin"));
  EXPECT_EQ(s.auto_dl_check_ver, 1);
  EXPECT_EQ(s.preview_time_ms, 3000u);
  EXPECT_EQ(s.String(StringKind::kManufacturer).file, "iManufacturer.txt");
  EXPECT_EQ(s.String(StringKind::kProduct).file, "iProduct.txt");
  EXPECT_EQ(s.String(StringKind::kSerialNumber).file, "iSerialNumber.txt");
  EXPECT_EQ(s.String(StringKind::kSn).file, "SerialNumber.txt");
  EXPECT_EQ(s.stress_delay_ms, 2000);
  // Both shop-floor folders are placed under the program folder and end with '/'.
  EXPECT_EQ(s.sf_in, dir_.path() + "/RORU/");
  EXPECT_EQ(s.sf_out, dir_.path() + "/RORU_Return/");
  EXPECT_EQ(s.read_txt_name_rule, 2);
  EXPECT_EQ(s.enum_delay, 200);
  EXPECT_EQ(s.output_result, 1);
  EXPECT_EQ(s.clear_progress_bar_time, 1500);
  EXPECT_EQ(s.skip_mi02, 1);
  EXPECT_TRUE(s.devices.empty());
}

// Each case loads a file of one to three keys and tests only the fields it targets through a
// predicate, so the defaults of all other keys are not asserted here.
TEST_F(ToolSettingsTest, Normalisation) {
  struct Case {
    const char* ini;
    std::function<bool(const ToolSettings&)> holds;
  };
  // Worked values: EnumDelay 50 is raised to 100. PreviewTime is read in seconds and stored in
  // milliseconds, so 12 gives 12000, and 0 or a negative value falls back to 3000; 1234567 yields
  // 12345000, that is 12345 seconds. checkac 257 keeps its low byte, 1. A relative SF_OUT is
  // placed under the program folder, while an absolute SF_IN only gains its '/'.
  const Case cases[] = {
      {"[SETTING]\nEnumDelay=50\n", [](const ToolSettings& s) { return s.enum_delay == 100; }},
      {"[PREVIEW]\nPreviewTime=0\n", [](const ToolSettings& s) { return s.preview_time_ms == 3000; }},
      {"[PREVIEW]\nPreviewTime=-4\n", [](const ToolSettings& s) { return s.preview_time_ms == 3000; }},
      {"[PREVIEW]\nPreviewTime=12\n", [](const ToolSettings& s) { return s.preview_time_ms == 12000; }},
      {"[PREVIEW]\nPreviewTime=1234567\n", [](const ToolSettings& s) { return s.preview_time_ms == 12345000; }},
      {"[SETTING]\nrework=1\nDownloadSNOnly=1\n", [](const ToolSettings& s) { return !s.rework && !s.download_sn_only; }},
      {"[SETTING]\nRework=1\n", [](const ToolSettings& s) { return s.rework; }},  // one key, any letter case
      {"[STRING]\niSBurnRuleType=7\n",
       [](const ToolSettings& s) { return s.String(StringKind::kSerialNumber).rule == RuleType::kHex; }},
      {"[STRING]\nSNBurnRuleType=4\n",
       [](const ToolSettings& s) { return s.String(StringKind::kSn).rule == RuleType::kMacDate; }},
      {"[SETTING]\nSFType=0x1A\n", [](const ToolSettings& s) { return s.sf_type == 0x1A; }},
      {"[SETTING]\nSFType=1G\n", [](const ToolSettings& s) { return s.sf_type == 1; }},
      {"[SETTING]\nSFType=123456\n", [](const ToolSettings& s) { return s.sf_type == 0x1234; }},  // 4 characters
      {"[SETTING]\nEraseSize=2\n", [](const ToolSettings& s) { return !s.EraseWholeFlash(); }},
      {"[SETTING]\nEraseSize=0\n", [](const ToolSettings& s) { return s.EraseWholeFlash(); }},
      {"[SETTING]\nAutoDL=1\n", [](const ToolSettings& s) { return s.AutoDownload(); }},
      {"[SETTING]\nAutoDL=2\n", [](const ToolSettings& s) { return !s.AutoDownload(); }},
      {"[SETTING]\ncheckac=257\n", [](const ToolSettings& s) { return s.checkac == 1; }},  // a byte
      {"[LOG]\nError=1\nInfo=1\nHeader=2\n", [](const ToolSettings& s) { return s.LogLevelMask() == 9; }},
      {"[ShopFloor]\nSF_IN=/srv/roru\nSF_OUT=ret/\n",
       [](const ToolSettings& s) { return s.sf_in == "/srv/roru/" && s.sf_out == s.program_folder + "/ret/"; }},
      {"[SETTING]\nCustomVID=2F1D\n", [](const ToolSettings& s) { return s.custom_vid == 0x2F1D; }},
  };
  // Load rewrites setting.ini for each case, so no key carries over from the case before.
  for (const Case& c : cases) EXPECT_TRUE(c.holds(Load(c.ini))) << c.ini;
}

TEST_F(ToolSettingsTest, LongFolderTextsKeepTheirSeparatorWithinTheLimit) {
  // The SF_IN text is exactly kMaxSettingText long with no trailing '/'. Appending one would pass
  // the limit, so the loader keeps the separator and cuts the text to stay at kMaxSettingText. The
  // 301-character bin is cut to the same limit.
  const std::string folder = "/" + std::string(kMaxSettingText - 1, 'r');
  const ToolSettings s = Load("[ShopFloor]\nSF_IN=" + folder + "\nSF_OUT=" + folder + "/\n[SETTING]\nbin=/" +
                             std::string(300, 'b') + "\n");
  EXPECT_EQ(s.sf_in.size(), kMaxSettingText);
  EXPECT_EQ(s.sf_in.back(), '/');
  EXPECT_EQ(s.sf_out.size(), kMaxSettingText);
  EXPECT_EQ(s.bin_name.size(), kMaxSettingText);
}

TEST_F(ToolSettingsTest, DeviceTable) {
  // Entry 1 sets every key, and entry 2 sets only PID_2, so its other fields show the defaults.
  // Entry 3 has no keys at all yet still exists, because the count sizes the table, not the keys
  // present.
  ToolSettings s = Load(
      "[SETTING]\nFindDeviceInSet=1\nDeviceSetCount=3\nbin=default.bin\n"
      "[DEVICE]\nPID_1=0B19\nVID_1=2F1D\nBCD_1=1#0#\nTOFU_1=12\nBIN_1=one.bin\nREV_1=7\n"
      "NEW_PID_1=0C00\nNEW_VID_1=1234\nNEW_BCD_1=0200\nBACKEND_1=x\n"
      "PID_2=0B20\n");
  ASSERT_EQ(s.devices.size(), 3u);  // DEVICE has no count: the SETTING one is read
  const DeviceSetEntry& one = s.devices[0];
  EXPECT_EQ(one.pid, 0x0B19);
  EXPECT_EQ(one.vid, 0x2F1D);
  // The BCD_1 pattern "1#0#" is stored with its wildcard mask, exactly as in the HexText tests.
  EXPECT_EQ(one.bcd.stored, 0x01011F0Fu);
  // TOFU_1=12 is read as hexadecimal, so it becomes 0x12.
  EXPECT_EQ(one.tofu, 0x12);
  EXPECT_EQ(one.image, "one.bin");
  EXPECT_EQ(one.revision, 7);
  EXPECT_EQ(one.new_pid, 0x0C00);
  EXPECT_EQ(one.new_vid, 0x1234);
  EXPECT_EQ(one.new_bcd, 0x0200);
  EXPECT_EQ(one.backend, "x");
  const DeviceSetEntry& two = s.devices[1];
  EXPECT_EQ(two.tofu, 0xFF);
  EXPECT_EQ(two.revision, 0x38);
  EXPECT_EQ(two.image, "default.bin");  // `bin` as it stands
  EXPECT_EQ(two.backend, "SKIP");

  s = Load("[SETTING]\nFindDeviceInSet=1\nDeviceSetCount=3\n[DEVICE]\nDeviceSetCount=1\n");
  EXPECT_EQ(s.devices.size(), 1u);  // DEVICE's own count first
  // A count of 5000 is clamped to kMaxDeviceSetCount rather than refused.
  s = Load("[SETTING]\nFindDeviceInSet=1\n[DEVICE]\nDeviceSetCount=5000\n");
  EXPECT_EQ(s.devices.size(), static_cast<std::size_t>(kMaxDeviceSetCount));
  s = Load("[SETTING]\nFindDeviceInSet=0\n[DEVICE]\nDeviceSetCount=3\n");
  EXPECT_TRUE(s.devices.empty());  // the table is read only when it is used
}

TEST_F(ToolSettingsTest, ImageAndSettingsFilesAreFoundByTheProgramFolderRule) {
  // A second temporary folder holds an outside settings file and image, apart from the program
  // folder dir_, so each lookup rule can be told apart.
  test::TempDir elsewhere;
  test::WriteFileText(elsewhere.File("line.ini"), "[SETTING]\nbin=" + elsewhere.File("abs.bin") + "\n");
  test::WriteFileText(elsewhere.File("abs.bin"), "x");

  // The ini option: an existing file, else one of the program folder, else no change.
  EXPECT_EQ(SettingsPathFromOption(dir_.path(), elsewhere.File("line.ini"), ""), elsewhere.File("line.ini"));
  // A relative ini name is found in the program folder when the file exists there; a name found
  // nowhere returns the caller's fallback, "kept", unchanged.
  test::WriteFileText(dir_.File("local.ini"), "");
  EXPECT_EQ(SettingsPathFromOption(dir_.path(), "local.ini", ""), dir_.File("local.ini"));
  EXPECT_EQ(SettingsPathFromOption(dir_.path(), "none.ini", "kept"), "kept");

  // An absolute bin is taken as it stands.
  ToolSettings s = LoadToolSettings(dir_.path(), elsewhere.File("line.ini"));
  EXPECT_EQ(s.settings_path, elsewhere.File("line.ini"));
  EXPECT_EQ(s.image_path, elsewhere.File("abs.bin"));
  EXPECT_EQ(ResolveProgramFile(dir_.path(), elsewhere.File("abs.bin")), elsewhere.File("abs.bin"));

  // A relative name: the program folder's file first, else the settings file's folder.
  test::WriteFileText(elsewhere.File("line.ini"), "[SETTING]\nbin=fw.bin\n");
  s = LoadToolSettings(dir_.path(), elsewhere.File("line.ini"));
  EXPECT_EQ(s.image_path, elsewhere.File("fw.bin"));
  // Creating fw.bin in the program folder changes the result of the same load, since that folder
  // is searched first.
  test::WriteFileText(dir_.File("fw.bin"), "x");
  s = LoadToolSettings(dir_.path(), elsewhere.File("line.ini"));
  EXPECT_EQ(s.image_path, dir_.File("fw.bin"));
  // A relative name found in neither folder resolves to an empty string.
  EXPECT_EQ(ResolveProgramFile(dir_.path(), "missing.bin"), "");

  // A settings path naming no file falls back to the program folder's.
  EXPECT_EQ(LoadToolSettings(dir_.path(), elsewhere.File("gone.ini")).settings_path, dir_.File("setting.ini"));
}

// The writers edit the existing file text: the leading ';' comment and the CRLF endings survive,
// and an existing key is replaced in place even when named "rework". Sections absent from the file
// are appended at its end, in the order they are first written.
TEST_F(ToolSettingsTest, SingleKeysAreWrittenBackKeepingTheRest) {
  test::WriteFileText(dir_.File("setting.ini"), "; line settings\r\n[SETTING]\r\nRework=0\r\nbin=a.bin\r\n");
  const std::string path = dir_.File("setting.ini");
  ASSERT_TRUE(WriteSettingFlag(path, "SETTING", "rework", true));
  ASSERT_TRUE(WriteSettingInt(path, "STRING", "iSBurnRuleType", 1));
  bool on = false;
  // ToggleSettingInFile flips the stored value and reports the new state through its out
  // parameter. FreeExt does not exist at first, so the first toggle creates it as on and the
  // second turns it off, leaving FreeExt=0.
  ASSERT_TRUE(ToggleSettingInFile(path, "DEBUG", "FreeExt", &on));
  EXPECT_TRUE(on);
  ASSERT_TRUE(ToggleSettingInFile(path, "DEBUG", "FreeExt", &on));
  EXPECT_FALSE(on);
  EXPECT_EQ(test::ReadFileText(path),
            "; line settings\r\n[SETTING]\r\nRework=1\r\nbin=a.bin\r\n[STRING]\r\niSBurnRuleType=1\r\n"
            "[DEBUG]\r\nFreeExt=0\r\n");
  // Loading the written file back checks that the loader reads what the writers produce; rule type
  // 1 loads as kDecimal.
  const ToolSettings s = LoadToolSettings(dir_.path(), path);
  EXPECT_TRUE(s.rework);
  EXPECT_EQ(s.String(StringKind::kSerialNumber).rule, RuleType::kDecimal);
}

}  // namespace
}  // namespace fw::app
