/*
 * Turns a rule file's marker and string into the text a download writes, and moves the file's
 * counter on afterwards. GenerateFromState validates with CheckCounting, optionally advances the
 * counter in the state it is given, and builds the output. SaveRuleString repeats the checks,
 * advances the written state once more and replaces the file. RuleCounterBook hands each string of
 * the same rule file its own offset and, under a mutex, records the highest one saved. PlanStrings
 * generates a download's strings up front and keeps PendingSave records that CommitString later
 * passes to the book or straight to SaveRuleString.
 */
#include "app/StringRules.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace fw::app {

namespace {

std::vector<std::size_t> PositionsOf(const std::string& marker, char mark) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    if (marker[i] == mark) positions.push_back(i);
  }
  return positions;
}

bool Contiguous(const std::vector<std::size_t>& positions) {
  // Positions come from PositionsOf in ascending order, so they are contiguous exactly when their
  // span equals their count: {3,4,5} gives 5-3+1 = 3, while {3,5} gives 3 against 2.
  return positions.empty() || positions.back() - positions.front() + 1 == positions.size();
}

// The cast keeps std::isxdigit defined for characters above 127.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// A counter that cannot advance: every position that holds a digit holds the highest one
// (a field of blanks alone cannot advance either).
bool CounterAtMax(const std::string& text, const std::vector<std::size_t>& positions, bool decimal) {
  // A copy is advanced so the caller's text stays as it is.
  std::string copy = text;
  return !AdvanceCounter(&copy, positions, decimal);
}

void RandomFill(std::string* text, const std::vector<std::size_t>& positions, const RuleEnvironment& env) {
  // The alphabet holds 62 characters, so each position takes the one at the random value modulo
  // 62; positions must lie inside the text, which the equal-length check in CheckCounting ensures
  // before any fill.
  for (const std::size_t i : positions) (*text)[i] = kRandomAlphabet[env.random() % 62];
}

// The checks of a counting rule before its string is used or moved on.
bool CheckCounting(const RuleState& state, const std::string& path, RuleType rule, bool continuity,
                   const std::vector<std::size_t>& stars, const std::vector<std::size_t>& hashes,
                   std::string* message) {
  if (continuity && !Contiguous(stars)) {
    *message += "\r\n * must be continuity (  " + state.marker + " )\r\n";
    return false;
  }
  if (rule == RuleType::kMacDate && !Contiguous(hashes)) {
    *message += "\r\n # must be continuity (  " + state.marker + " )\r\n";
    return false;
  }
  if (state.marker.size() > kMaxRuleLength) {
    *message += "\r\nString length must <= 30\r\n";
    return false;
  }
  // This must precede the character checks below, which index the string at the marker's
  // positions.
  if (state.text.size() != state.marker.size()) {
    *message += "\r\nThe length of two line should be the same.\r\n";
    return false;
  }
  if (rule == RuleType::kHex || rule == RuleType::kDecimal) {
    const bool decimal = rule == RuleType::kDecimal;
    // A Decimal counter holds decimal digits only: a letter in it would be passed over by
    // the advance, and the counter would repeat its numbers.
    bool valid = stars.size() <= 8;
    // Blanks are accepted here and are passed over by the advance; more than 8 counter positions
    // are refused with the same message as a bad character.
    for (const std::size_t i : stars) {
      const char c = state.text[i];
      valid = valid && (c == ' ' || (decimal ? IsDecimalDigit(c) : IsHexDigit(c)));
    }
    if (!valid) {
      *message += std::string(decimal ? "\r\nThe  chars must be 0~9 in " : "\r\nThe  chars must be 0~f in ") + path +
                  " \r\n";
      return false;
    }
    // A counter at its highest is refused as it stands: decimal "AB99" under marker "AB**" is
    // never used, so no later save needs to wrap it.
    if (!stars.empty() && CounterAtMax(state.text, stars, decimal)) {
      *message += std::string(decimal ? "\r\nReach max number (9999...) in " : "\r\nReach max number (FFFF...) in ") +
                  path + ", stop burning! \r\n";
      return false;
    }
  }
  // The '*' of a MACDATE rule are random characters, no counter: only its '#' field counts.
  if (rule == RuleType::kMacDate && !hashes.empty() && CounterAtMax(state.text, hashes, false)) {
    *message += "\r\n # Reach max number in " + path + ", stop! \r\n";
    return false;
  }
  return true;
}

std::string MacDateText(const std::array<std::uint8_t, 6>& mac, const LocalTime& t, const std::string& text) {
  char buffer[64];
  // %2X pads a byte below 0x10 with a blank (0x0A gives " A"); the address and the two-digit date
  // and time fields come before the rule's string.
  std::snprintf(buffer, sizeof buffer, "%2X%2X%2X%2X%2X%2X_%02d%02d%02d%02d%02d%02d", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5], t.year % 100, t.month, t.day, t.hour, t.minute, t.second);
  return buffer + text;
}

// Splits a rule file into its first two words.
RuleState ParseRuleText(const std::string& content) {
  // Whitespace splits the words, so files whose lines end in "\n" or "\r\n" read alike; a missing
  // second word leaves the text empty.
  std::istringstream in(content);
  RuleState state;
  in >> state.marker >> state.text;
  return state;
}

}  // namespace

RuleEnvironment RuleEnvironment::For(System& system) {
  RuleEnvironment env;
  // Generator and mutex are shared by every copy of the environment, so workers drawing at once
  // use one locked sequence; `system` is captured by reference and must outlive the environment.
  auto generator = std::make_shared<std::mt19937>(std::random_device{}());
  auto mutex = std::make_shared<std::mutex>();
  env.random = [generator, mutex] {
    std::lock_guard lock(*mutex);
    return static_cast<std::uint32_t>((*generator)());
  };
  env.mac_address = [&system](std::array<std::uint8_t, 6>* mac) { return system.HardwareAddress(mac); };
  env.now = [] { return CurrentClock().Now(); };
  return env;
}

bool AdvanceCounter(std::string* text, const std::vector<std::size_t>& positions, bool decimal) {
  std::string copy = *text;
  std::optional<std::size_t> carry;  // index into positions of the leftmost carry
  // Walks from the last position leftward; a digit at its highest records the carry and moves on,
  // and a non-digit is passed over untouched.
  for (std::size_t n = positions.size(); n-- > 0;) {
    char& c = copy[positions[n]];
    if (decimal) {
      if (c >= '0' && c <= '8') {
        ++c;
      } else if (c == '9') {
        carry = n;
        continue;
      } else {
        continue;
      }
    } else {
      // Letters keep their case: 'a' to 'e' step to the next lower-case letter, while '9' becomes
      // an upper-case 'A'.
      if ((c >= 'A' && c <= 'E') || (c >= 'a' && c <= 'e') || (c >= '0' && c <= '8')) {
        ++c;
      } else if (c == '9') {
        c = 'A';
      } else if (c == 'F' || c == 'f') {
        carry = n;
        continue;
      } else {
        continue;
      }
    }
    // A digit went up: the carried digits to its right become 0.
    if (carry) {
      // carry holds the smallest index of a maxed digit seen, so every position from there to the
      // end becomes '0': decimal "0199" gives "0200", and hex "09F" gives "0A0".
      for (std::size_t k = *carry; k < positions.size(); ++k) copy[positions[k]] = '0';
    }
    *text = std::move(copy);
    return true;
  }
  return false;  // every digit at its highest, or none at all
}

bool ReadRuleFile(const std::string& path, RuleState* state, std::string* message) {
  std::string content;
  if (ReadWholeFile(path, kTextFile, &content) != S_OK) {
    *message += "\r\nopen " + path + " fail\r\n";
    return false;
  }
  *state = ParseRuleText(content);
  return true;
}

bool GenerateFromState(RuleState* state, const std::string& path, RuleType rule, bool continuity, int advance,
                       const RuleEnvironment& env, std::string* output, std::string* message) {
  const std::vector<std::size_t> stars = PositionsOf(state->marker, '*');
  const std::vector<std::size_t> hashes =
      rule == RuleType::kMacDate ? PositionsOf(state->marker, '#') : std::vector<std::size_t>{};
  if (!CheckCounting(*state, path, rule, continuity, stars, hashes, message)) return false;
  // Without '*' positions, a rule other than MACDATE outputs the string unchanged, whatever its
  // type.
  if (stars.empty() && rule != RuleType::kMacDate) {
    *output = state->text;
    return true;
  }
  // Random fills only the output: the state, and so the rule file, keeps its characters, and
  // `advance` is ignored.
  if (rule == RuleType::kRandom) {
    *output = state->text;
    RandomFill(output, stars, env);
    return true;
  }
  const std::vector<std::size_t>& counter = rule == RuleType::kMacDate ? hashes : stars;
  const bool counting = rule == RuleType::kHex || rule == RuleType::kDecimal || rule == RuleType::kMacDate;
  for (int i = 0; counting && !counter.empty() && i < advance; ++i) {
    // The advance moves `state` itself, so the state returned holds the counter as used: file "05"
    // with advance 1 yields "06", and a later SaveRuleString writes "07".
    AdvanceCounter(&state->text, counter, rule == RuleType::kDecimal);
    // A number reserved past the end of the counter cannot be given out.
    if (!CheckCounting(*state, path, rule, continuity, stars, hashes, message)) return false;
  }
  // A MACDATE rule's '*' characters are the ones already in the file; new ones are drawn only by
  // SaveRuleString.
  if (rule == RuleType::kMacDate) {
    std::array<std::uint8_t, 6> mac{};
    if (!env.mac_address(&mac)) {
      *message += "\r\nGet MAC Address FAIL!!\r\n";
      return false;
    }
    *output = MacDateText(mac, env.now(), state->text);
    return true;
  }
  *output = state->text;
  return true;
}

bool GenerateRuleString(const std::string& path, RuleType rule, bool continuity, int advance,
                        const RuleEnvironment& env, RuleState* state, std::string* output, std::string* message) {
  if (!ReadRuleFile(path, state, message)) return false;
  return GenerateFromState(state, path, rule, continuity, advance, env, output, message);
}

bool SaveRuleString(const std::string& path, const RuleState& written, RuleType rule, bool auto_plus,
                    const RuleEnvironment& env, std::string* message) {
  const bool counting = rule == RuleType::kHex || rule == RuleType::kDecimal || rule == RuleType::kMacDate;
  if (!auto_plus || !counting) return true;
  RuleState next = written;
  const std::vector<std::size_t> stars = PositionsOf(next.marker, '*');
  const std::vector<std::size_t> hashes =
      rule == RuleType::kMacDate ? PositionsOf(next.marker, '#') : std::vector<std::size_t>{};
  // Every check first: a refusal leaves the rule file as it was.
  if (!CheckCounting(next, path, rule, true, stars, hashes, message)) return false;
  if (rule == RuleType::kMacDate) {
    if (stars.empty() && hashes.empty()) return true;
    RandomFill(&next.text, stars, env);
    // AdvanceCounter's result is not checked: CheckCounting above has just refused a counter at
    // its highest, and '*' and '#' positions never overlap, so this step succeeds.
    if (!hashes.empty()) AdvanceCounter(&next.text, hashes, false);
  } else {
    if (stars.empty()) return true;
    AdvanceCounter(&next.text, stars, rule == RuleType::kDecimal);
  }
  std::string error;
  // The file is written with "\r\n" line ends, and WriteWholeFile's own reason is replaced by
  // "open <path> fail".
  if (WriteWholeFile(path, next.marker + "\r\n" + next.text + "\r\n", &error) != S_OK) {
    *message += "open " + path + " fail\r\n";
    return false;
  }
  return true;
}

std::string PreviewRuleString(const std::string& text, const std::string& marker, RuleType rule, bool auto_plus,
                              const RuleEnvironment& env) {
  RuleState state{marker, text};
  std::string output;
  std::string message;
  // An empty path leaves the file name out of any message, and the local state means nothing is
  // read or written.
  if (!GenerateFromState(&state, "", rule, auto_plus, 0, env, &output, &message)) return message;
  return output;
}

int RuleCounterBook::Reserve(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Post-increment: the first call for a path returns 0, the next 1, and so on for the book's
  // lifetime; a path gets zeroed counters on first use.
  return counters_[path].reserved++;
}

bool RuleCounterBook::Commit(const StringPlan::PendingSave& save, const RuleEnvironment& env, std::string* message) {
  std::lock_guard lock(mutex_);
  Counter& counter = counters_[save.path];
  // committed is one past the highest offset saved for this path; an equal or lower offset is
  // skipped, so committed only grows. The lock is held across the file write, so saves through one
  // book never interleave.
  if (save.offset + 1 <= counter.committed) return true;  // a later number is in the file already
  if (!SaveRuleString(save.path, save.state, save.rule, true, env, message)) return false;
  counter.committed = save.offset + 1;
  return true;
}

std::string RuleFilePath(const ToolSettings& settings, StringKind kind) {
  return PathInFolder(settings.program_folder, settings.String(kind).file);
}

StringPlan PlanStrings(const ToolSettings& settings, const std::optional<std::string>& serial,
                       const std::optional<std::string>& shop_floor_text, RuleCounterBook* book,
                       const RuleEnvironment& env) {
  StringPlan plan;
  constexpr StringKind kOrder[] = {StringKind::kManufacturer, StringKind::kSerialNumber, StringKind::kProduct,
                                   StringKind::kSn};
  for (const StringKind kind : kOrder) {
    const StringSetting& string = settings.String(kind);
    // texts and saves are indexed by the StringKind value, not by the loop order.
    const auto k = static_cast<std::size_t>(kind);
    if (!string.burn) continue;
    // A serial from the command line replaces every burned string, and no rule file is read or
    // reserved for it.
    if (serial) {
      plan.texts[k] = *serial;
      continue;
    }
    if (string.rule == RuleType::kShopFloor && kind != StringKind::kProduct) {
      if (!shop_floor_text) {
        // The plan stops at the first string that needs the missing shop-floor input; strings
        // earlier in the order keep their texts.
        plan.result = kNoShopFloorInput;
        return plan;
      }
      plan.texts[k] = *shop_floor_text;
      continue;
    }
    const std::string path = RuleFilePath(settings, kind);
    const bool saves = string.auto_plus && (string.rule == RuleType::kHex || string.rule == RuleType::kDecimal ||
                                            string.rule == RuleType::kMacDate);
    // The offset is reserved before generation, so a string whose rule then fails still uses up
    // its number.
    const int offset = saves && book != nullptr ? book->Reserve(path) : 0;
    RuleState state;
    std::string text;
    // auto_plus doubles as the request that the '*' positions be contiguous.
    if (!GenerateRuleString(path, string.rule, string.auto_plus, offset, env, &state, &text, &plan.message)) {
      plan.result = kUpdateStringFail;
      return plan;
    }
    plan.texts[k] = std::move(text);
    if (saves) plan.saves[k] = StringPlan::PendingSave{path, std::move(state), string.rule, offset};
  }
  return plan;
}

bool CommitString(const StringPlan& plan, StringKind kind, RuleCounterBook* book, const RuleEnvironment& env,
                  std::string* message) {
  const auto& save = plan.saves[static_cast<std::size_t>(kind)];
  if (!save) return true;
  if (book != nullptr) return book->Commit(*save, env, message);
  // Without a book, the string's state is saved directly, with no offset bookkeeping.
  return SaveRuleString(save->path, save->state, save->rule, true, env, message);
}

}  // namespace fw::app
