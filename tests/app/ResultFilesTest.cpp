// Result files, result templates, the log files and the shop-floor exchange.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "app/AppLog.h"
#include "app/ResultFiles.h"
#include "app/ShopFloor.h"
#include "platform/Paths.h"

namespace fw::app {
namespace {

// A fixed local time feeds the date and time fields and the dated log copy's name.
const LocalTime kNow{2024, 5, 1, 9, 8, 7, 0};

// Field names match regardless of case in {RESULT}, {Msg} and {BCD}, but {y} is not {Y} and stays
// as written. Code 9 gives FAIL with "FW load fail". {sub} prints lowercase hex and {BCD} prints
// four digits. {sn} expands to nothing here. An unclosed "{open" is kept as literal text.
TEST(ResultTemplate, FieldsAndLiterals) {
  ResultRecord r;
  r.vid = 0x1234;
  r.pid = 0x5678;
  r.bcd = 0x0100;
  r.sub = 0xABCD;
  r.manufacturer = "Quill";
  r.serial = "QV0001";
  r.location = "1-2.3";
  r.code = 9;
  struct Case {
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"{vid}-{pid}:{errcode}{nl}", "1234-5678:9\n"},
      {"{Y}{m}{d}", "20240501"},
      {"{H}:{M}:{S}", "09:08:07"},
      // An unknown name stays as written and takes no field's place.
      {"{y}-{m}-{d}", "{y}-05-01"},
      {"{RESULT},{Msg},{BCD},{sub}", "FAIL,FW load fail,0100,abcd"},
      {"{manustr}{tab}{serialstr}|{sn}|{location}", "Quill\tQV0001||1-2.3"},
      {"{header};{open", "H;{open"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandTemplate(ParseTemplate(c.format), r, "H", kNow), c.expected) << c.format;
  r.code = 0;
  EXPECT_EQ(ExpandTemplate(ParseTemplate("{result} {msg}"), r, "", kNow), "PASS Success");
}

class ResultFilesTest : public ::testing::Test {
 protected:
  // Loads the result definition from the directory on every call, so a config.ini written partway
  // through a test takes effect at the next Write.
  void Write(AppResult code, std::int32_t output_result = 1, bool command_line = false) {
    ResultRecord r;
    r.vid = 0x1234;
    r.pid = 0x5678;
    r.code = code;
    const ResultWriting how{dir_.path(), output_result, command_line, false};
    WriteResultFiles(how, LoadResultDefinition(dir_.path()), code, {r}, kNow);
  }
  test::TempDir dir_;
};

// Each call rewrites Result.txt instead of appending, so only the latest outcome remains.
TEST_F(ResultFilesTest, WithoutConfigTheResultLineReplacesTheCode) {
  Write(0);
  EXPECT_EQ(test::ReadFileText(dir_.File("Result.txt")), "PASS\n");
  Write(9);
  EXPECT_EQ(test::ReadFileText(dir_.File("Result.txt")), "FAIL\n");
}

TEST_F(ResultFilesTest, ConfiguredFileAndTheCodeFile) {
  test::WriteFileText(dir_.File("config.ini"),
                      "[RESULT]\nFilename=R.csv\nHeader=VID,PID,Result\nFormat={vid},{pid},{result}{nl}\n");
  Write(9);
  Write(0);
  EXPECT_EQ(test::ReadFileText(dir_.File("R.csv")), "VID,PID,Result\n1234,5678,PASS\n");
  EXPECT_EQ(test::ReadFileText(dir_.File("Result.txt")), "0");
  Write(9, 2);
  EXPECT_EQ(test::ReadFileText(dir_.File("Result.txt")), "fail");
  Write(0, 0, true);  // a command-line operation writes it whatever OutputResult says
  EXPECT_EQ(test::ReadFileText(dir_.File("Result.txt")), "pass");
  std::remove(dir_.File("Result.txt").c_str());
  Write(9, 0, false);
  EXPECT_FALSE(FileExists(dir_.File("Result.txt")));
}

// With two records, each gets its own line of location, a tab and PASS or FAIL. Code 1 counts as
// FAIL.
TEST_F(ResultFilesTest, SeveralCamerasGetALineEachNamedByLocation) {
  ResultRecord a;
  a.location = "1-1";
  ResultRecord b;
  b.location = "1-2";
  b.code = 1;
  WriteResultFiles({dir_.path(), 1, true, true}, LoadResultDefinition(dir_.path()), 1, {a, b}, kNow);
  EXPECT_EQ(test::ReadFileText(dir_.File("Result.txt")), "1-1\tPASS\n1-2\tFAIL\n");
}

// Text and the listener get every append verbatim. Log.txt only gets appends made after
// SetCommandLineFile(true), each stamped with the time and ended with "\r\n", so a line already
// ending in "\r\n" gains an empty one. The tag prefixes "[1-2.3] " only inside its scope.
// StressTest.txt starts with the append after SetStressFile. Two SaveCopy calls append to one
// dated file, so it holds the text twice.
TEST(AppLog, FilesFollowTheLogLines) {
  test::TempDir dir;
  test::ScopedVirtualClock clock(kNow);
  AppLog log(dir.path());
  std::string heard;
  log.SetListener([&](std::string_view line) { heard += line; });
  log.Append("before\r\n");
  log.SetCommandLineFile(true);
  log.Append("Start Download FW\r\n");
  {
    ScopedLogTag tag("1-2.3");
    log.SetStressFile(true);
    log.Append("x");
  }
  EXPECT_EQ(log.Text(), "before\r\nStart Download FW\r\n[1-2.3] x");
  EXPECT_EQ(heard, log.Text());
  EXPECT_EQ(test::ReadFileText(dir.File("Log.txt")),
            "[2024/05/01 09:08:07] Start Download FW\r\n\r\n[2024/05/01 09:08:07] [1-2.3] x\r\n");
  EXPECT_EQ(test::ReadFileText(dir.File("StressTest.txt")), "[2024/05/01 09:08:07] [1-2.3] x\r\n");
  ASSERT_TRUE(log.SaveCopy(kNow));
  ASSERT_TRUE(log.SaveCopy(kNow));
  EXPECT_EQ(log.CopyPath(kNow), dir.File("2024-05-01_FWUpdateTool.txt"));
  EXPECT_EQ(test::ReadFileText(log.CopyPath(kNow)), log.Text() + log.Text());
}

class ShopFloorTest : public ::testing::Test {
 protected:
  ShopFloorTest() {
    settings_.shop_floor = true;
    // The trailing slashes let In and the return-file path be built by plain concatenation.
    settings_.sf_in = dir_.path() + "/in/";
    settings_.sf_out = dir_.path() + "/out/";
    std::filesystem::create_directories(settings_.sf_in);
    std::filesystem::create_directories(settings_.sf_out);
  }
  std::string In(const std::string& name) { return settings_.sf_in + name; }
  void SetTimes(const std::string& name, long access_s, long modify_s) {
    // Sets the access and modification times in whole seconds, so the name rules can be ordered
    // without waiting.
    const timespec times[2] = {{access_s, 0}, {modify_s, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, In(name).c_str(), times, 0), 0);
  }
  // Sets the name rule, checks the return code against expected, and hands back whatever input was
  // found.
  std::optional<ShopFloorInput> Read(int rule, AppResult expected = kSuccess) {
    settings_.read_txt_name_rule = rule;
    std::optional<ShopFloorInput> input;
    EXPECT_EQ(ReadShopFloorInput(settings_, &input), expected) << rule;
    return input;
  }
  test::TempDir dir_;
  ToolSettings settings_;
};

// Only regular files ending in .txt in any letter case are taken, so C789.bin and the folder
// D000.txt are skipped. Text is the name without its extension. Rule 1 picks B456 (modified at
// 2000 against 1000). Rule 2 picks B456, made 20 ms later, since utimensat leaves creation time
// alone. Rule 3 picks A123 (accessed at 3000). Rule 4 finds nothing. With shop_floor off, the
// result is success with no input.
TEST_F(ShopFloorTest, TheNameRuleChoosesTheInputFile) {
  EXPECT_FALSE(Read(2, kNoShopFloorInput));
  test::WriteFileText(In("A123.txt"), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  test::WriteFileText(In("B456.TXT"), "");
  test::WriteFileText(In("C789.bin"), "");
  std::filesystem::create_directories(In("D000.txt"));
  SetTimes("A123.txt", 3000, 1000);
  SetTimes("B456.TXT", 1000, 2000);
  EXPECT_EQ(Read(1)->text, "B456");   // latest modification
  EXPECT_EQ(Read(2)->text, "B456");   // created last
  EXPECT_EQ(Read(3)->text, "A123");   // latest access
  EXPECT_FALSE(Read(4, kNoShopFloorInput));
  SetTimes("B456.TXT", 1000, 1000);
  const auto tie = Read(1);  // equal times: the first in name order
  EXPECT_EQ(tie->text, "A123");
  EXPECT_EQ(tie->extension, ".txt");

  settings_.shop_floor = false;
  std::optional<ShopFloorInput> none;
  EXPECT_EQ(ReadShopFloorInput(settings_, &none), kSuccess);
  EXPECT_FALSE(none);
}

// The return file takes the input's name in the out folder and is rewritten on each call: code 0
// gives PASS, and code 9 gives NG with E0010. Under re-work, or with no input, no file is written,
// which leaves the out folder empty.
TEST_F(ShopFloorTest, ReturnFileAndDeletedInput) {
  test::WriteFileText(In("A123.txt"), "");
  const auto input = Read(2);
  ASSERT_TRUE(WriteShopFloorReturnFile(settings_, input, 0));
  EXPECT_EQ(test::ReadFileText(settings_.sf_out + "A123.txt"), "PASS,\r\n0,Success\r\n");
  ASSERT_TRUE(WriteShopFloorReturnFile(settings_, input, 9));
  EXPECT_EQ(test::ReadFileText(settings_.sf_out + "A123.txt"), "NG,E0010,\r\n9,FW load fail\r\n");
  DeleteShopFloorInput(settings_, input);
  EXPECT_FALSE(FileExists(In("A123.txt")));

  // Re-work, or no input to name it after: no return file.
  std::filesystem::remove(settings_.sf_out + "A123.txt");
  settings_.rework = true;
  WriteShopFloorReturnFile(settings_, input, 0);
  settings_.rework = false;
  WriteShopFloorReturnFile(settings_, std::nullopt, 101);
  EXPECT_TRUE(test::FolderEntries(settings_.sf_out).empty());
}

}  // namespace
}  // namespace fw::app
