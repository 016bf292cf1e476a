// logger.dat: the cipher, the switch text, and interoperation of the product and
// `fwtool logger` with the openssl command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "devlink/CDebugMessage.h"
#include "platform/Crypto.h"
#include "platform/DebugOutput.h"
#include "platform/Paths.h"

namespace fw {
namespace {

using test::ReadFileBytes;
using test::ReadFileText;
using test::RunCommand;
using test::TempDir;
using test::WriteFileText;
using ::testing::HasSubstr;

constexpr const char* kCustomKeyHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7";
constexpr const char* kZeroIv = "00000000000000000000000000000000";

// Dereferences the parse result without a check; the text holds exactly 48 hex digits, the 24
// bytes that ParseHexKey<24> expects.
LoggerKey CustomKey() { return *ParseHexKey<24>(kCustomKeyHex); }

// Rounds the size up to a whole number of 16-byte blocks and fills the gap with zero bytes. For
// example, 17 characters become 32 bytes, 16 stay 16 and an empty text stays empty.
std::string ZeroPadded(std::string text) {
  text.resize((text.size() + 15) / 16 * 16, '\0');
  return text;
}

TEST(LoggerFile, CipherRoundTrip) {
  const std::string texts[] = {
      "", "L", std::string(15, 'a'), std::string(16, 'b'), std::string(17, 'c'),
      FormatLoggerText(LoggerSwitches{20250101, true, false, true, false, true, false, true}),
  };
  for (const LoggerKey& key : {DefaultLoggerKey(), CustomKey()}) {
    // Picks whichever of the two keys is not in use, so each key's files are also deciphered once
    // with the wrong key.
    const LoggerKey& other = key == CustomKey() ? DefaultLoggerKey() : CustomKey();
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const std::vector<std::uint8_t> file = EncipherLoggerFile(text, key);
      // An empty text still gives one whole block. For example, "" and 15 characters both give 16
      // bytes, and 17 characters give 32.
      EXPECT_EQ(file.size(), std::max<std::size_t>(16, ZeroPadded(text).size()));
      EXPECT_EQ(DecipherLoggerFile(file, key), text);
      // The empty text is exempt from the wrong-key check; only texts with content must come out
      // different.
      if (!text.empty()) {
        EXPECT_NE(DecipherLoggerFile(file, other), text);
      }
    }
  }
}

TEST(LoggerFile, ShortFileIsDecipheredWithAZeroTail) {
  const std::string text = "Life=0\nERR=1\nINF=1\nWRN=1\n";  // two blocks
  std::vector<std::uint8_t> file = EncipherLoggerFile(text, DefaultLoggerKey());
  // Keeps one whole block and 4 bytes of the second, so only the first 16 bytes can be compared
  // with the text.
  file.resize(20);  // a cut file: the second block is incomplete
  const auto plain = DecipherLoggerFile(file, DefaultLoggerKey());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->substr(0, 16), text.substr(0, 16));
}

TEST(LoggerFile, SwitchesSurviveFormatAndParse) {
  const LoggerSwitches cases[] = {
      {0, false, false, false, false, false, false, false},
      {20991231, true, true, true, true, true, true, true},
      {20240615, false, true, false, true, false, true, false},
  };
  for (const LoggerSwitches& s : cases) {
    // Formats and parses back; life is compared on its own, and the seven levels are compared in
    // one vector so a failure shows them all.
    const LoggerSwitches back = ParseLoggerText(FormatLoggerText(s));
    EXPECT_EQ(back.life, s.life);
    EXPECT_EQ(std::vector<bool>({back.inf, back.wrn, back.dbg, back.err, back.had, back.bmk, back.trace}),
              std::vector<bool>({s.inf, s.wrn, s.dbg, s.err, s.had, s.bmk, s.trace}));
  }
}

TEST(LoggerFile, ParseLoggerText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::int64_t life;
    std::vector<bool> levels;  // inf, wrn, dbg, err, had, bmk, trace
  };
  const Case cases[] = {
      {"Life=20250101\nERR=1\n", 20250101, {false, false, false, true, false, false, false}},
      {"ERR=1\0INF=1\nTRACE=1\n"s, 0, {false, false, false, true, false, false, false}},
      {"Life=20250101\r\nINF=1\r\nHAD=2\r\nTRACE=1\r\n", 20250101, {true, false, false, false, true, false, true}},
      {"DBG=abc\nWRN=0\nBMK=-1", 0, {false, false, false, false, false, true, false}},
      {"", 0, {false, false, false, false, false, false, false}},
      // A file from outside: an over-long number must not overflow.
      {"Life=99999999999999999999999999\n", INT64_MAX, {false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LoggerSwitches s = ParseLoggerText(c.text);
    EXPECT_EQ(s.life, c.life);
    EXPECT_EQ(std::vector<bool>({s.inf, s.wrn, s.dbg, s.err, s.had, s.bmk, s.trace}), c.levels);
  }
}

// Interoperation with the openssl command line, through fwtool.
class LoggerToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fwtool_ = test::FwtoolCommand();
    // A failed ASSERT in SetUp skips the test body, so a missing binary is reported once instead
    // of as a cascade of command failures.
    ASSERT_FALSE(fwtool_.empty()) << "FWTOOL names no fwtool binary (run through ctest)";
    ASSERT_TRUE(FileExists(test::kOpensslPath)) << "no " << test::kOpensslPath << " (scripts/install-deps.sh installs it)";
    // The installation whose setting.ini names its own key.
    WriteFileText(dir_.File("setting.ini"), std::string("[DBG]\nLoggerKey=") + kCustomKeyHex + "\n");
  }


  // Folds stderr into the output, so usage and error messages can be matched like normal output.
  test::CommandResult Tool(const std::string& args) { return RunCommand(fwtool_ + " " + args + " 2>&1"); }

  std::string Openssl(const std::string& args) {
    const test::CommandResult result =
        RunCommand(std::string(test::kOpensslPath) + " enc -aes-192-cbc -K " + kCustomKeyHex + " -iv " + kZeroIv + " " + args);
    EXPECT_EQ(result.status, 0) << args;
    return result.output;
  }

  TempDir dir_;
  std::string fwtool_;
};

TEST_F(LoggerToolTest, KeyPrintsTheKeyInForce) {
  TempDir empty;
  // A folder without setting.ini falls back to the default key, while dir_ holds a setting.ini
  // that names the custom one. The option is accepted as both --folder and /folder.
  EXPECT_EQ(Tool("logger key --folder " + test::ShellQuote(empty.path())).output, HexText(DefaultLoggerKey()) + "\n");
  EXPECT_EQ(Tool("logger key /folder " + test::ShellQuote(dir_.path())).output, std::string(kCustomKeyHex) + "\n");
}

TEST_F(LoggerToolTest, WrittenFileDeciphersWithOpenssl) {
  const std::string file = dir_.File("logger.dat");
  // --all turns every level on, then -dbg 0 and /bmk=0 turn two off again. This shows the -, --
  // and / option forms and the name=value spelling.
  const test::CommandResult written =
      Tool("logger write " + test::ShellQuote(file) + " --folder " + test::ShellQuote(dir_.path()) + " --life 20301231 --all -dbg 0 /bmk=0");
  ASSERT_EQ(written.status, 0) << written.output;

  // -nopad leaves the product's zero tail in place, which is why the result is compared with
  // ZeroPadded text.
  const std::string plain = Openssl("-d -nopad -in " + test::ShellQuote(file));
  const LoggerSwitches expected{20301231, true, true, false, true, true, false, true};
  EXPECT_EQ(plain, ZeroPadded(FormatLoggerText(expected)));
}

TEST_F(LoggerToolTest, OpensslFileIsReadByProductAndTool) {
  // Only ERR is on, and a life of 0 is reported as not expired.
  const std::string text = FormatLoggerText(LoggerSwitches{0, false, false, false, true, false, false, false});
  WriteFileText(dir_.File("plain.txt"), text);
  WriteFileText(dir_.File("padded.txt"), ZeroPadded(text));
  struct Case {
    const char* name;
    std::string openssl_args;
  };
  // The tool reads the file whether its tail is zeros or PKCS#7 padding bytes.
  const Case cases[] = {
      {"zero padding, -nopad", "-nopad -in " + test::ShellQuote(dir_.File("padded.txt"))},
      {"PKCS#7 padding", "-in " + test::ShellQuote(dir_.File("plain.txt"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.File("logger.dat");
    Openssl(c.openssl_args + " -out " + test::ShellQuote(file));

    const test::CommandResult read = Tool("logger read " + test::ShellQuote(file) + " --key " + kCustomKeyHex);
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_THAT(read.output, HasSubstr("ERR=1\n"));
    EXPECT_THAT(read.output, HasSubstr("INF=0\n"));
    EXPECT_THAT(read.output, HasSubstr("expired: no"));

    // The product, installed in that folder, logs errors to its file.
    test::ScopedProgramFolder folder(dir_.path());
    // The sink swallows debugger output while the product logs.
    SetDebuggerSink([](std::string_view) {});
    EXPECT_TRUE(CDebugMessage::GetInstance()->ControlFileValid());
    FW_ERR("logged");
    FW_INF("not logged");
    SetDebuggerSink(nullptr);
    const std::string log = ReadFileText(dir_.File(kLogFileName));
    EXPECT_THAT(log, HasSubstr("] logged\r\n"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("not logged")));
    // Removes the log so the next case starts without the previous case's line.
    std::remove(dir_.File(kLogFileName).c_str());
  }
}

TEST_F(LoggerToolTest, ReadReportsExpiryAndWrongKey) {
  const std::string file = dir_.File("old.dat");
  // The life date lies in the past; the read still exits with 0 and only reports the expiry.
  ASSERT_EQ(Tool("logger write " + test::ShellQuote(file) + " --life 20000101 --err 1 --key " + kCustomKeyHex).status, 0);
  const test::CommandResult read = Tool("logger read " + test::ShellQuote(file) + " --key " + kCustomKeyHex);
  EXPECT_EQ(read.status, 0);
  EXPECT_THAT(read.output, HasSubstr("expired: yes"));

  TempDir empty;  // default key there
  // Without --key, the empty folder gives the default key, which cannot decipher a file written
  // with the custom key, so the read exits with 1.
  const test::CommandResult wrong = Tool("logger read " + test::ShellQuote(file) + " --folder " + test::ShellQuote(empty.path()));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.output, HasSubstr("wrong key"));
}

TEST_F(LoggerToolTest, MisuseIsReportedWithExitCodes) {
  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  const std::string out = test::ShellQuote(dir_.File("x.dat"));
  // Usage errors exit with 2, help exits with 0, and files that cannot be read or written exit
  // with 1. A date is checked for validity and not only for length, so month 13 is rejected.
  const Case cases[] = {
      {"", 2, "usage: fwtool"},
      {"--help", 0, "logger"},
      {"help logger", 0, "fwtool logger write"},
      {"logger read " + out + " --help", 0, "fwtool logger read"},
      {"bogus", 2, "unknown command 'bogus'"},
      {"logger", 2, "missing action"},
      {"logger erase " + out, 2, "unknown action 'erase'"},
      {"logger write", 2, "exactly one <file>"},
      {"logger write " + out + " --life 2024", 2, "--life needs 0 or a date"},
      {"logger write " + out + " --life 20241301", 2, "--life needs 0 or a date"},
      {"logger write " + out + " --inf 2", 2, "--inf needs 0 or 1"},
      {"logger write " + out + " --key 0011", 2, "48 hex digits"},
      {"logger write " + out + " --trace", 2, "needs a value"},
      {"logger write " + out + " --colour 1", 2, "unknown option '--colour'"},
      {"logger read " + test::ShellQuote(dir_.File("missing.dat")), 1, "cannot read"},
      {"logger write " + test::ShellQuote(dir_.File("no/such/dir.dat")), 1, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::CommandResult result = Tool(c.args);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace fw
