/*
 * Connects the string-rule dialog's form to the settings record and the rule files. Loading copies
 * each group's flags and rule type from the record, and its marker and string from the rule file.
 * A save validates every group before touching any file, then rewrites the rule files, then the
 * STRING keys, and finally the in-memory record, so the record changes only once every write has
 * succeeded. The preview and the New texts run the rule code with no advance, so neither moves a
 * counter.
 */
#include "app/StringRuleForm.h"

#include <optional>

#include "app/ShopFloor.h"
#include "platform/Files.h"

namespace fw::app {

namespace {

constexpr const char* kSection = "STRING";

// A rule's message without the line breaks around it (the output itself may start with a
// blank: the MACDATE address is blank-padded).
std::string WithoutLineBreaks(const std::string& text) {
  // Only leading and trailing '\r' and '\n' are cut, so a message such as "\r\nString length must
  // <= 30\r\n" becomes its bare sentence while a leading blank stays; text made only of line
  // breaks gives an empty string.
  const std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}

}  // namespace

StringRuleForm LoadStringRuleForm(const ToolSettings& settings) {
  StringRuleForm form;
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    const auto kind = static_cast<StringKind>(k);
    const StringSetting& string = settings.String(kind);
    RuleGroupForm& group = form.groups[k];
    group.burn = string.burn;
    group.auto_plus = string.auto_plus;
    group.rule = string.rule;
    RuleState state;
    std::string ignored;
    // A failed read leaves the group's marker and string empty, and the reason is dropped.
    if (ReadRuleFile(RuleFilePath(settings, kind), &state, &ignored)) {
      group.marker = std::move(state.marker);
      group.text = std::move(state.text);
    }
  }
  form.swap_imis = settings.swap_imis;
  return form;
}

std::string CheckRuleGroup(const RuleGroupForm& group) {
  if (group.text.size() > kMaxRuleLength) return "String length must <= 30";
  if (group.marker.size() > kMaxRuleLength) return "Marker length must <= 30";
  return {};
}

std::string RuleGroupPreview(const RuleGroupForm& group, const RuleEnvironment& env) {
  if (group.rule == RuleType::kShopFloor) return {};
  return WithoutLineBreaks(PreviewRuleString(group.text, group.marker, group.rule, group.auto_plus, env));
}

bool SaveStringRuleForm(const StringRuleForm& form, ToolSettings* settings, std::string* error) {
  for (const RuleGroupForm& group : form.groups) {
    // Every group is checked before the first file is written, so a refused group leaves all rule
    // files untouched.
    if (std::string refused = CheckRuleGroup(group); !refused.empty()) {
      *error = std::move(refused);
      return false;
    }
  }
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    const RuleGroupForm& group = form.groups[k];
    if (WriteWholeFile(RuleFilePath(*settings, static_cast<StringKind>(k)), group.marker + "\n" + group.text, error) !=
        S_OK) {
      return false;
    }
  }
  const std::string& path = settings->settings_path;
  bool written = true;
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    const StringKeys& keys = KeysOf(static_cast<StringKind>(k));
    // The && skips the remaining key writes after the first failure, and the record below is then
    // left as it was.
    written = written && WriteSettingInt(path, kSection, keys.rule_type, static_cast<int>(form.groups[k].rule));
  }
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    written = written && WriteSettingFlag(path, kSection, KeysOf(static_cast<StringKind>(k)).burn, form.groups[k].burn);
  }
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    written = written &&
              WriteSettingFlag(path, kSection, KeysOf(static_cast<StringKind>(k)).auto_plus, form.groups[k].auto_plus);
  }
  written = written && WriteSettingFlag(path, kSection, "SwapIMIS", form.swap_imis);
  if (!written) {
    *error = "cannot write " + path;
    return false;
  }
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    StringSetting& string = settings->String(static_cast<StringKind>(k));
    string.burn = form.groups[k].burn;
    string.auto_plus = form.groups[k].auto_plus;
    string.rule = form.groups[k].rule;
  }
  settings->swap_imis = form.swap_imis;
  return true;
}

std::array<std::string, kStringKinds> NewStringTexts(const ToolSettings& settings, const RuleEnvironment& env) {
  std::array<std::string, kStringKinds> texts;
  std::optional<ShopFloorInput> shop_floor;
  bool shop_floor_read = false;
  for (std::size_t k = 0; k < kStringKinds; ++k) {
    const auto kind = static_cast<StringKind>(k);
    const StringSetting& string = settings.String(kind);
    if (!string.burn) {
      texts[k] = "*No update*";
    } else if (string.rule == RuleType::kShopFloor && kind != StringKind::kProduct) {
      // The input folder is read at most once, and only when some group needs it; its result code
      // is ignored, and an absent input leaves the text empty.
      if (!shop_floor_read) {
        ReadShopFloorInput(settings, &shop_floor);
        shop_floor_read = true;
      }
      if (shop_floor) texts[k] = shop_floor->text;
    } else {
      RuleState state;
      std::string message;
      // Advance 0: the text is what the next download would take from an unmoved rule file, and
      // the file is never written here.
      if (!GenerateRuleString(RuleFilePath(settings, kind), string.rule, string.auto_plus, 0, env, &state, &texts[k],
                              &message)) {
        texts[k].clear();
      }
    }
  }
  return texts;
}

}  // namespace fw::app
