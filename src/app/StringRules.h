// The rules that produce the USB strings a download writes: a counter in hexadecimal or
// decimal, random characters, the text of a shop-floor input file, or the computer's
// network address and the time.
//
// A rule file (in the program folder) holds two words: the marker and the current
// string, of equal length, at most 30 characters. In the marker '*' marks a counter
// position (Hex, Decimal) or a random position (Random, MACDATE); '#' marks the
// hexadecimal counter of a MACDATE rule; any other character keeps the string's
// character there.
//
// A counter advances only after the string holding it was written: generating a string
// never changes the rule file, SaveRuleString advances it afterwards. A counter never
// wraps: a string whose counter cannot advance any more (every digit at its highest) is
// refused before it is written ("Reach max number ..."). The rule file is replaced
// atomically (a temporary file renamed over it), after every check passed, so it is
// never left half-written or emptied.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppResult.h"
#include "app/ToolSettings.h"
#include "platform/Clock.h"
#include "platform/System.h"

namespace fw::app {

inline constexpr std::size_t kMaxRuleLength = 30;
inline constexpr const char* kRandomAlphabet = "0123456789abcdefghijlkmnopqrstuvwxyzABCDEFGHIJLKMNOPQRSTUVWXYZ";

// What the rules draw on besides the rule file: random numbers, the first network
// adapter's hardware address, the local time.
struct RuleEnvironment {
  std::function<std::uint32_t()> random;
  // False when the adapter list cannot be read.
  std::function<bool(std::array<std::uint8_t, 6>*)> mac_address;
  std::function<LocalTime()> now;

  // Random numbers from a generator seeded at start, the system's first adapter, the
  // process clock.
  static RuleEnvironment For(System& system);
};

// The two lines of a rule file.
struct RuleState {
  std::string marker;
  std::string text;
};

// Reads a rule file; false with "\r\nopen <path> fail\r\n" appended to `message`.
bool ReadRuleFile(const std::string& path, RuleState* state, std::string* message);

// Produces the string of a rule. `continuity` asks that the '*' positions be contiguous
// (the string's auto-plus flag); `advance` moves the counter on that many times first.
// `state` receives the rule file with the counter as used (what SaveRuleString advances),
// `output` the text to write. False with the reason appended to `message`.
bool GenerateRuleString(const std::string& path, RuleType rule, bool continuity, int advance,
                        const RuleEnvironment& env, RuleState* state, std::string* output, std::string* message);
// The same on texts held in memory (the rule dialog's preview, and the generation above).
bool GenerateFromState(RuleState* state, const std::string& path, RuleType rule, bool continuity, int advance,
                       const RuleEnvironment& env, std::string* output, std::string* message);

// After `written` was written to a device: with auto-plus, moves its counter on once (a
// MACDATE rule also draws new random characters) and replaces the rule file with the
// result. Nothing to do (true) without auto-plus and for the Random and ShopFloor rules.
bool SaveRuleString(const std::string& path, const RuleState& written, RuleType rule, bool auto_plus,
                    const RuleEnvironment& env, std::string* message);

// The dialog's preview of a group: the output of the rule on these texts, or the reason
// it fails.
std::string PreviewRuleString(const std::string& text, const std::string& marker, RuleType rule, bool auto_plus,
                              const RuleEnvironment& env);

// Moves a counter on by one over the given positions (last to first), Hex or Decimal;
// false (text unchanged) when it cannot advance without wrapping.
bool AdvanceCounter(std::string* text, const std::vector<std::size_t>& positions, bool decimal);

// The strings of one download, made by the rules before anything is written, and the rule
// files to move on once a string was written.
struct StringPlan {
  AppResult result = kSuccess;  // 11 when a rule failed, 101 without shop-floor input
  std::string message;          // the rule errors, for the log
  std::array<std::optional<std::string>, kStringKinds> texts;  // the strings to write (burned ones)

  // A rule file to move on once its string was written (auto-plus on a counting rule).
  struct PendingSave {
    std::string path;
    RuleState state;
    RuleType rule = RuleType::kHex;
    int offset = 0;  // how far past the rule file's counter this string was taken
  };
  std::array<std::optional<PendingSave>, kStringKinds> saves;
};

// Counters of the downloads of one run. Several cameras downloaded at once each take
// their own number: the second string made from a rule file before the first was
// written is taken one step further on, and the file only ever moves forward, past the
// highest number that was written. A number whose download failed is skipped when a
// later one succeeded (a gap, never a repeat).
class RuleCounterBook {
 public:
  // The offset for the next string of this rule file.
  int Reserve(const std::string& path);
  // Moves the file past `save` when no later number of it was committed already.
  bool Commit(const StringPlan::PendingSave& save, const RuleEnvironment& env, std::string* message);

 private:
  struct Counter {
    int reserved = 0;
    int committed = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Counter> counters_;
};

// Makes the strings of a download, in the order manufacturer, serial number, product, SN.
// `serial` is the command line's serial number (then it is the text of every burned string
// and no rule file is involved); `shop_floor_text` the text of the shop-floor input, or
// nullopt when none was found.
StringPlan PlanStrings(const ToolSettings& settings, const std::optional<std::string>& serial,
                       const std::optional<std::string>& shop_floor_text, RuleCounterBook* book,
                       const RuleEnvironment& env);

// Moves on the rule file of one string of the plan, after that string was written; true
// when there is nothing to move on.
bool CommitString(const StringPlan& plan, StringKind kind, RuleCounterBook* book, const RuleEnvironment& env,
                  std::string* message);

// The path of a string's rule file.
std::string RuleFilePath(const ToolSettings& settings, StringKind kind);

}  // namespace fw::app
