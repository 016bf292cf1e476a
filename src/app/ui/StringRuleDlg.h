// The "String Rule" dialog: for each of the four USB strings whether it is written (its
// group's check box), how its text is made (Hex, Dec, Rand, ShopFloor, MACDATE) and the
// marker and string of its rule file, with a preview of the text the next download would
// write. A view over app/StringRuleForm, which reads, checks and saves the form.
//
// Groups (check box, marker, string, Auto+1, preview, first radio): manufacturer 1181,
// 1001, 1007, 1177, 1170, 1120; product 1182 (hidden), 1002, 1008, 1178, 1171, 1130 (Hex
// and Dec only); serial number 1183, 1003, 1009, 1179, 1172, 1140; SN 1184, 1004, 1010,
// 1180, 1173, 1150. SwapIMIS 1034, OK 1160, Cancel 1033.
//
// A group's controls follow its check box; ShopFloor and MACDATE take the group's text
// from elsewhere, so its edits and Auto+1 are off under them; the ShopFloor radios are
// offered only in shop-floor mode. OK is off until the operator changes something. OK
// saves the form (rule files and STRING keys) and updates the settings record, then
// shows "Save OK" and closes; a refused or failed save shows its reason and stays open,
// and while an operation runs nothing is saved (the worker reads the settings record).
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "app/StringRuleForm.h"
#include "app/ui/ControlMap.h"

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace fw::ui {

class StringRuleDlg : public QDialog {
  Q_OBJECT
 public:
  // `settings` (the application's record) and `env` outlive the dialog.
  StringRuleDlg(app::ToolSettings& settings, const app::RuleEnvironment& env, QWidget* parent = nullptr);

  QWidget* Control(int id) const;
  // True while the settings record may not change (an operation runs); null: never.
  void SetBusyCheck(std::function<bool()> busy) { busy_ = std::move(busy); }
  // Where the dialog's messages go (caption, text); a message box by default.
  void SetMessageSink(std::function<void(const QString&, const QString&)> sink) { message_ = std::move(sink); }

 private:
  struct Group {
    QCheckBox* burn = nullptr;
    QLineEdit* marker = nullptr;
    QLineEdit* text = nullptr;
    QCheckBox* auto_plus = nullptr;
    QLabel* preview = nullptr;
    QButtonGroup* rules = nullptr;
  };

  void BuildGroup(std::size_t k, QGridLayout* layout, int row);
  void LoadForm();
  // The group as its controls stand.
  app::RuleGroupForm GroupForm(std::size_t k) const;
  // After an edit, a rule or a flag of the group changed.
  void GroupChanged(std::size_t k);
  void UpdateEnabling(std::size_t k);
  void Save();
  void Message(const QString& caption, const QString& text);

  app::ToolSettings& settings_;
  const app::RuleEnvironment& env_;
  app::StringRuleForm loaded_;
  std::array<Group, app::kStringKinds> groups_;
  ControlMap controls_;
  QCheckBox* swap_ = nullptr;
  QPushButton* ok_ = nullptr;
  bool loading_ = false;
  std::function<bool()> busy_;
  std::function<void(const QString&, const QString&)> message_;
};

}  // namespace fw::ui
