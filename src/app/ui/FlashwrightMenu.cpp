// Menu 134 of the main window. Each item has its command id as its object name ("32783"
// is "&Reload setting"). A toggle writes its key into the settings file at once, as "1" or
// "0", together with the setting in memory; every command but "&CheckUpdate" and
// "&History" then applies the settings to the window again (check marks included). An
// item acts once each time it is chosen (its triggered signal only).
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

#include "app/ToolSettings.h"
#include "app/ui/FlashwrightDlg.h"
#include "platform/Paths.h"

namespace fw::ui {

namespace {

enum MenuId {
  kCheckUpdate = 32771,
  kExit = 32772,
  kStressTest = 32776,
  kRework = 32777,
  kDump = 32779,
  kErase = 32780,
  kString = 32781,
  kReloadSetting = 32783,
  kSerialNumber = 32786,
  kSubVersion = 32787,
  kLogError = 32788,
  kHistory = 32789,
  kLogDebug = 32790,
  kLogInfo = 32791,
  kFreeExt = 32796,
  kFreeSf = 32797,
  kRegisterRw = 32799,
  kDarkMode = 32800,
  kClearLog = 32802,
  kKeepSn = 32808,
  kKeepShading = 32809,
  kDownload = 32812,
};

struct Item {
  int id;
  const char* text;
  bool checkable;
};

// The items of each menu of the bar, in order; a null text is a separator.
struct Menu {
  const char* title;
  std::vector<Item> items;
};

const std::vector<Menu>& Menus() {
  static const std::vector<Menu> menus = {
      {"&File", {{kReloadSetting, "&Reload setting", false}, {0, nullptr, false}, {kExit, "&Exit", false}}},
      {"&Mode",
       {{kDownload, "D&ownload", true},
        {kRework, "&Rework", true},
        {kKeepSn, "    &Keep SN", true},
        {kKeepShading, "    Keep &ShadingTbl", true},
        {0, nullptr, false},
        {kDump, "&Dump", true},
        {kErase, "&Erase", true},
        {kStressTest, "&Stress test", true},
        {kSerialNumber, "Serial&Number", false},
        {0, nullptr, false},
        {kFreeExt, "Free Ext ver", true},
        {kFreeSf, "Free SF ver", true},
        {kRegisterRw, "Register R/W", false}}},
      {"&View",
       {{kString, "&String", true},
        {kSubVersion, "Sub&Version", true},
        {0, nullptr, false},
        {kLogError, "&Error", true},
        {kLogDebug, "&Debug", true},
        {kLogInfo, "&Info", true},
        {0, nullptr, false},
        {kDarkMode, "&Dark Mode", true},
        {kClearLog, "&Clear Log", false}}},
      {"&Help", {{kCheckUpdate, "&CheckUpdate", false}, {kHistory, "&History", false}}},
  };
  return menus;
}

}  // namespace

void CFlashwrightDlg::BuildMenu() {
  QMenuBar* bar = menuBar();
  for (const Menu& m : Menus()) {
    QMenu* menu = bar->addMenu(QString::fromLatin1(m.title));
    for (const Item& item : m.items) {
      if (item.text == nullptr) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromLatin1(item.text));
      action->setObjectName(QString::number(item.id));
      action->setCheckable(item.checkable);
      const int id = item.id;
      connect(action, &QAction::triggered, this, [this, id] { OnMenuCommand(id); });
      menu_[id] = action;
    }
  }
}

QAction* CFlashwrightDlg::MenuAction(int id) const {
  const auto it = menu_.find(id);
  return it == menu_.end() ? nullptr : it->second;
}

void CFlashwrightDlg::SetMenuChecks() {
  if (menu_.empty()) return;
  const app::ToolSettings& s = app_.context().settings;
  const std::pair<int, bool> checks[] = {
      {kDownload, !s.rework},         {kRework, s.rework},
      {kKeepSn, s.keep_sn},           {kKeepShading, s.keep_auto_shading},
      {kDump, s.dump},                {kErase, s.erase},
      {kStressTest, s.stress_test},   {kString, s.show_string},
      {kSubVersion, s.show_sub_version}, {kLogError, s.log_error == 1},
      {kLogDebug, s.log_debug == 1},  {kLogInfo, s.log_info == 1},
      {kDarkMode, s.dark_mode},       {kFreeExt, s.free_ext},
      {kFreeSf, s.free_sf},
  };
  for (const auto& [id, on] : checks) menu_.at(id)->setChecked(on);
  // The Keep items choose what a re-work keeps: only in re-work mode.
  menu_.at(kKeepSn)->setEnabled(s.rework);
  menu_.at(kKeepShading)->setEnabled(s.rework);
}

void CFlashwrightDlg::OnMenuCommand(int id) {
  app::ToolSettings& s = app_.context().settings;
  const std::string& path = s.settings_path;
  // A key of [SETTING] (or another section) set in memory and in the file.
  const auto put = [&path](std::string_view section, std::string_view key, bool on, auto* field) {
    *field = static_cast<std::remove_pointer_t<decltype(field)>>(on ? 1 : 0);
    app::WriteSettingFlag(path, section, key, on);
  };
  const auto leave_rework = [&] { put("SETTING", "rework", false, &s.rework); };
  // The worker reads the settings record while it works: the commands that change it
  // wait for the end of the operation (their check marks stay as they were).
  const bool changes_settings = id != kExit && id != kSerialNumber && id != kRegisterRw && id != kClearLog &&
                                id != kCheckUpdate && id != kHistory;
  if (changes_settings && (running_ || app_.Busy())) {
    SetMenuChecks();
    status_message_->setText(QStringLiteral("Download progress is running"));
    return;
  }
  switch (id) {
    case kReloadSetting:
      app_.LoadSettings();
      break;
    case kExit:
      close();
      return;
    case kDownload:
      leave_rework();
      break;
    case kRework:
      if (!s.keep_sn && !s.keep_auto_shading) put("SETTING", "KeepSN", true, &s.keep_sn);
      put("SETTING", "rework", true, &s.rework);
      break;
    case kKeepSn:
    case kKeepShading:
      if (id == kKeepSn) {
        put("SETTING", "KeepSN", !s.keep_sn, &s.keep_sn);
      } else {
        put("SETTING", "KeepAutoShading", !s.keep_auto_shading, &s.keep_auto_shading);
      }
      // A re-work that keeps nothing is a plain download.
      if (!s.keep_sn && !s.keep_auto_shading) leave_rework();
      break;
    case kDump: put("SETTING", "Dump", !s.dump, &s.dump); break;
    case kErase: put("SETTING", "Erase", !s.erase, &s.erase); break;
    case kStressTest: put("SETTING", "StressTest", !s.stress_test, &s.stress_test); break;
    case kString: put("SETTING", "ShowString", !s.show_string, &s.show_string); break;
    case kSubVersion: put("SETTING", "ShowSubVersion", !s.show_sub_version, &s.show_sub_version); break;
    case kLogError: put("LOG", "Error", s.log_error != 1, &s.log_error); break;
    case kLogDebug: put("LOG", "Debug", s.log_debug != 1, &s.log_debug); break;
    case kLogInfo: put("LOG", "Info", s.log_info != 1, &s.log_info); break;
    case kDarkMode: put("SETTING", "DarkMode", !s.dark_mode, &s.dark_mode); break;
    case kFreeExt:
    case kFreeSf: {
      // The device library reads these from setting.ini in the program folder, whatever
      // file the ini option named: the toggle goes where it takes effect.
      const std::string library_file = JoinPath(s.program_folder, app::kSettingsFileName);
      bool on = false;
      app::ToggleSettingInFile(library_file, "DEBUG", id == kFreeExt ? "FreeExt" : "FreeSF", &on);
      (id == kFreeExt ? s.free_ext : s.free_sf) = on;
      break;
    }
    case kSerialNumber:
      emit StringRuleDialogRequested();
      break;
    case kRegisterRw:
      emit RegisterWindowRequested();
      break;
    case kClearLog:
      log_->clear();
      break;
    case kCheckUpdate:
      app_.log().Append("No tool update check is available in this build.\r\n");
      return;
    case kHistory:
      emit HistoryWindowRequested();
      return;
    default:
      return;
  }
  ApplySettingsToWindow();
}

}  // namespace fw::ui
