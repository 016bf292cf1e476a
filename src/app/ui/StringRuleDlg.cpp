/*
 * Builds the String Rule dialog from a table of control ids: one group box per string kind, with
 * every control registered in controls_ so that Control(id) finds it. LoadForm fills the controls
 * from the settings while loading_ is set, so the change handlers ignore those programmatic
 * updates and OK stays off. Later edits go through GroupChanged, which enables OK, refreshes the
 * enabling, checks the group and updates its preview. Save gathers every group with GroupForm,
 * honours the busy check and hands the form to app::SaveStringRuleForm. Messages go to a settable
 * sink.
 */
#include "app/ui/StringRuleDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace fw::ui {

namespace {

using app::RuleType;

// The ids of one group's controls. The first `radios` rule radios get ids from first_radio upward,
// labelled from kRuleNames in order, so the product group gets Hex 1130 and Dec 1131.
struct GroupIds {
  const char* title;
  int burn, marker, text, auto_plus, preview, first_radio, radios;
};
// By StringKind: manufacturer, product, serial number, SN.
constexpr GroupIds kGroups[app::kStringKinds] = {
    {"iManufacturer String", 1181, 1001, 1007, 1177, 1170, 1120, 5},
    {"iProduct String", 1182, 1002, 1008, 1178, 1171, 1130, 2},
    {"iSerialNumber String", 1183, 1003, 1009, 1179, 1172, 1140, 5},
    {"Module SerialNumber String", 1184, 1004, 1010, 1180, 1173, 1150, 5},
};
// A name's index is its radio's id in the button group, and GroupForm casts that id to RuleType,
// so this order must follow the RuleType values.
constexpr const char* kRuleNames[] = {"Hex", "Dec", "Rand", "ShopFloor", "MACDATE"};
constexpr int kProduct = static_cast<int>(app::StringKind::kProduct);

// An unchecked group passes -1 here, which gives false, so the edits then follow the check box
// alone.
bool TextFromElsewhere(int rule) {
  return rule == static_cast<int>(RuleType::kShopFloor) || rule == static_cast<int>(RuleType::kMacDate);
}

}  // namespace

StringRuleDlg::StringRuleDlg(app::ToolSettings& settings, const app::RuleEnvironment& env, QWidget* parent)
    : QDialog(parent), settings_(settings), env_(env) {
  setWindowTitle(QStringLiteral("String Rule"));
  auto* layout = new QVBoxLayout(this);
  auto* groups = new QGridLayout;
  int row = 0;
  // Each kind gets its own grid row; the row index equals k.
  for (std::size_t k = 0; k < app::kStringKinds; ++k) BuildGroup(k, groups, row++);
  layout->addLayout(groups);

  auto* help = new QHBoxLayout;
  for (const char* text :
       {"Marker : CKF3A****-AF\n String : CKF3A0005-AF", "Marker : MyStr*****\n String : MyStr01100\n",
        "Rule 1 (HEX): 0 ~ F\n  09 -> 0A -> ... -> 0F -> 10", "Rule 2 (Dec): 0 ~ 9\n  09 -> 10 -> 11 -> ...",
        "Rule 3 (Random):\n  Random string"}) {
    help->addWidget(new QLabel(QString::fromLatin1(text)));
  }
  layout->addLayout(help);

  auto* buttons = new QHBoxLayout;
  swap_ = controls_.Add(1034, new QCheckBox(QStringLiteral("SwapIMIS")));
  buttons->addWidget(swap_);
  buttons->addStretch(1);
  ok_ = controls_.Add(1160, new QPushButton(QStringLiteral("OK")));
  auto* cancel = controls_.Add(1033, new QPushButton(QStringLiteral("Cancel")));
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &StringRuleDlg::Save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(swap_, &QCheckBox::toggled, this, [this] {
    // Toggles made by LoadForm leave OK as it is.
    if (!loading_) ok_->setEnabled(true);
  });

  // LoadForm runs last, after every connection exists, so the handlers it triggers are already
  // silenced by loading_.
  LoadForm();
}

void StringRuleDlg::BuildGroup(std::size_t k, QGridLayout* layout, int row) {
  const GroupIds& ids = kGroups[k];
  Group& g = groups_[k];
  auto* box = new QGroupBox;
  auto* grid = new QGridLayout(box);
  g.burn = controls_.Add(ids.burn, new QCheckBox(QString::fromLatin1(ids.title)));
  grid->addWidget(g.burn, 0, 0, 1, 4);
  grid->addWidget(new QLabel(QStringLiteral("Marker :")), 1, 0);
  g.marker = controls_.Add(ids.marker, new QLineEdit);
  grid->addWidget(g.marker, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("String :")), 2, 0);
  g.text = controls_.Add(ids.text, new QLineEdit);
  grid->addWidget(g.text, 2, 1);
  g.auto_plus = controls_.Add(ids.auto_plus, new QCheckBox(QStringLiteral("Auto+1")));
  grid->addWidget(g.auto_plus, 1, 2);
  g.preview = controls_.Add(ids.preview, new QLabel);
  g.preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(g.preview, 3, 0, 1, 4);
  g.rules = new QButtonGroup(box);
  auto* radios = new QHBoxLayout;
  for (int r = 0; r < ids.radios; ++r) {
    // The id is first_radio + r, so the serial number's MACDATE radio is 1144.
    auto* radio = controls_.Add(ids.first_radio + r, new QRadioButton(QString::fromLatin1(kRuleNames[r])));
    g.rules->addButton(radio, r);
    radios->addWidget(radio);
  }
  grid->addLayout(radios, 2, 2, 1, 2);
  layout->addWidget(box, row, 0);
  // The product string's rule is kept but not offered.
  if (static_cast<int>(k) == kProduct) box->setVisible(false);

  const auto changed = [this, k] {
    if (!loading_) GroupChanged(k);
  };
  connect(g.marker, &QLineEdit::textChanged, this, changed);
  connect(g.text, &QLineEdit::textChanged, this, changed);
  connect(g.auto_plus, &QCheckBox::toggled, this, changed);
  // idToggled fires for both the radio switched off and the one switched on; acting only on the
  // latter makes one change count once.
  connect(g.rules, &QButtonGroup::idToggled, this, [changed](int, bool on) {
    if (on) changed();
  });
  // Checking or unchecking a group only updates the enabling and OK; there is no check and no
  // preview.
  connect(g.burn, &QCheckBox::toggled, this, [this, k] {
    if (loading_) return;
    UpdateEnabling(k);
    ok_->setEnabled(true);
  });
}

QWidget* StringRuleDlg::Control(int id) const { return controls_.Find(id); }

void StringRuleDlg::LoadForm() {
  loading_ = true;
  // The loaded form is kept as the base that GroupForm overlays.
  loaded_ = app::LoadStringRuleForm(settings_);
  for (std::size_t k = 0; k < app::kStringKinds; ++k) {
    const app::RuleGroupForm& form = loaded_.groups[k];
    Group& g = groups_[k];
    g.burn->setChecked(form.burn);
    g.auto_plus->setChecked(form.auto_plus);
    g.marker->setText(QString::fromStdString(form.marker));
    g.text->setText(QString::fromStdString(form.text));
    // A rule without a radio in this group leaves no radio checked; GroupForm then keeps the
    // loaded rule.
    if (QAbstractButton* radio = g.rules->button(static_cast<int>(form.rule))) radio->setChecked(true);
    UpdateEnabling(k);
    g.preview->setText(QString::fromStdString(app::RuleGroupPreview(form, env_)));
  }
  swap_->setChecked(loaded_.swap_imis);
  // OK is off right after loading; loading_ is cleared only after that.
  ok_->setEnabled(false);
  loading_ = false;
}

app::RuleGroupForm StringRuleDlg::GroupForm(std::size_t k) const {
  const Group& g = groups_[k];
  app::RuleGroupForm form = loaded_.groups[k];  // a rule the group offers no radio for stays
  form.burn = g.burn->isChecked();
  form.auto_plus = g.auto_plus->isChecked();
  // With no radio checked, checkedId is -1 and the loaded rule stays.
  if (g.rules->checkedId() >= 0) form.rule = static_cast<RuleType>(g.rules->checkedId());
  form.marker = g.marker->text().toStdString();
  form.text = g.text->text().toStdString();
  return form;
}

void StringRuleDlg::GroupChanged(std::size_t k) {
  ok_->setEnabled(true);
  UpdateEnabling(k);
  const app::RuleGroupForm form = GroupForm(k);
  // A refused group shows its reason and keeps its old preview, while OK stays enabled.
  if (const std::string refused = app::CheckRuleGroup(form); !refused.empty()) {
    Message(QStringLiteral("Error"), QString::fromStdString(refused));
    return;
  }
  groups_[k].preview->setText(QString::fromStdString(app::RuleGroupPreview(form, env_)));
}

void StringRuleDlg::UpdateEnabling(std::size_t k) {
  Group& g = groups_[k];
  const bool on = g.burn->isChecked();
  const bool own_text = !TextFromElsewhere(g.rules->checkedId());
  g.marker->setEnabled(on && own_text);
  g.text->setEnabled(on && own_text);
  g.auto_plus->setEnabled(on && own_text);
  g.preview->setEnabled(on);
  for (QAbstractButton* radio : g.rules->buttons()) {
    const bool shop_floor = g.rules->id(radio) == static_cast<int>(RuleType::kShopFloor);
    // The ShopFloor radio needs both the group's check box and shop-floor mode; the other radios
    // follow the check box alone.
    radio->setEnabled(on && (!shop_floor || settings_.shop_floor));
  }
}

void StringRuleDlg::Save() {
  // A null check counts as never busy.
  if (busy_ && busy_()) {
    Message(QStringLiteral("Error"), QStringLiteral("Download progress is running"));
    return;
  }
  app::StringRuleForm form;
  for (std::size_t k = 0; k < app::kStringKinds; ++k) form.groups[k] = GroupForm(k);
  form.swap_imis = swap_->isChecked();
  std::string error;
  // A failed save shows its reason and leaves the dialog open.
  if (!app::SaveStringRuleForm(form, &settings_, &error)) {
    Message(QStringLiteral("Error"), QString::fromStdString(error));
    return;
  }
  Message(windowTitle(), QStringLiteral("Save OK"));
  accept();
}

void StringRuleDlg::Message(const QString& caption, const QString& text) {
  // A set sink takes every message; otherwise the caption "Error" selects a warning box and any
  // other caption an information box.
  if (message_) {
    message_(caption, text);
  } else if (caption == QStringLiteral("Error")) {
    QMessageBox::warning(this, caption, text);
  } else {
    QMessageBox::information(this, caption, text);
  }
}

}  // namespace fw::ui
