#include "platform/Profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;
using ::testing::ElementsAre;

// The same settings text is read with LF endings, CRLF endings and CRLF behind a UTF-8
// byte-order mark: a stray '\r' in a value or a mark glued to the first section header
// shows up as a wrong read.
const char* const kSettings[] = {
    "[Main]",
    "Name = Camera One  ",
    "Quoted=\"  padded  \"",
    "Single='x'",
    "Half=\"open",
    "Empty=",
    "NoEquals",
    "Inline=1 ; stays in the value",
    "; Hidden=1",
    "Dup=first",
    "dup=second",
    "",
    "  [ Spaced ]  ",
    "  Key  =  v  ",
    "[main]",
    "Name=second section",
    "Other=2",
    "[Nums]",
    "A=12abc",
    "B=abc",
    "C=-3",
    "D=",
    "E=+7",
    "F=  42",
    "G=\"5\"",
    "H=0x10",
};

std::string Join(const char* newline, const char* prefix = "") {
  std::string text = prefix;
  for (const char* line : kSettings) text += std::string(line) + newline;
  return text;
}

struct FileForm {
  const char* name;
  std::string text;
};

void PrintTo(const FileForm& form, std::ostream* out) { *out << form.name; }

class ProfileReadTest : public ::testing::TestWithParam<FileForm> {
 protected:
  void SetUp() override { WriteFileText(path_, GetParam().text); }
  TempDir dir_;
  std::string path_ = dir_.File("setting.ini");
  Profile profile_{path_};
};

INSTANTIATE_TEST_SUITE_P(Forms, ProfileReadTest,
                         ::testing::Values(FileForm{"Lf", Join("\n")}, FileForm{"CrLf", Join("\r\n")},
                                           FileForm{"BomCrLf", Join("\r\n", "\xEF\xBB\xBF")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProfileReadTest, GetString) {
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  };
  const Case cases[] = {
      {"Main", "Name", "d", "Camera One"},  // blanks around name and value ignored
      {"MAIN", "nAmE", "d", "Camera One"},  // case-insensitive names
      {"Main", "Quoted", "d", "  padded  "},
      {"Main", "Single", "d", "x"},
      {"Main", "Half", "d", "\"open"},  // unmatched quote stays
      {"Main", "Empty", "d", ""},       // present but empty: not the default
      {"Main", "NoEquals", "d", ""},
      {"Main", "Inline", "d", "1 ; stays in the value"},
      {"Main", "Hidden", "d", "d"},  // commented out
      {"Main", "DUP", "d", "first"},
      {"Main", "Other", "d", "d"},  // only the first [main] section is read
      {"spaced", "key", "d", "v"},
      {"Nums", "G", "d", "5"},
      {"Missing", "Name", "dflt", "dflt"},
      {"Main", "Missing", "  lead trail \t ", "  lead trail"},
      {"Main", "Missing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_.GetString(c.section, c.key, c.def), c.expected) << "[" << c.section << "] " << c.key;
  }
  EXPECT_EQ(profile_.Find("Main", "Empty"), std::optional<std::string>(""));
  EXPECT_EQ(profile_.Find("Main", "Missing"), std::nullopt);
}

TEST_P(ProfileReadTest, GetInt) {
  struct Case {
    const char* section;
    const char* key;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"Nums", "A", 12}, {"Nums", "B", 0},  {"Nums", "C", -3}, {"Nums", "D", 99},
      {"Nums", "E", 7},  {"Nums", "F", 42}, {"Nums", "G", 5},  {"Nums", "H", 0},
      {"nums", "a", 12}, {"Nums", "Z", 99}, {"None", "A", 99}, {"Main", "Empty", 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_.GetInt(c.section, c.key, 99), c.expected) << "[" << c.section << "] " << c.key;
  }
}

TEST_P(ProfileReadTest, ListsSectionsAndKeysInFileOrder) {
  EXPECT_THAT(profile_.SectionNames(), ElementsAre("Main", "Spaced", "main", "Nums"));
  EXPECT_THAT(profile_.KeyNames("MAIN"),
              ElementsAre("Name", "Quoted", "Single", "Half", "Empty", "NoEquals", "Inline", "Dup", "dup"));
  EXPECT_TRUE(profile_.KeyNames("Missing").empty());
}

TEST(ProfileIntFromText, FollowsTheOsIntegerRule) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"12abc", 12}, {"abc", 0},  {"-3", -3},   {"+8", 8},           {"  -12x", -12}, {"-", 0},
      {"", 77},      {"  ", 77},  {"0x1F", 0},  {"2147483647", 2147483647}, {"1 2", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileIntFromText(c.text, 77), c.expected) << '"' << c.text << '"';
}

TEST(ProfileMissingFile, GivesDefaultsAndIsNotCreatedByReadsOrRemovals) {
  TempDir dir;
  Profile profile(dir.File("none.ini"));
  EXPECT_FALSE(profile.Exists());
  EXPECT_EQ(profile.GetString("A", "b", "def "), "def");
  EXPECT_EQ(profile.GetInt("A", "b", -5), -5);
  EXPECT_TRUE(profile.SectionNames().empty());
  EXPECT_TRUE(profile.WriteString("A", "b", std::nullopt));
  EXPECT_TRUE(profile.DeleteSection("A"));
  EXPECT_FALSE(FileExists(profile.Path()));
}

// Writes: each step's whole file text is compared, so any line that changes besides the
// one written shows up.
TEST(ProfileWrite, EditsOneLineAndKeepsTheRestByteForByte) {
  TempDir dir;
  const std::string path = dir.File("setting.ini");
  const std::string bom = "\xEF\xBB\xBF";
  WriteFileText(path, bom + "; settings\r\n[Main]\r\n  Rework = 0  \r\n; tail note\r\n\r\n[Other]\r\nx=1");
  Profile profile(path);

  struct Step {
    const char* section;
    const char* key;
    std::optional<std::string_view> value;
    std::string expected;
  };
  const Step steps[] = {
      // Replace: the key keeps the file's spelling.
      {"main", "REWORK", "1", "; settings\r\n[Main]\r\nRework=1\r\n; tail note\r\n\r\n[Other]\r\nx=1"},
      // New key: after the last non-blank line of its section.
      {"Main", "New", "v", "; settings\r\n[Main]\r\nRework=1\r\n; tail note\r\nNew=v\r\n\r\n[Other]\r\nx=1"},
      // New key behind a last line without newline.
      {"Other", "y", "2", "; settings\r\n[Main]\r\nRework=1\r\n; tail note\r\nNew=v\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n"},
      // New section at the end.
      {"Third", "k", "a b",
       "; settings\r\n[Main]\r\nRework=1\r\n; tail note\r\nNew=v\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n[Third]\r\nk=a b\r\n"},
      // Removal of a key, then of a key that is not there (no change).
      {"MAIN", "rework", std::nullopt,
       "; settings\r\n[Main]\r\n; tail note\r\nNew=v\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n[Third]\r\nk=a b\r\n"},
      {"Main", "rework", std::nullopt,
       "; settings\r\n[Main]\r\n; tail note\r\nNew=v\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n[Third]\r\nk=a b\r\n"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(profile.WriteString(step.section, step.key, step.value)) << step.key;
    EXPECT_EQ(ReadFileText(path), bom + step.expected) << "after writing " << step.key;
  }
  EXPECT_EQ(profile.GetString("Third", "K", ""), "a b");

  ASSERT_TRUE(profile.DeleteSection("other"));
  EXPECT_EQ(ReadFileText(path), bom + "; settings\r\n[Main]\r\n; tail note\r\nNew=v\r\n\r\n[Third]\r\nk=a b\r\n");
  EXPECT_FALSE(FileExists(path + ".tmp~"));
}

TEST(ProfileWrite, NewLinesFollowTheFileOrCrLfForANewFile) {
  TempDir dir;
  const std::string lf = dir.File("lf.ini");
  WriteFileText(lf, "[A]\nx=1\n");
  ASSERT_TRUE(Profile(lf).WriteString("B", "y", "2"));
  ASSERT_TRUE(Profile(lf).WriteString("A", "z", "3"));
  EXPECT_EQ(ReadFileText(lf), "[A]\nx=1\nz=3\n[B]\ny=2\n");

  const std::string fresh = dir.File("new.ini");
  ASSERT_TRUE(Profile(fresh).WriteString("Sec", "Key", "1"));
  EXPECT_EQ(ReadFileText(fresh), "[Sec]\r\nKey=1\r\n");

  const std::string header_only = dir.File("header.ini");
  WriteFileText(header_only, "[A]");
  ASSERT_TRUE(Profile(header_only).WriteString("a", "k", "v"));
  EXPECT_EQ(ReadFileText(header_only), "[A]\r\nk=v\r\n");
}

TEST(ProfileWrite, FirstMatchingSectionAndKeyAreTheOnesWritten) {
  TempDir dir;
  const std::string path = dir.File("dup.ini");
  WriteFileText(path, "[S]\nk=1\nK=2\n[s]\nk=3\nonly=4\n");
  Profile profile(path);
  ASSERT_TRUE(profile.WriteString("s", "k", "9"));
  ASSERT_TRUE(profile.WriteString("S", "only", "5"));  // not in the first [S]: added there
  EXPECT_EQ(ReadFileText(path), "[S]\nk=9\nK=2\nonly=5\n[s]\nk=3\nonly=4\n");
  EXPECT_EQ(profile.GetString("S", "only", ""), "5");
  ASSERT_TRUE(profile.DeleteSection("S"));
  EXPECT_EQ(ReadFileText(path), "[s]\nk=3\nonly=4\n");
}

TEST(ProfileWrite, RefusesLineBreaksAndUnwritableFiles) {
  TempDir dir;
  const std::string path = dir.File("setting.ini");
  const std::string original = "[Main]\r\nSN=1\r\n";
  WriteFileText(path, original);
  Profile profile(path);
  EXPECT_FALSE(profile.WriteString("Main", "SN", "2\r\n[DBG]\r\nLoggerKey=00"));
  EXPECT_FALSE(profile.WriteString("Main", "SN\nX", "2"));
  EXPECT_FALSE(profile.WriteString("Main]\n[DBG", "SN", "2"));
  EXPECT_EQ(ReadFileText(path), original);
  EXPECT_EQ(profile.GetString("DBG", "LoggerKey", "none"), "none");

  EXPECT_FALSE(Profile(dir.File("no/such/folder.ini")).WriteString("A", "b", "c"));
}

// A settings file that exists but cannot be read reads as empty and is never replaced:
// a write would otherwise keep one key and lose every other.
TEST(ProfileUnreadableFile, ReadsAsEmptyAndIsNotWritten) {
  TempDir dir;
  const std::string big = dir.File("big.ini");
  WriteFileText(big, "[Main]\r\nSN=1\r\n");
  std::filesystem::resize_file(big, 5u << 20);  // past the size of a text file
  struct Case {
    std::string path;
    HRESULT code;
  };
  for (const Case& c : {Case{big, HR_FILE_TOO_LARGE}, Case{dir.path(), HR_NOT_A_REGULAR_FILE},
                        Case{dir.File("none.ini"), HR_FILE_NOT_FOUND}}) {
    SCOPED_TRACE(c.path);
    Profile profile(c.path);
    ProfileSnapshot snapshot(std::string_view("[Stale]\nk=1\n"));
    std::string error;
    EXPECT_EQ(profile.Load(&snapshot, &error), c.code);
    EXPECT_TRUE(snapshot.SectionNames().empty());
    EXPECT_EQ(profile.GetString("Main", "SN", "none"), "none");
    if (c.code != HR_FILE_NOT_FOUND) {
      EXPECT_THAT(error, ::testing::StartsWith("cannot read " + c.path + ": "));
      EXPECT_FALSE(profile.WriteString("Main", "SN", "2"));
      EXPECT_FALSE(profile.DeleteSection("Main"));
    }
  }
  EXPECT_EQ(std::filesystem::file_size(big), 5u << 20);
  EXPECT_EQ(ReadFileText(big).substr(0, 14), "[Main]\r\nSN=1\r\n");
}

}  // namespace
}  // namespace fw
