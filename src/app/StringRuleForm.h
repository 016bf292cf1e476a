// The "String Rule" dialog without its window: the four string groups as the dialog edits
// them (burn and auto-plus flags, rule type, the rule file's marker and string), the length
// check of an edit, a group's preview, and the save of the whole form. Also the "New"
// texts of the main window: what the next download would write for each string.
//
// The save checks every group first and writes nothing when one is refused; then each rule
// file is replaced atomically ("%s\n%s": marker, string; platform WriteWholeFile), the
// STRING keys are written and the settings record takes the form's values. A file or key
// that cannot be written ends the save with its reason: it is never reported as saved.
#pragma once

#include <array>
#include <string>

#include "app/StringRules.h"
#include "app/ToolSettings.h"

namespace fw::app {

struct RuleGroupForm {
  bool burn = false;
  bool auto_plus = false;
  RuleType rule = RuleType::kHex;
  std::string marker;
  std::string text;
};

struct StringRuleForm {
  std::array<RuleGroupForm, kStringKinds> groups;  // indexed by StringKind
  bool swap_imis = false;
};

// The form of these settings: flags and rule types from the record, marker and string from
// each rule file (empty when it cannot be read).
StringRuleForm LoadStringRuleForm(const ToolSettings& settings);

// "String length must <= 30" or "Marker length must <= 30" for a group whose string or
// marker is too long; empty when it may be saved.
std::string CheckRuleGroup(const RuleGroupForm& group);

// The dialog's preview of a group: the rule's output on its texts (a MACDATE rule with the
// computer's address and the time), or the reason the rule refuses them; empty for
// ShopFloor, whose text comes from the shop-floor folder.
std::string RuleGroupPreview(const RuleGroupForm& group, const RuleEnvironment& env);

// Writes the rule files and the STRING keys and updates `settings`; false with the reason in
// `error` (a refused group's length message, or the file that could not be written).
bool SaveStringRuleForm(const StringRuleForm& form, ToolSettings* settings, std::string* error);

// The main window's "New" column (manufacturer, product, serial number, SN by StringKind):
// "*No update*" for a string that is not burned, the shop-floor text for the ShopFloor rule
// (empty without an input file), else the rule's output (empty when the rule refuses).
std::array<std::string, kStringKinds> NewStringTexts(const ToolSettings& settings, const RuleEnvironment& env);

}  // namespace fw::app
