// The main window's auxiliary windows on a simulated bench, driven offscreen by the
// controls' object names: the register window against the virtual chip's registers, the
// history window, and the string rule dialog on a settings record and its rule files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <memory>

#include "WindowBench.h"
#include "app/LaunchOptions.h"
#include "app/ToolSettings.h"
#include "app/ui/CHistoryDlg.h"
#include "app/ui/CRegrw.h"
#include "app/ui/FlashwrightDlg.h"
#include "app/ui/StringRuleDlg.h"
#include "platform/Profile.h"
#include "sim/VirtualCamera.h"

namespace fw::test {
namespace {

using ui::CFlashwrightDlg;
using ui::CRegrw;

template <typename T = QWidget>
T* FindIn(QWidget* parent, int id) {
  T* widget = parent->findChild<T*>(QString::number(id));
  EXPECT_NE(widget, nullptr) << id;
  return widget;
}

class AuxWindowsTest : public WindowBenchTest {
 protected:
  void WaitFor(const std::function<bool()>& done) { ASSERT_TRUE(ProcessUntil(done, 30000)); }

  // The register window as RegRW opens it.
  CRegrw* OpenRegisterWindow() {
    FindIn<QPushButton>(window_.get(), 1072)->click();
    auto* regrw = window_->findChild<CRegrw*>();
    EXPECT_NE(regrw, nullptr);
    return regrw;
  }

  // Types `text` into an edit of the register window and presses ENTER there.
  void Enter(int edit_id, const QString& text) {
    auto* edit = FindIn<QLineEdit>(regrw_, edit_id);
    edit->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    WaitFor([this] { return !regrw_->AccessRunning(); });
  }
  // The lines the register window logged since the last call.
  QStringList NewLog() {
    const QStringList all = FindIn<QPlainTextEdit>(regrw_, 1000)->toPlainText().split('\n', Qt::SkipEmptyParts);
    const QStringList fresh = all.mid(seen_);
    seen_ = static_cast<int>(all.size());
    return fresh;
  }

  CRegrw* regrw_ = nullptr;
  int seen_ = 0;
};

TEST_F(AuxWindowsTest, RegisterWindowReadsAndWritesTheChipAndTheSensor) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  sim::VirtualChip& chip = sim_camera().Chip();
  regrw_ = OpenRegisterWindow();
  ASSERT_NE(regrw_, nullptr);
  EXPECT_EQ(regrw_->windowTitle(), "Register R/W");
  EXPECT_TRUE(regrw_->isVisible());
  // Beside the main window: 10 pixels right of it, same top.
  const QRect main = window_->frameGeometry();
  EXPECT_EQ(regrw_->frameGeometry().left(), main.x() + main.width() + 10);
  EXPECT_EQ(regrw_->frameGeometry().top(), main.top());
  // Made once: a second request shows the same window.
  FindIn<QPushButton>(window_.get(), 1072)->click();
  EXPECT_EQ(window_->findChildren<CRegrw*>().size(), 1);

  // The chip's identification register, as the chip holds it.
  const std::uint8_t value = chip.PeekRegister(0x20A1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Get 0x20A1 = 0x%02X", value);
  Enter(1007, "20A1");
  EXPECT_EQ(NewLog(), QStringList{expected});
  EXPECT_EQ(FindIn<QLineEdit>(regrw_, 1008)->text(), QString::asprintf("%02X", value));
  EXPECT_EQ(FindIn<QLineEdit>(regrw_, 1007)->selectedText(), "20A1");  // ENTER selects the text

  // Write then read back, through the chip's register store; only the low byte goes.
  FindIn<QLineEdit>(regrw_, 1007)->setText("1234");
  Enter(1008, "1A5");
  EXPECT_EQ(chip.PeekRegister(0x1234), 0xA5);
  Enter(1007, "1234");
  EXPECT_EQ(NewLog(), (QStringList{"Set 0x1234 = 0xA5", "Get 0x1234 = 0xA5"}));

  // Addresses: above 0x10000 and non-hexadecimal texts are refused before any request;
  // 0x10000 passes the check but is no register, so nothing reaches register 0x0000.
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {{"10001", "Invalid address value"},     {"xyz", "Invalid address value"},
                        {"123456789", "Invalid address value"}, {"", "Invalid address value"},
                        {"0x20", "Invalid address value"},      {"10000", "Get fail"}};
  for (const Case& c : cases) {
    sim_camera().ClearRequests();
    Enter(1007, c.text);
    EXPECT_EQ(NewLog(), QStringList{c.line}) << c.text;
    EXPECT_TRUE(sim_camera().Requests().empty()) << c.text;
  }
  // A value that is no hexadecimal number is never written.
  FindIn<QLineEdit>(regrw_, 1007)->setText("1234");
  Enter(1008, "5G");
  EXPECT_EQ(NewLog(), QStringList{"Invalid value"});
  EXPECT_EQ(chip.PeekRegister(0x1234), 0xA5);

  // The sensor: a 16-bit write, read back as the sensor holds it.
  FindIn<QLineEdit>(regrw_, 1009)->setText("3012");
  Enter(1010, "BEEF");
  EXPECT_EQ(chip.ReadSensor(0x3012), 0xBEEF);
  chip.WriteSensor(0x3014, 0x0042);
  Enter(1009, "3014");
  EXPECT_EQ(NewLog(), (QStringList{"Set 0x3012 = 0xBEEF", "Get 0x3014 = 0x0042"}));
  EXPECT_EQ(FindIn<QLineEdit>(regrw_, 1010)->text(), "42");
}

TEST_F(AuxWindowsTest, RegisterWindowHintsFollowTheFocus) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  regrw_ = OpenRegisterWindow();
  ASSERT_NE(regrw_, nullptr);
  const struct {
    int edit, hint;
    const char* text;
  } cases[] = {{1007, 1073, "Press ENTER to Read"},
               {1008, 1073, "Press ENTER to Write"},
               {1009, 1074, "Press ENTER to Read"},
               {1010, 1074, "Press ENTER to Write"}};
  for (const auto& c : cases) {
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(FindIn(regrw_, c.edit), &focus);
    EXPECT_EQ(FindIn<QLabel>(regrw_, c.hint)->text(), c.text) << c.edit;
  }
}

TEST_F(AuxWindowsTest, PhyReadFollowsThePortAndGivesUpOnAPortThatNeverFinishes) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  sim::VirtualChip& chip = sim_camera().Chip();
  chip.PokePhy(0x0012, 0x1234);
  regrw_ = OpenRegisterWindow();
  ASSERT_NE(regrw_, nullptr);
  FindIn<QCheckBox>(regrw_, 1071)->setChecked(true);
  Enter(1007, "12");
  EXPECT_EQ(NewLog(), QStringList{"Get 0x0012 = 0x34"});
  EXPECT_EQ(FindIn<QLineEdit>(regrw_, 1008)->text(), "1234");

  // A port left busy by someone else takes no command: the poll gives up after its bound,
  // the read fails, and the port is idle again for the next read.
  chip.WriteRegister(0x2542, 2);
  sim_camera().ClearRequests();
  Enter(1007, "12");
  EXPECT_EQ(NewLog(), QStringList{"Get fail"});
  const std::size_t requests = sim_camera().Requests().size();
  EXPECT_GE(requests, 2u * app::kPhyPollLimit);
  EXPECT_LE(requests, 2u * app::kPhyPollLimit + 10);
  Enter(1007, "12");
  EXPECT_EQ(NewLog(), QStringList{"Get 0x0012 = 0x34"});
}

TEST_F(AuxWindowsTest, RegisterWindowWithoutACameraOrWhileTheCameraIsGone) {
  LoadExampleCameras({});
  OpenWindow();
  regrw_ = new CRegrw(*app_, window_.get());
  Enter(1007, "20A1");
  Enter(1009, "3000");
  EXPECT_EQ(NewLog(), (QStringList{"Error pointer", "Error pointer"}));
  window_.reset();
  app_.reset();
  backend_.reset();

  // A camera unplugged under the window: the access fails and the window stays usable.
  LoadExampleCameras({"jj"});
  OpenWindow();
  regrw_ = OpenRegisterWindow();
  ASSERT_NE(regrw_, nullptr);
  seen_ = 0;
  sim_camera().Unplug();
  Enter(1007, "20A1");
  EXPECT_EQ(NewLog(), QStringList{"Get fail"});
  EXPECT_NE(regrw_->LastStatus(), S_OK);
}

// While an operation has the camera the window touches nothing; afterwards it works again.
TEST_F(AuxWindowsTest, RegisterAccessNeverRunsBesideAnOperation) {
  LoadExampleCameras({"jj"});
  OpenWindow();
  regrw_ = OpenRegisterWindow();
  ASSERT_NE(regrw_, nullptr);
  window_->StartDump();
  ASSERT_TRUE(app_->Busy());
  Enter(1007, "20A1");
  EXPECT_EQ(NewLog(), QStringList{"Get fail"});
  EXPECT_EQ(regrw_->LastStatus(), E_ABORT);
  WaitFor([this] { return !window_->Running() && !app_->Busy(); });
  Enter(1007, "20A1");
  EXPECT_TRUE(NewLog().value(0).startsWith("Get 0x20A1 = 0x"));
  EXPECT_FALSE(regrw_->grab().isNull());  // drawable offscreen
}

TEST_F(AuxWindowsTest, HistoryWindowIsMadeOnceAndShowsNA) {
  LoadExampleCameras({});
  OpenWindow();
  emit window_->HistoryWindowRequested();
  emit window_->HistoryWindowRequested();
  const auto windows = window_->findChildren<ui::CHistoryDlg*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_TRUE(windows[0]->isVisible());
  EXPECT_EQ(windows[0]->windowTitle(), "History");
  auto* text = FindIn<QPlainTextEdit>(windows[0], 1007);
  EXPECT_EQ(text->toPlainText(), "N/A");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_FALSE(windows[0]->grab().isNull());
}

// The string rule dialog on a settings record of its own (no camera needed).
class StringRuleDlgTest : public ::testing::Test {
 protected:
  StringRuleDlgTest() {
    WriteFileText(dir_.File("setting.ini"),
                  "[STRING]\niMBurn=1\niMAutoPlus=1\niMBurnRuleType=0\niSBurn=1\niSBurnRuleType=1\n"
                  "SNBurn=0\nSNBurnRuleType=4\n");
    WriteFileText(dir_.File("iManufacturer.txt"), "CKF3A****-AF\r\nCKF3A0009-AF\r\n");
    WriteFileText(dir_.File("iSerialNumber.txt"), "MyStr*****\r\nMyStr01100\r\n");
    WriteFileText(dir_.File("SerialNumber.txt"), "SN##\r\nSN0A\r\n");
    settings_ = app::LoadToolSettings(dir_.path(), "");
    env_.random = [] { return 0u; };
    env_.mac_address = [](std::array<std::uint8_t, 6>* mac) {
      *mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
      return true;
    };
    env_.now = [] { return LocalTime{2026, 12, 13, 10, 5, 9, 0}; };
  }

  void Open() {
    dialog_ = std::make_unique<ui::StringRuleDlg>(settings_, env_);
    dialog_->SetMessageSink(
        [this](const QString& caption, const QString& text) { messages_ << caption + ": " + text; });
    dialog_->show();
  }
  template <typename T = QWidget>
  T* Find(int id) {
    return FindIn<T>(dialog_.get(), id);
  }
  QString Preview(int id) { return Find<QLabel>(id)->text(); }

  TempDir dir_;
  app::ToolSettings settings_;
  app::RuleEnvironment env_;
  std::unique_ptr<ui::StringRuleDlg> dialog_;
  QStringList messages_;
};

TEST_F(StringRuleDlgTest, OpensOnTheRecordAndPreviewsEachRule) {
  Open();
  EXPECT_EQ(dialog_->windowTitle(), "String Rule");
  EXPECT_FALSE(dialog_->grab().isNull());
  EXPECT_FALSE(Find(1160)->isEnabled());
  EXPECT_TRUE(Find<QCheckBox>(1181)->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(1177)->isChecked());
  EXPECT_EQ(Find<QLineEdit>(1001)->text(), "CKF3A****-AF");
  EXPECT_EQ(Find<QLineEdit>(1007)->text(), "CKF3A0009-AF");
  EXPECT_TRUE(Find<QRadioButton>(1120)->isChecked());
  EXPECT_TRUE(Find<QRadioButton>(1141)->isChecked());
  EXPECT_EQ(Preview(1170), "CKF3A0009-AF");
  EXPECT_FALSE(Find(1182)->isVisibleTo(dialog_.get()));  // the product group is not offered
  // SN is not burned: its group is off, but its rule is selected.
  EXPECT_FALSE(Find<QCheckBox>(1184)->isChecked());
  EXPECT_TRUE(Find<QRadioButton>(1154)->isChecked());
  for (int id : {1004, 1010, 1180, 1150, 1154}) EXPECT_FALSE(Find(id)->isEnabled()) << id;
  // ShopFloor is offered only in shop-floor mode.
  for (int id : {1123, 1143}) EXPECT_FALSE(Find(id)->isEnabled()) << id;

  // Edits preview at once, and OK can be used.
  Find<QLineEdit>(1009)->setText("MyStr01109");
  EXPECT_EQ(Preview(1172), "MyStr01109");
  EXPECT_TRUE(Find(1160)->isEnabled());
  Find<QRadioButton>(1142)->click();  // Random
  EXPECT_EQ(Preview(1172), "MyStr00000");
  // MACDATE: the computer's address and the time; the edits are off.
  Find<QCheckBox>(1184)->click();
  EXPECT_EQ(Preview(1173), " 01A2B3C4D5E_261213100509SN0A");
  for (int id : {1004, 1010, 1180}) EXPECT_FALSE(Find(id)->isEnabled()) << id;
  EXPECT_TRUE(Find(1150)->isEnabled());
  Find<QRadioButton>(1150)->click();  // Hex: the edits come back
  EXPECT_TRUE(Find(1010)->isEnabled());
  // A rule that refuses its texts shows why.
  Find<QCheckBox>(1177)->setChecked(true);
  Find<QLineEdit>(1001)->setText("A*B*");
  Find<QLineEdit>(1007)->setText("A0B0");
  EXPECT_EQ(Preview(1170), " * must be continuity (  A*B* )");
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();

  // In shop-floor mode ShopFloor is offered; its text comes from the shop-floor folder, so
  // the group's edits are off and its preview is empty.
  settings_.shop_floor = true;
  Open();
  EXPECT_TRUE(Find(1123)->isEnabled());
  Find<QRadioButton>(1143)->click();
  EXPECT_EQ(Preview(1172), "");
  for (int id : {1003, 1009, 1179}) EXPECT_FALSE(Find(id)->isEnabled()) << id;
}

TEST_F(StringRuleDlgTest, TooLongTextsAreRefusedAndNeverSaved) {
  Open();
  Find<QLineEdit>(1007)->setText(QString(31, 'A'));
  EXPECT_EQ(messages_, QStringList{"Error: String length must <= 30"});
  Find<QLineEdit>(1007)->setText(QString(30, 'A'));
  Find<QLineEdit>(1001)->setText(QString(31, '*'));
  EXPECT_EQ(messages_.last(), "Error: Marker length must <= 30");
  const std::string before = ReadFileText(dir_.File("iManufacturer.txt"));
  Find<QPushButton>(1160)->click();
  EXPECT_EQ(messages_.last(), "Error: Marker length must <= 30");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(ReadFileText(dir_.File("iManufacturer.txt")), before);
}

TEST_F(StringRuleDlgTest, OkWritesEveryKeyAndRuleFileAndCancelWritesNothing) {
  Open();
  const std::string settings_before = ReadFileText(dir_.File("setting.ini"));
  Find<QLineEdit>(1009)->setText("MyStr02000");
  Find<QPushButton>(1033)->click();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_EQ(ReadFileText(dir_.File("setting.ini")), settings_before);
  EXPECT_EQ(ReadFileText(dir_.File("iSerialNumber.txt")), "MyStr*****\r\nMyStr01100\r\n");

  Open();
  Find<QLineEdit>(1009)->setText("MyStr02000");
  Find<QCheckBox>(1179)->click();     // Auto+1 on
  Find<QRadioButton>(1140)->click();  // Hex
  Find<QCheckBox>(1181)->click();     // the manufacturer string off
  Find<QCheckBox>(1034)->click();     // SwapIMIS
  Find<QPushButton>(1160)->click();
  EXPECT_EQ(messages_, QStringList{"String Rule: Save OK"});
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);

  const ProfileSnapshot ini(ReadFileText(dir_.File("setting.ini")));
  const struct {
    const char* key;
    const char* value;
  } keys[] = {{"iMBurnRuleType", "0"}, {"iPBurnRuleType", "0"}, {"iSBurnRuleType", "0"}, {"SNBurnRuleType", "4"},
              {"iMBurn", "0"},         {"iPBurn", "0"},         {"iSBurn", "1"},         {"SNBurn", "0"},
              {"iMAutoPlus", "1"},     {"iPAutoPlus", "0"},     {"iSAutoPlus", "1"},     {"SNAutoPlus", "0"},
              {"SwapIMIS", "1"}};
  for (const auto& k : keys) EXPECT_EQ(ini.GetString("STRING", k.key, "?"), k.value) << k.key;
  EXPECT_EQ(ReadFileText(dir_.File("iManufacturer.txt")), "CKF3A****-AF\nCKF3A0009-AF");
  EXPECT_EQ(ReadFileText(dir_.File("iProduct.txt")), "\n");
  EXPECT_EQ(ReadFileText(dir_.File("iSerialNumber.txt")), "MyStr*****\nMyStr02000");
  EXPECT_EQ(ReadFileText(dir_.File("SerialNumber.txt")), "SN##\nSN0A");
  // The record follows.
  EXPECT_FALSE(settings_.String(app::StringKind::kManufacturer).burn);
  EXPECT_TRUE(settings_.String(app::StringKind::kSerialNumber).auto_plus);
  EXPECT_EQ(settings_.String(app::StringKind::kSerialNumber).rule, app::RuleType::kHex);
  EXPECT_TRUE(settings_.swap_imis);
}

TEST_F(StringRuleDlgTest, SaveRefusedWhileAnOperationRunsOrWhenARuleFileCannotBeWritten) {
  Open();
  bool busy = true;
  dialog_->SetBusyCheck([&busy] { return busy; });
  Find<QLineEdit>(1009)->setText("MyStr02000");
  Find<QPushButton>(1160)->click();
  EXPECT_EQ(messages_.last(), "Error: Download progress is running");
  EXPECT_EQ(ReadFileText(dir_.File("iSerialNumber.txt")), "MyStr*****\r\nMyStr01100\r\n");

  // A rule file that cannot be replaced: the save says so and the record stays.
  busy = false;
  settings_.String(app::StringKind::kProduct).file = "missing-folder/iProduct.txt";
  Find<QCheckBox>(1181)->click();
  Find<QPushButton>(1160)->click();
  EXPECT_TRUE(messages_.last().startsWith("Error: cannot write")) << messages_.last().toStdString();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(settings_.String(app::StringKind::kManufacturer).burn);
}

// OK in the dialog opened from the main window recomputes the window's "New" strings.
TEST_F(AuxWindowsTest, StringRuleOkRecomputesTheNewStrings) {
  LoadExampleCameras({"jj"});
  WriteSettings("[STRING]\niSBurn=1\niSBurnRuleType=1\n");
  WriteFileText(dir_.File("iSerialNumber.txt"), "QV******\r\nQV000041\r\n");
  OpenWindow();
  window_->LoadImageFile(QString::fromStdString(Image("jj")));
  EXPECT_EQ(FindIn<QLabel>(window_.get(), 1041)->text(), "*No update*");
  EXPECT_EQ(FindIn<QLabel>(window_.get(), 1045)->text(), "QV000041");

  emit window_->StringRuleDialogRequested();
  auto* dialog = window_->findChild<ui::StringRuleDlg*>();
  ASSERT_NE(dialog, nullptr);
  dialog->SetMessageSink([](const QString&, const QString&) {});
  FindIn<QLineEdit>(dialog, 1009)->setText("QV000077");
  FindIn<QPushButton>(dialog, 1160)->click();
  EXPECT_EQ(FindIn<QLabel>(window_.get(), 1045)->text(), "QV000077");
}

}  // namespace
}  // namespace fw::test
