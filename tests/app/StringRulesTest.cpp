// The string rules: counters, random and MACDATE strings, rule files, and the plan of a
// download's strings with its counters moved on only after a write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/StringRuleForm.h"
#include "app/StringRules.h"

namespace fw::app {
namespace {

// Returns the index of each '*' in a marker line, the counter places that AdvanceCounter works on.
std::vector<std::size_t> Stars(const std::string& marker) {
  std::vector<std::size_t> p;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    if (marker[i] == '*') p.push_back(i);
  }
  return p;
}

// AdvanceCounter adds one to the starred places, carrying from right to left in hexadecimal or
// decimal: "0FFF" becomes "1000" in hex and "0999" becomes "1000" in decimal. When every starred
// place already holds its highest digit, the call returns false and leaves the text untouched.
TEST(StringRules, CounterAdvanceAcrossDigitBoundaries) {
  struct Case {
    const char* marker;
    const char* text;
    bool decimal;
    const char* next;  // nullptr: cannot advance
  };
  const Case cases[] = {
      {"AB**", "AB0F", false, "AB10"},
      {"AB**", "AB19", true, "AB20"},
      {"MyStr*****", "MyStr01100", true, "MyStr01101"},
      {"CKF3A****-AF", "CKF3A0009-AF", false, "CKF3A000A-AF"},
      {"CKF3A****-AF", "CKF3A0009-AF", true, "CKF3A0010-AF"},
      {"****", "0FFF", false, "1000"},
      {"****", "0999", true, "1000"},
      {"****", "0aef", false, "0af0"},  // lower case stays lower case
      {"**", "FF", false, nullptr},
      {"**", "ff", false, nullptr},
      {"**", "99", true, nullptr},
      // The counter field ends at its first '*': a digit left of it is not carried into.
      {"1***", "1999", true, nullptr},
      {"A1**", "A199", true, nullptr},
      {"** ", "9  ", true, nullptr},
  };
  // The text is copied per case because AdvanceCounter edits it in place, and on failure it must
  // still equal the input.
  for (const Case& c : cases) {
    std::string text = c.text;
    const bool moved = AdvanceCounter(&text, Stars(c.marker), c.decimal);
    EXPECT_EQ(moved, c.next != nullptr) << c.text;
    EXPECT_EQ(text, c.next != nullptr ? c.next : c.text) << c.text;
  }
}

class RuleFileTest : public ::testing::Test {
 protected:
  // Fixes the environment so generated strings are repeatable: random returns random_, the MAC
  // lookup succeeds with one fixed address, and now returns one fixed local time.
  RuleFileTest() {
    env_.random = [this] { return random_; };
    env_.mac_address = [](std::array<std::uint8_t, 6>* mac) {
      *mac = {0x00, 0x1A, 0x2B, 0xC3, 0x04, 0xF5};
      return true;
    };
    env_.now = [] { return LocalTime{2024, 5, 1, 9, 8, 7, 0}; };
  }
  // Writes a rule file of two lines, the marker and then the current text, separated by a bare
  // newline, and returns its path.
  std::string Rule(const std::string& name, const std::string& marker, const std::string& text) {
    test::WriteFileText(dir_.File(name), marker + "\n" + text);
    return dir_.File(name);
  }
  struct Outcome {
    bool ok;
    std::string output;
    std::string message;
  };
  // Runs one generation with a fresh RuleState and gathers the returned flag, the output and the
  // message into one value.
  Outcome Generate(const std::string& path, RuleType rule, bool continuity, int advance = 0) {
    RuleState state;
    Outcome o;
    o.ok = GenerateRuleString(path, rule, continuity, advance, env_, &state, &o.output, &o.message);
    return o;
  }

  test::TempDir dir_;
  RuleEnvironment env_;
  std::uint32_t random_ = 0;
};

// Refusal messages are checked as substrings, so a file path that follows the reason does not
// matter. An empty expected message is found in any message, so accepted cases only check the
// output.
TEST_F(RuleFileTest, GenerationRefusesWhatItCannotWrite) {
  struct Case {
    std::string marker;
    std::string text;
    RuleType rule;
    bool continuity;
    const char* output;   // nullptr: refused
    const char* message;  // part of the refusal
  };
  // Hex and Decimal counters already at their highest value are refused even when only generating.
  // Strings longer than 30 characters are refused, and the marker and text lines must have equal
  // length.
  const Case cases[] = {
      {"SN****", "SN0041", RuleType::kHex, true, "SN0041", ""},
      {"SN**", "SNFF", RuleType::kHex, true, nullptr, "\r\nReach max number (FFFF...) in "},
      {"SN**", "SN99", RuleType::kDecimal, false, nullptr, "\r\nReach max number (9999...) in "},
      // A Decimal counter with a letter would repeat its numbers: refused.
      {"SN**", "SNA9", RuleType::kDecimal, true, nullptr, "\r\nThe  chars must be 0~9 in "},
      {"SN**", "SNG1", RuleType::kHex, true, nullptr, "\r\nThe  chars must be 0~f in "},
      {"*********", "000000001", RuleType::kHex, true, nullptr, "\r\nThe  chars must be 0~f in "},
      {"A*B*", "A0B0", RuleType::kHex, true, nullptr, "\r\n * must be continuity (  A*B* )\r\n"},
      {"A*B*", "A0B0", RuleType::kHex, false, "A0B0", ""},
      {std::string(31, 'X'), std::string(31, 'X'), RuleType::kHex, false, nullptr, "\r\nString length must <= 30\r\n"},
      {std::string(30, 'X'), std::string(30, 'X'), RuleType::kHex, false, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", ""},
      {"SN**", "SN0", RuleType::kHex, false, nullptr, "\r\nThe length of two line should be the same.\r\n"},
      {"FIXED", "Hello", RuleType::kDecimal, true, "Hello", ""},
      {"SN**#", "SN00F", RuleType::kMacDate, false, nullptr, "\r\n # Reach max number in "},
      {"S#N#", "S0N0", RuleType::kMacDate, false, nullptr, "\r\n # must be continuity (  S#N# )\r\n"},
  };
  // Every case overwrites the same rule.txt before generating.
  for (const Case& c : cases) {
    const std::string path = Rule("rule.txt", c.marker, c.text);
    const Outcome o = Generate(path, c.rule, c.continuity);
    EXPECT_EQ(o.ok, c.output != nullptr) << c.marker << " " << c.text << ": " << o.message;
    if (c.output != nullptr) {
      EXPECT_EQ(o.output, c.output);
    }
    EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
    // Generating never changes the rule file.
    EXPECT_EQ(test::ReadFileText(path), c.marker + "\n" + c.text);
  }
  // A rule file that does not exist is refused with a message naming its full path.
  const Outcome missing = Generate(dir_.File("none.txt"), RuleType::kHex, false);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "\r\nopen " + dir_.File("none.txt") + " fail\r\n");
}

TEST_F(RuleFileTest, RandomAndMacDateStrings) {
  // With a random rule each starred place takes one random character, so a constant random value
  // repeats one character in every place.
  const std::string random = Rule("r.txt", "SN****", "SN0000");
  random_ = 41;  // 'F' of the alphabet
  Outcome o = Generate(random, RuleType::kRandom, false);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.output, "SNFFFF");
  random_ = 62 + 10;
  EXPECT_EQ(Generate(random, RuleType::kRandom, false).output, "SNaaaa");
  EXPECT_EQ(test::ReadFileText(random), "SN****\nSN0000");

  // A MACDATE output is the MAC, then '_', then the fixed local time as twelve digits (two each
  // for year, month, day, hour, minute and second), then the rule text. Each MAC byte is printed
  // in two columns, so a zero byte prints as a space followed by 0.
  const std::string mac = Rule("m.txt", "QV**##", "QVab0F");
  o = Generate(mac, RuleType::kMacDate, false);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.output, " 01A2BC3 4F5_240501090807QVab0F");  // bytes printed "%2X"
  // A failed MAC lookup refuses the whole string.
  env_.mac_address = [](std::array<std::uint8_t, 6>*) { return false; };
  o = Generate(mac, RuleType::kMacDate, false);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find("Get MAC Address FAIL!!"), std::string::npos);
}

TEST_F(RuleFileTest, SaveMovesTheCounterOnAndRewritesTheFileWhole) {
  std::string message;
  const std::string path = Rule("s.txt", "SN****", "SN0009");
  // SaveRuleString rewrites both lines with CRLF endings, and with auto-plus a Decimal counter
  // moves on, "SN0009" giving "SN0010". Without auto-plus, or with a random rule, the text stays
  // SN0010.
  ASSERT_TRUE(SaveRuleString(path, {"SN****", "SN0009"}, RuleType::kDecimal, true, env_, &message)) << message;
  EXPECT_EQ(test::ReadFileText(path), "SN****\r\nSN0010\r\n");
  ASSERT_TRUE(SaveRuleString(path, {"SN****", "SN0010"}, RuleType::kDecimal, false, env_, &message));
  EXPECT_EQ(test::ReadFileText(path), "SN****\r\nSN0010\r\n");  // without auto-plus nothing moves
  ASSERT_TRUE(SaveRuleString(path, {"SN****", "SN0010"}, RuleType::kRandom, true, env_, &message));
  EXPECT_EQ(test::ReadFileText(path), "SN****\r\nSN0010\r\n");

  // A refused save leaves the file as it was.
  const std::string full = Rule("f.txt", "QV**##", "QV00FF");
  // The '#' counter of "QV00FF" is already at FF, so saving with auto-plus is refused and the file
  // keeps its original LF text.
  EXPECT_FALSE(SaveRuleString(full, {"QV**##", "QV00FF"}, RuleType::kMacDate, true, env_, &message));
  EXPECT_EQ(test::ReadFileText(full), "QV**##\nQV00FF");
}

// The random characters of a MACDATE rule may all come out 'F': that is no counter at its
// end, and the file keeps its marker and counter.
TEST_F(RuleFileTest, MacDateRandomCharactersOfAllFKeepTheFile) {
  // Saving fills the two starred places with random characters, 'F' each here, and moves the '#'
  // counter from 01 to 02. A further save moves only the counter, to 03, rather than treating FF
  // as a full counter.
  const std::string path = Rule("m.txt", "QV**##", "QV0001");
  random_ = 41;  // 'F'
  std::string message;
  ASSERT_TRUE(SaveRuleString(path, {"QV**##", "QV0001"}, RuleType::kMacDate, true, env_, &message)) << message;
  EXPECT_EQ(test::ReadFileText(path), "QV**##\r\nQVFF02\r\n");
  const Outcome o = Generate(path, RuleType::kMacDate, false);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.output.substr(o.output.size() - 6), "QVFF02");
  ASSERT_TRUE(SaveRuleString(path, {"QV**##", "QVFF02"}, RuleType::kMacDate, true, env_, &message)) << message;
  EXPECT_EQ(test::ReadFileText(path), "QV**##\r\nQVFF03\r\n");
}

class StringPlanTest : public RuleFileTest {
 protected:
  // Points every string kind at its own rule file in the temporary folder, named by index, so each
  // test can set up the kinds independently.
  StringPlanTest() {
    settings_.program_folder = dir_.path();
    for (std::size_t i = 0; i < kStringKinds; ++i) {
      settings_.strings[i].file = "rule" + std::to_string(i) + ".txt";
    }
  }
  // Turns on burning for one kind with the given rule and auto-plus setting, and writes that
  // kind's rule file.
  void Burn(StringKind kind, RuleType rule, bool auto_plus, const std::string& marker, const std::string& text) {
    StringSetting& s = settings_.String(kind);
    s.burn = true;
    s.rule = rule;
    s.auto_plus = auto_plus;
    Rule(s.file, marker, text);
  }
  // Reads a kind's rule file back through the same path resolution the planner uses.
  std::string File(StringKind kind) { return test::ReadFileText(RuleFilePath(settings_, kind)); }
  std::string Text(const StringPlan& plan, StringKind kind) {
    return plan.texts[static_cast<std::size_t>(kind)].value_or("<none>");
  }
  ToolSettings settings_;
};

TEST_F(StringPlanTest, CountersMoveOnOnlyForWrittenStrings) {
  Burn(StringKind::kManufacturer, RuleType::kHex, true, "MF**", "MF0F");
  Burn(StringKind::kSerialNumber, RuleType::kDecimal, true, "SN***", "SN009");
  Burn(StringKind::kSn, RuleType::kDecimal, false, "QV**", "QV07");
  // The counter book is shared between planning and committing; it is how numbers reserved by one
  // plan are kept from the next.
  RuleCounterBook book;
  const StringPlan plan = PlanStrings(settings_, std::nullopt, std::nullopt, &book, env_);
  ASSERT_EQ(plan.result, kSuccess) << plan.message;
  EXPECT_EQ(Text(plan, StringKind::kManufacturer), "MF0F");
  EXPECT_EQ(Text(plan, StringKind::kSerialNumber), "SN009");
  EXPECT_EQ(Text(plan, StringKind::kProduct), "<none>");
  EXPECT_EQ(Text(plan, StringKind::kSn), "QV07");
  // Planning changed no file: nothing was written yet.
  EXPECT_EQ(File(StringKind::kManufacturer), "MF**\nMF0F");
  EXPECT_EQ(File(StringKind::kSerialNumber), "SN***\nSN009");

  // Only the serial number was written (a serial-only run): only its counter moves.
  std::string message;
  // Each commit writes back only its own kind, so the serial number moves from SN009 to SN010
  // while the manufacturer file keeps its LF form.
  ASSERT_TRUE(CommitString(plan, StringKind::kSerialNumber, &book, env_, &message)) << message;
  ASSERT_TRUE(CommitString(plan, StringKind::kSn, &book, env_, &message));  // no auto-plus: unchanged
  EXPECT_EQ(File(StringKind::kSerialNumber), "SN***\r\nSN010\r\n");
  EXPECT_EQ(File(StringKind::kManufacturer), "MF**\nMF0F");
  EXPECT_EQ(File(StringKind::kSn), "QV**\nQV07");
}

TEST_F(StringPlanTest, CommandLineSerialShopFloorAndFailures) {
  Burn(StringKind::kManufacturer, RuleType::kShopFloor, false, "M", "M");
  Burn(StringKind::kSerialNumber, RuleType::kHex, true, "SN**", "SN01");
  Burn(StringKind::kProduct, RuleType::kShopFloor, false, "PR", "PR");  // the product string reads its file
  RuleCounterBook book;

  // A serial given on the command line is used for the manufacturer, serial and product strings
  // alike. kSn is not burned, so it gets no text.
  StringPlan plan = PlanStrings(settings_, std::string("QV0001"), std::nullopt, &book, env_);
  ASSERT_EQ(plan.result, kSuccess);
  for (const StringKind k : {StringKind::kManufacturer, StringKind::kSerialNumber, StringKind::kProduct}) {
    EXPECT_EQ(Text(plan, k), "QV0001");
  }
  EXPECT_EQ(Text(plan, StringKind::kSn), "<none>");
  std::string message;
  for (const StringKind k : {StringKind::kManufacturer, StringKind::kSerialNumber, StringKind::kProduct}) {
    ASSERT_TRUE(CommitString(plan, k, &book, env_, &message));
  }
  EXPECT_EQ(File(StringKind::kSerialNumber), "SN**\nSN01");  // no rule file changes

  // Shop-floor input "A123" goes to the manufacturer, whose rule takes input.
  plan = PlanStrings(settings_, std::nullopt, std::string("A123"), &book, env_);
  ASSERT_EQ(plan.result, kSuccess);
  EXPECT_EQ(Text(plan, StringKind::kManufacturer), "A123");
  EXPECT_EQ(Text(plan, StringKind::kProduct), "PR");

  // With neither a command-line serial nor shop-floor input, the manufacturer's shop-floor rule
  // has nothing to use, so the whole plan fails.
  EXPECT_EQ(PlanStrings(settings_, std::nullopt, std::nullopt, &book, env_).result, kNoShopFloorInput);

  // A serial counter at its hex maximum fails the plan, and the plan message carries the
  // generator's reason.
  Rule(settings_.String(StringKind::kSerialNumber).file, "SN**", "SNFF");
  plan = PlanStrings(settings_, std::nullopt, std::string("A123"), &book, env_);
  EXPECT_EQ(plan.result, kUpdateStringFail);
  EXPECT_NE(plan.message.find("Reach max number (FFFF...)"), std::string::npos);
}

// The main window's "New" column: what the next download would write, string by string.
TEST_F(StringPlanTest, NewStringTextsShowEachStringOnItsOwn) {
  Burn(StringKind::kManufacturer, RuleType::kShopFloor, false, "M", "M");
  Burn(StringKind::kSerialNumber, RuleType::kHex, true, "SN**", "SNFF");  // cannot move on
  Burn(StringKind::kSn, RuleType::kDecimal, true, "QV**", "QV07");
  // NewStringTexts returns one text per kind. A kind that is not burned shows "*No update*", and a
  // failure in one kind does not stop the rest.
  auto texts = NewStringTexts(settings_, env_);
  EXPECT_EQ(texts[0], "");   // shop-floor mode off: no input
  EXPECT_EQ(texts[1], "*No update*");
  EXPECT_EQ(texts[2], "");   // refused: shown empty, the others still shown
  EXPECT_EQ(texts[3], "QV07");

  // With shop-floor mode on and one input file in sf_in, the file's base name becomes the
  // manufacturer text.
  settings_.shop_floor = true;
  settings_.sf_in = dir_.File("in") + "/";
  std::filesystem::create_directory(dir_.File("in"));
  test::WriteFileText(dir_.File("in/A123.txt"), "");
  texts = NewStringTexts(settings_, env_);
  EXPECT_EQ(texts[0], "A123");
  EXPECT_EQ(test::ReadFileText(dir_.File("in/A123.txt")), "");  // the input stays for the download
}

// Cameras downloaded at once take one number each, and the file ends past the highest
// number written, whatever order the downloads end in.
TEST_F(StringPlanTest, CamerasOfOneRunTakeDistinctNumbers) {
  Burn(StringKind::kSerialNumber, RuleType::kDecimal, true, "SN***", "SN098");
  RuleCounterBook book;
  std::vector<StringPlan> plans;
  // Three plans made before any commit each reserve the next number from the book.
  for (int i = 0; i < 3; ++i) plans.push_back(PlanStrings(settings_, std::nullopt, std::nullopt, &book, env_));
  EXPECT_EQ(Text(plans[0], StringKind::kSerialNumber), "SN098");
  EXPECT_EQ(Text(plans[1], StringKind::kSerialNumber), "SN099");
  EXPECT_EQ(Text(plans[2], StringKind::kSerialNumber), "SN100");
  std::string message;
  // Each commit sets the file one past the number written unless the file is already further on.
  // Committing SN099 writes SN100; committing SN098 afterwards would give SN099, so the file stays
  // at SN100.
  ASSERT_TRUE(CommitString(plans[1], StringKind::kSerialNumber, &book, env_, &message)) << message;
  EXPECT_EQ(File(StringKind::kSerialNumber), "SN***\r\nSN100\r\n");
  ASSERT_TRUE(CommitString(plans[0], StringKind::kSerialNumber, &book, env_, &message));
  EXPECT_EQ(File(StringKind::kSerialNumber), "SN***\r\nSN100\r\n");  // never back
  // plans[2] failed: its number is not consumed, the file stays past the last one written.

  // A number reserved past the counter's end is refused, not wrapped.
  Burn(StringKind::kSerialNumber, RuleType::kDecimal, true, "SN*", "SN8");
  // With a one-digit counter at 8, the first plan reserves 8, after which the file can still move
  // to 9. A second plan would reserve 9, which has no successor, so it is refused. A fresh book
  // keeps the earlier reservations out.
  RuleCounterBook small;
  EXPECT_EQ(PlanStrings(settings_, std::nullopt, std::nullopt, &small, env_).result, kSuccess);
  EXPECT_EQ(PlanStrings(settings_, std::nullopt, std::nullopt, &small, env_).result, kUpdateStringFail);
}

TEST_F(RuleFileTest, PreviewShowsTheOutputOrTheReason) {
  // PreviewRuleString works from the text and marker passed in rather than from a file, and
  // returns either the output or the refusal message in its place.
  EXPECT_EQ(PreviewRuleString("SN0001", "SN****", RuleType::kHex, true, env_), "SN0001");
  EXPECT_EQ(PreviewRuleString("A0B0", "A*B*", RuleType::kHex, true, env_),
            "\r\n * must be continuity (  A*B* )\r\n");
}

}  // namespace
}  // namespace fw::app
