/*
 * Builds and drives the main window. It lays out the controls under their dialog ids, mirrors the
 * settings onto them, and starts downloads, dumps, erases, list refreshes and camera selections on
 * the application's worker. Each worker job sets running_ first and reports back through a queued
 * signal (ListRefreshed, DeviceSelected or OperationEnded), whose slot clears running_, updates
 * the display and re-enables the controls. Log lines, progress and status text also arrive queued,
 * while questions block the worker until they are answered on the window's thread. A
 * DeviceListWatch decides when the list is refreshed, and a close is deferred while the worker
 * runs.
 */
#include "app/ui/FlashwrightDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/AppResult.h"
#include "app/StringRuleForm.h"
#include "app/ToolSettings.h"
#include "app/ui/CHistoryDlg.h"
#include "app/ui/CRegrw.h"
#include "app/ui/DeviceListWatch.h"
#include "app/ui/LogText.h"
#include "app/ui/StringRuleDlg.h"
#include "app/ui/PreviewDlg.h"
#include "app/ui/TextProgressBar.h"
#include "platform/ErrorText.h"

namespace fw::ui {

namespace {

const char* const kTitle = "Quorvanex Flashwright v3.0.3.125";
const char* const kBlankValue = "______";
const char* const kBlankString = "______________________";
// The title's rotating suffix while an operation reports progress.
const char* const kTitleSuffixes[] = {" --", " \\", " |", " /"};

// Only the low 16 bits are printed, as four hex digits: prefix "VID: " and value 0xABC give "VID:
// 0x0ABC", and 0x12345 prints as 0x2345.
QString Hex4(const char* prefix, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, "%s0x%04X", prefix, value & 0xFFFFu);
  return QString::fromLatin1(text);
}

}  // namespace

// Names the widget by its id and records it in controls_, so that Control can find it later.
template <typename T>
T* CFlashwrightDlg::Add(int id, T* widget) {
  return controls_.Add(id, widget);
}

CFlashwrightDlg::CFlashwrightDlg(app::Application& app, QWidget* parent) : QMainWindow(parent), app_(app) {
  title_ = QString::fromLatin1(kTitle);
  setWindowTitle(title_);
  setAcceptDrops(true);
  BuildControls();
  // Without its menu bar when a dispatcher starts the program.
  if (!app_.context().options.no_menu) BuildMenu();

  // These connections are queued because the listeners below may emit from the worker's thread;
  // the slots then run on the window's thread, in the order the signals were emitted.
  connect(this, &CFlashwrightDlg::LogLine, this, &CFlashwrightDlg::OnLogLine, Qt::QueuedConnection);
  connect(this, &CFlashwrightDlg::ProgressReported, this, &CFlashwrightDlg::OnProgress, Qt::QueuedConnection);
  connect(this, &CFlashwrightDlg::OperationEnded, this, &CFlashwrightDlg::OnOperationEnded, Qt::QueuedConnection);
  connect(this, &CFlashwrightDlg::ListRefreshed, this, &CFlashwrightDlg::OnListRefreshed, Qt::QueuedConnection);
  connect(this, &CFlashwrightDlg::DeviceSelected, this, &CFlashwrightDlg::OnDeviceSelected, Qt::QueuedConnection);
  connect(this, &CFlashwrightDlg::RegisterWindowRequested, this, &CFlashwrightDlg::ShowRegisterWindow);
  connect(this, &CFlashwrightDlg::HistoryWindowRequested, this, &CFlashwrightDlg::ShowHistoryWindow);
  connect(this, &CFlashwrightDlg::StringRuleDialogRequested, this, &CFlashwrightDlg::OpenStringRuleDialog);

  // The log gathered before the window existed is shown first; later lines arrive through the
  // listener.
  log_->setPlainText(QString::fromStdString(app_.log().Text()));
  app_.SetLogListener([this](std::string_view line) {
    emit LogLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  });
  app_.SetProgressListener([this](app::Target&, int percent) { emit ProgressReported(percent); });
  app::AppContext& context = app_.context();
  // The worker asks its questions through this; AskOnWindowThread holds the worker until the
  // operator answers.
  context.ask = [this](const std::string& question) { return AskOnWindowThread(QString::fromStdString(question)); };
  context.message = [this](const std::string& text) { MessageOnWindowThread(QString::fromStdString(text)); };
  // Status text may come from any thread, so the label's update is queued to the label's own
  // thread.
  context.status = [this](const std::string& text) {
    QMetaObject::invokeMethod(
        status_message_, [label = status_message_, t = QString::fromStdString(text)] { label->setText(t); },
        Qt::QueuedConnection);
  };

  // The order matters: the settings decide which controls show, and the watch must exist before
  // OnListRefreshed, which calls watch_->RefreshEnded and watch_->Idle.
  ApplySettingsToWindow();
  WatchDevices();
  // Fills the list from the devices the application already holds, without a worker refresh.
  OnListRefreshed();

  // Memory and seconds in the status bar, once a second.
  status_timer_ = new QTimer(this);
  status_timer_->setObjectName(QStringLiteral("34959"));
  connect(status_timer_, &QTimer::timeout, this, [this] {
    // Seconds are counted only during an operation, and PrepareForOperation resets them to zero.
    if (operation_running_) ++seconds_;
    RefreshStatusPanes();
  });
  status_timer_->start(1000);
  RefreshStatusPanes();
  // A command-line run starts its operation 300 ms after the window is built, on the process
  // clock; closeEvent refuses to close until that timer has fired.
  if (app_.context().options.command_line) command_timer_.Start(300, [this] { RunCommandLine(); });
}

void CFlashwrightDlg::WatchDevices() {
  // busy is running_, which covers refreshes, selections and operations alike.
  watch_ = new DeviceListWatch(
      app_.context().settings, [this] { return running_; }, [this] { RefreshDeviceList(); }, this);
  // Without notifications the window still works; the list then follows the cameras
  // only after each operation.
  if (const HRESULT hr = watch_->Subscribe(); hr != S_OK) {
    app_.log().Printf("Cannot watch for cameras arriving or leaving: [0x%08X] %s\r\n", static_cast<unsigned>(hr),
                      SystemText(hr).c_str());
  }
}

// A refresh that is still waiting on one of the watch's timers counts as running too.
bool CFlashwrightDlg::Running() const { return running_ || (watch_ != nullptr && watch_->Pending()); }

CFlashwrightDlg::~CFlashwrightDlg() {
  // The timers are stopped first, so their actions never run while the window is torn down.
  auto_timer_.Stop();
  command_timer_.Stop();
  // No refresh is started from here on.
  delete watch_;
  watch_ = nullptr;
  // The worker reports to this window: it ends before the window goes. A stress test
  // still running stops at the end of its round.
  stress_cancel_.store(true);
  app_.WaitForOperation();
  app::AppContext& context = app_.context();
  // These are cleared only after WaitForOperation, since until then the worker may still call
  // them.
  context.ask = nullptr;
  context.message = nullptr;
  context.status = nullptr;
  app_.SetLogListener(nullptr);
  app_.SetProgressListener(nullptr);
}

QWidget* CFlashwrightDlg::Control(int id) const { return controls_.Find(id); }

void CFlashwrightDlg::BuildControls() {
  auto* central = new QWidget(this);
  auto* layout = new QGridLayout(central);
  const auto label = [this](int id, const char* text) { return Add(id, new QLabel(QString::fromLatin1(text))); };
  const auto button = [this](int id, const char* text) { return Add(id, new QPushButton(QString::fromLatin1(text))); };

  // Left: the log and the result bar.
  log_ = Add(1000, new QPlainTextEdit);
  log_->setReadOnly(true);
  // A count of 0 puts no limit on the number of lines kept.
  log_->setMaximumBlockCount(0);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  bar_ = Add(1013, new TextProgressBar);
  layout->addWidget(log_, 0, 0, 6, 1);
  layout->addWidget(bar_, 6, 0, 1, 2);

  // Right: cameras, device against image, strings, image and buttons.
  auto* right = new QVBoxLayout;
  list_ = Add(1014, new QListWidget);
  // The list is kept to about five rows of text.
  list_->setMaximumHeight(5 * list_->fontMetrics().height() + 12);
  right->addWidget(list_);
  flash_name_ = Add(1001, new QLineEdit);
  flash_name_->setReadOnly(true);
  right->addWidget(flash_name_);

  auto* ids = new QGridLayout;
  ids->addWidget(label(1055, "Device Cur  >>  New"), 0, 0, 1, 2);
  const char* const device_texts[] = {"VID: ______", "PID: ______", "Bcd: ______", "Sub: ______"};
  for (int i = 0; i < 4; ++i) {
    // Ids 1031–1034 hold the camera's values and 1035–1038 the image's; ShowDevice and ShowImage
    // rely on this numbering.
    ids->addWidget(label(1031 + i, device_texts[i]), 1 + i, 0);
    ids->addWidget(label(1035 + i, kBlankValue), 1 + i, 1);
  }
  right->addLayout(ids);

  auto* strings = new QGridLayout;
  strings->addWidget(label(1048, "Device Cur"), 0, 1);
  strings->addWidget(label(1049, ">>"), 0, 2);
  strings->addWidget(label(1050, "New"), 0, 3);
  const char* const row_titles[] = {"iManufacturer :", "iProduct :", "iSerialNumber :", "SN :"};
  for (int i = 0; i < 4; ++i) {
    strings->addWidget(label(1051 + i, row_titles[i]), 1 + i, 0);
    // The current strings take the even ids 1040–1046 and the new ones the odd ids 1041–1047.
    // ApplySettingsToWindow toggles the whole run 1040–1054 at once, so every id in that range
    // must exist.
    strings->addWidget(label(1040 + 2 * i, kBlankString), 1 + i, 1);
    strings->addWidget(label(1041 + 2 * i, kBlankString), 1 + i, 3);
  }
  right->addLayout(strings);

  auto* image_row = new QHBoxLayout;
  image_path_ = Add(1007, new QLineEdit);
  image_path_->setReadOnly(true);
  image_row->addWidget(image_path_);
  image_row->addWidget(button(1015, "..."));
  right->addLayout(image_row);

  auto* size_row = new QHBoxLayout;
  size_row->addWidget(Add(1018, new QRadioButton(QStringLiteral("Flash Size"))));
  size_row->addWidget(Add(1019, new QRadioButton(QStringLiteral("File Size"))));
  for (int id : {1076, 1077, 1078}) {
    static const char* const kMemories[] = {"SF", "OTP", "EEPROM"};
    auto* radio = Add(id, new QRadioButton(QString::fromLatin1(kMemories[id - 1076])));
    radio->setVisible(false);
    size_row->addWidget(radio);
  }
  right->addLayout(size_row);

  auto* stress_row = new QHBoxLayout;
  stress_check_ = Add(1021, new QCheckBox(QStringLiteral("Stress Test")));
  auto* rounds = Add(1022, new QLineEdit);
  // Only UpdateEnabling turns this on, and only while the stress box is ticked.
  rounds->setEnabled(false);
  stress_row->addWidget(stress_check_);
  stress_row->addWidget(rounds);
  stress_row->addWidget(label(1023, "0 / "));
  right->addLayout(stress_row);

  auto* buttons = new QHBoxLayout;
  download_ = button(1020, "Download");
  download_->setEnabled(false);
  QFont big = download_->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  download_->setFont(big);
  // With stretch 2, Download takes the row's spare width.
  buttons->addWidget(download_, 2);
  buttons->addWidget(button(1025, "Stress Test"));
  buttons->addWidget(button(1016, "Dump"));
  buttons->addWidget(button(1017, "Erase"));
  right->addLayout(buttons);

  auto* extra = new QHBoxLayout;
  extra->addWidget(button(1072, "RegRW"));
  extra->addWidget(button(1024, "Preview"));
  extra->addWidget(button(1039, "Test1"));
  extra->addWidget(button(1075, "X"));
  extra->addWidget(label(1056, " "));
  extra->addWidget(label(1057, " "));
  right->addLayout(extra);
  right->addStretch(1);
  layout->addLayout(right, 0, 1, 6, 1);
  layout->setColumnStretch(0, 3);
  layout->setColumnStretch(1, 2);
  setCentralWidget(central);

  // These start hidden; ApplySettingsToWindow and the stress checkbox show some of them again.
  for (int id : {1021, 1022, 1023, 1024, 1025, 1039, 1075, 1056, 1057}) Control(id)->setVisible(false);

  status_message_ = new QLabel(QStringLiteral(" Ready"));
  status_seconds_ = new QLabel(QStringLiteral("0 s"));
  status_memory_ = new QLabel(QStringLiteral("0"));
  statusBar()->addWidget(status_message_, 1);
  statusBar()->addPermanentWidget(status_seconds_);
  statusBar()->addPermanentWidget(status_memory_);

  ClearResultBar();

  connect(download_, &QPushButton::clicked, this, &CFlashwrightDlg::StartDownload);
  connect(static_cast<QPushButton*>(Control(1016)), &QPushButton::clicked, this, &CFlashwrightDlg::StartDump);
  connect(static_cast<QPushButton*>(Control(1017)), &QPushButton::clicked, this, &CFlashwrightDlg::StartErase);
  connect(static_cast<QPushButton*>(Control(1015)), &QPushButton::clicked, this, &CFlashwrightDlg::ChooseImageFile);
  connect(static_cast<QPushButton*>(Control(1075)), &QPushButton::clicked, log_, &QPlainTextEdit::clear);
  connect(static_cast<QPushButton*>(Control(1072)), &QPushButton::clicked, this,
          &CFlashwrightDlg::RegisterWindowRequested);
  connect(static_cast<QPushButton*>(Control(1024)), &QPushButton::clicked, this, &CFlashwrightDlg::PreviewRequested);
  connect(this, &CFlashwrightDlg::PreviewRequested, this, [this] {
    if (preview_ == nullptr) preview_ = new CPreviewDlg(app_, this, log_);
    preview_->Toggle();
  });
  connect(list_, &QListWidget::currentRowChanged, this, &CFlashwrightDlg::OnListSelection);
  connect(static_cast<QPushButton*>(Control(1025)), &QPushButton::clicked, this, &CFlashwrightDlg::PressStressTest);
  // Ticking the box swaps the Download button for the stress button.
  connect(stress_check_, &QCheckBox::toggled, this, [this](bool on) {
    Control(1025)->setVisible(on);
    download_->setVisible(!on);
    UpdateEnabling();
  });
  for (int id : {1018, 1019}) {
    connect(static_cast<QRadioButton*>(Control(id)), &QRadioButton::clicked, this, [this, id] {
      app::ToolSettings& s = app_.context().settings;
      // File Size stores 1 and Flash Size stores 0, and the choice is written to the settings file
      // at once.
      s.erase_size = id == 1019 ? 1 : 0;
      app::WriteSettingInt(s.settings_path, "SETTING", "EraseSize", s.erase_size);
    });
  }
}

void CFlashwrightDlg::ApplySettingsToWindow() {
  const app::ToolSettings& s = app_.context().settings;
  // This is read before the visibility changes below, so the code can tell whether the window must
  // be resized.
  const bool string_panel_was_shown = Control(1040)->isVisibleTo(this);
  static_cast<QRadioButton*>(Control(s.erase_size == 1 ? 1019 : 1018))->setChecked(true);
  Control(1016)->setVisible(s.dump);
  Control(1017)->setVisible(s.erase);
  for (int id : {1021, 1022, 1023}) Control(id)->setVisible(s.stress_test);
  for (int id : {1034, 1038}) Control(id)->setVisible(s.show_sub_version);
  // The Preview button is hidden unless [PREVIEW] Preview=1 asks for it.
  Control(1024)->setVisible(s.preview == 1);
  for (int id = 1040; id <= 1054; ++id) Control(id)->setVisible(s.show_string);
  // Re-work wins over Write-SN when both are set.
  download_->setText(s.rework ? QStringLiteral("Re-work")
                              : s.download_sn_only ? QStringLiteral("Write-SN") : QStringLiteral("Download"));
  image_path_->setText(QString::fromStdString(app_.context().image_path));
  app_.ApplyLogLevel();
  ApplyDarkMode(s.dark_mode);
  SetMenuChecks();
  // The string panel's rows give their room to the controls below (the layout moves them
  // up) and the window shrinks by it; shown again, the window grows to hold it.
  if (string_panel_was_shown != s.show_string) {
    // Both layouts are activated first, so that sizeHint reflects the new set of visible rows.
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(width(), sizeHint().height());
  }
}

void CFlashwrightDlg::OnLogLine(const QString& text) { AppendLogText(*log_, text); }

void CFlashwrightDlg::OnProgress(int percent) {
  // Progress that arrives after running_ has been cleared is dropped.
  if (!running_) return;
  bar_->setValue(std::clamp(percent, 0, 100));
  SetTitleBusy(percent);
}

void CFlashwrightDlg::SetTitleBusy(int percent) {
  // The double modulo keeps a negative percent in the range 0–3: -1 gives ((-1 % 4) + 4) % 4 = 3,
  // which is " /", and 5 gives 1, which is " \\".
  setWindowTitle(title_ + QString::fromLatin1(kTitleSuffixes[((percent % 4) + 4) % 4]));
}

void CFlashwrightDlg::RefreshDeviceList() {
  if (running_) return;
  // running_ is set before the start, so UpdateEnabling greys the controls and the watch sees the
  // worker as busy.
  running_ = true;
  UpdateEnabling();
  // If the worker refuses the job, the window returns to idle and the watch is not told.
  if (!app_.StartRefresh([this] { emit ListRefreshed(); })) {
    running_ = false;
    UpdateEnabling();
    return;
  }
  // The watch is told only once the refresh is under way, so its pending timers and missed changes
  // give way to this refresh.
  watch_->RefreshStarted();
}

void CFlashwrightDlg::OnListRefreshed() {
  // The watch is asked first, while its counter still reflects the removal that this refresh
  // covers.
  if (watch_->RefreshEnded()) ClearResultBar();
  // Signals are blocked so that clearing and refilling the list does not start a selection through
  // OnListSelection.
  list_->blockSignals(true);
  list_->clear();
  app::DeviceList& devices = app_.devices();
  for (std::size_t i = 0; i < devices.Count(); ++i) list_->addItem(QString::fromStdString(devices.At(i).name));
  list_->blockSignals(false);
  // This shares the end of a selection: it clears running_, shows the camera and the image, and
  // lets the watch replay the changes it saw meanwhile.
  OnDeviceSelected();
  // Focus moves to Download only when a camera is listed and matched.
  if (devices.Count() > 0 && app_.selected().matched) download_->setFocus();
  AutoStartAfterRefresh();
}

void CFlashwrightDlg::OnListSelection(int row) {
  // A change is ignored while the list is being filled in code, while the worker runs, when no row
  // is selected, and for the row that is already selected.
  if (filling_list_ || running_ || row < 0 || row == app_.selected().list_position) return;
  running_ = true;
  UpdateEnabling();
  if (!app_.StartSelect(static_cast<std::size_t>(row), [this] { emit DeviceSelected(); })) {
    running_ = false;
    UpdateEnabling();
  }
}

void CFlashwrightDlg::OnDeviceSelected() {
  running_ = false;
  // filling_list_ keeps setCurrentRow from re-entering OnListSelection.
  filling_list_ = true;
  const int selected = app_.selected().list_position;
  if (selected >= 0 && selected < list_->count()) list_->setCurrentRow(selected);
  filling_list_ = false;
  ShowDevice();
  ShowImage();
  UpdateEnabling();
  // A close asked for during the job is carried out now that the worker is free.
  if (close_pending_) {
    close();
    return;
  }
  if (start_when_idle_) {
    // The action is moved out and cleared before the call, so a start that sets start_when_idle_
    // again is kept rather than erased.
    const std::function<void()> start = std::move(start_when_idle_);
    start_when_idle_ = nullptr;
    start();
  }
  // Called last, so the replayed changes find running_ false and the window idle.
  watch_->Idle();
}

void CFlashwrightDlg::ShowDevice() {
  const app::Target& t = app_.selected();
  // A list_position below zero means no camera is selected.
  const bool have = t.list_position >= 0;
  const app::SelectedDevice& d = t.device;
  static_cast<QLabel*>(Control(1031))->setText(have ? Hex4("VID: ", d.info.vendor_id) : QStringLiteral("VID: ______"));
  static_cast<QLabel*>(Control(1032))->setText(have ? Hex4("PID: ", d.info.product_id) : QStringLiteral("PID: ______"));
  static_cast<QLabel*>(Control(1033))->setText(have ? Hex4("Bcd: ", d.info.revision) : QStringLiteral("Bcd: ______"));
  static_cast<QLabel*>(Control(1034))->setText(have ? Hex4("Sub: ", d.sub_version) : QStringLiteral("Sub: ______"));
  flash_name_->setText(have ? QString::fromStdString(d.flash_name) : QString());
  // The flash part's name is red while its type is unknown.
  flash_name_->setStyleSheet(have && d.flash_type == 0 ? QStringLiteral("color: #FF0000;") : QString());
  // Only three strings come from the camera; the SN row has no current value here.
  const std::string* strings[] = {&d.manufacturer, &d.product, &d.serial_number};
  for (int i = 0; i < 3; ++i) {
    static_cast<QLabel*>(Control(1040 + 2 * i))
        ->setText(have && !strings[i]->empty() ? QString::fromStdString(*strings[i]) : QString::fromLatin1(kBlankString));
  }
}

void CFlashwrightDlg::ShowImage() {
  CheckImageForCamera();
  // The message stays until LoadImageFile or PrepareForOperation clears the status line.
  if (image_refused_) status_message_->setText(QStringLiteral("This image cannot be downloaded to this camera"));
  const app::Target& t = app_.selected();
  const app::LoadedImage& image = t.image;
  const app::SelectedDevice& d = t.device;
  // When neither path is known, the path field keeps its text. Otherwise a loaded image shows its
  // own path, and an unloaded one shows the path that was asked for.
  if (!image.path.empty() || !t.image_path.empty()) {
    image_path_->setText(QString::fromStdString(image.loaded ? image.path : t.image_path));
  }
  const unsigned image_values[] = {image.summary.vendor_id, image.summary.product_id, image.summary.revision,
                                   image.summary.version};
  const unsigned device_values[] = {d.info.vendor_id, d.info.product_id, d.info.revision, d.sub_version};
  for (int i = 0; i < 4; ++i) {
    auto* value = static_cast<QLabel*>(Control(1035 + i));
    value->setText(image.loaded ? Hex4("", image_values[i]) : QString::fromLatin1(kBlankValue));
    // An image value that differs from the camera's is drawn red.
    const bool differs = image.loaded && t.list_position >= 0 && image_values[i] != device_values[i];
    value->setStyleSheet(differs ? QStringLiteral("color: #FF0000;") : QString());
  }
  ShowNewStrings();
}

void CFlashwrightDlg::ShowNewStrings() {
  if (!app_.selected().image.loaded) {
    for (int i = 0; i < 4; ++i) static_cast<QLabel*>(Control(1041 + 2 * i))->setText(QString::fromLatin1(kBlankString));
    return;
  }
  const auto texts = app::NewStringTexts(app_.context().settings, app_.context().rules);
  // Entry k goes to the odd id 1041 + 2k, which is the New column.
  for (std::size_t k = 0; k < texts.size(); ++k) {
    static_cast<QLabel*>(Control(1041 + 2 * static_cast<int>(k)))->setText(QString::fromStdString(texts[k]));
  }
}

void CFlashwrightDlg::ShowRegisterWindow() {
  // The window is created once and reused, with this window as its parent.
  if (register_window_ == nullptr) register_window_ = new CRegrw(app_, this);
  register_window_->ShowBeside(*this);
}

void CFlashwrightDlg::ShowHistoryWindow() {
  if (history_window_ == nullptr) history_window_ = new CHistoryDlg(this);
  history_window_->show();
  history_window_->raise();
}

void CFlashwrightDlg::OpenStringRuleDialog() {
  auto* dialog = new StringRuleDlg(app_.context().settings, app_.context().rules, this);
  // The dialog deletes itself when closed, so each call opens a fresh one.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The worker reads the settings record during an operation.
  dialog->SetBusyCheck([this] { return running_ || app_.Busy(); });
  connect(dialog, &QDialog::accepted, this, &CFlashwrightDlg::ShowNewStrings);
  // open() shows the dialog window-modal and returns at once.
  dialog->open();
}

void CFlashwrightDlg::UpdateEnabling() {
  const bool idle = !running_;
  const bool listed = app_.devices().Count() > 0;
  const app::Target& t = app_.selected();
  // An operation needs the worker idle and a listed camera that matches.
  const bool ready = idle && listed && t.matched;
  list_->setEnabled(idle && listed);
  // The whole id run 1015–1024 follows ready, including the radio buttons and the stress fields;
  // the two lines below then narrow 1022 and 1025.
  for (int id = 1015; id <= 1024; ++id) Control(id)->setEnabled(ready);
  Control(1022)->setEnabled(ready && stress_check_->isChecked());
  // While the stress test runs its button cancels it.
  Control(1025)->setEnabled(stress_running_ || (ready && t.image.loaded));
  Control(1072)->setEnabled(idle && listed);
  // No download without an image that could be read and identified, nor of one the
  // download's own image checks refuse for this camera.
  download_->setEnabled(ready && t.image.loaded && !image_refused_);
}

void CFlashwrightDlg::CheckImageForCamera() {
  const app::Target& t = app_.selected();
  // The image is refused only when it is loaded, the camera has a handle, and the camera rejects
  // its bytes; with no camera it is never refused.
  image_refused_ = t.image.loaded && t.cam != nullptr && t.cam->hand() != nullptr &&
                   t.cam->CheckDownloadImage(t.image.bytes) != S_OK;
}

void CFlashwrightDlg::LoadImageFile(const QString& path) {
  // A file chosen or dropped while the worker runs is ignored.
  if (running_) return;
  status_message_->setText(QString());
  image_path_->setText(path);
  app_.LoadImage(path.toStdString());
  ShowImage();
  UpdateEnabling();
}

void CFlashwrightDlg::ChooseImageFile() {
  const QString path = QFileDialog::getOpenFileName(this, QString(), image_path_->text(),
                                                    QStringLiteral("BIN Files (*.bin *.sfw)"));
  if (!path.isEmpty()) LoadImageFile(path);
}

void CFlashwrightDlg::StartDownload() { StartOperation(app::Application::Operation::kDownload); }
void CFlashwrightDlg::StartDump() { StartOperation(app::Application::Operation::kDump); }
void CFlashwrightDlg::StartErase() { StartOperation(app::Application::Operation::kErase); }

void CFlashwrightDlg::PrepareForOperation() {
  // running_ blocks new jobs, and operation_running_ makes closing, Enter and Escape ask whether
  // to abort.
  running_ = true;
  operation_running_ = true;
  seconds_ = 0;
  RefreshStatusPanes();
  UpdateEnabling();
  bar_->SetBarText(QString());
  ClearResultBar();
  status_message_->setText(QString());
}

void CFlashwrightDlg::StartOperation(app::Application::Operation operation) {
  if (running_) return;
  PrepareForOperation();
  // The result is emitted from the worker's side and handled on this thread in OnOperationEnded.
  if (!app_.StartOperation(operation, [this](app::AppResult result) { emit OperationEnded(result); })) {
    running_ = false;
    operation_running_ = false;
    UpdateEnabling();
    return;
  }
  // The watch is told only after the worker has accepted the job, so a refused start leaves the
  // watch as it was.
  watch_->OperationStarted();
}

void CFlashwrightDlg::OnOperationEnded(int result) {
  running_ = false;
  operation_running_ = false;
  if (stress_running_) {
    stress_running_ = false;
    static_cast<QPushButton*>(Control(1025))->setText(QStringLiteral("Stress Test"));
  }
  setWindowTitle(title_);
  // The bar is set full; ShowResult may reset it to zero for some results.
  bar_->setValue(100);
  ShowResult(result);
  UpdateEnabling();
  // A command-line run, an operator who closed the window meanwhile, and AutoClose end
  // the window with the result.
  if (close_pending_ || app_.context().options.command_line || app_.context().settings.auto_close == 1) {
    close_pending_ = true;
    close();
    return;
  }
  // The camera restarts after a download: list the cameras again once it is back.
  watch_->OperationEnded();
}

void CFlashwrightDlg::ShowResult(app::AppResult result) {
  const app::ResultLook look = app::ResultBarLook(result);
  if (look.reset_position) bar_->setValue(0);
  bar_->SetColours(look.bar, look.text, look.background);
  bar_->SetBarText(QString::fromLatin1(app::ResultName(result)));
}

void CFlashwrightDlg::ClearResultBar() {
  bar_->setValue(0);
  bar_->SetColours(app::kIdleBarColour, 0x000000, app::kIdleBackgroundColour);
  bar_->SetBarText(QString());
}

void CFlashwrightDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Drops are refused when find_device_in_set is 1, and dropEvent checks this again.
  if (event->mimeData()->hasUrls() && app_.context().settings.find_device_in_set != 1) event->acceptProposedAction();
}

void CFlashwrightDlg::dropEvent(QDropEvent* event) {
  // The image comes with the camera's DEVICE row when the table chooses it.
  if (app_.context().settings.find_device_in_set == 1) return;
  // Only the first local file among the URLs is loaded.
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) {
      LoadImageFile(url.toLocalFile());
      event->acceptProposedAction();
      return;
    }
  }
}

void CFlashwrightDlg::closeEvent(QCloseEvent* event) {
  // A command-line run ends with its operation's result: it starts before anything else.
  if (command_timer_.Active()) {
    event->ignore();
    return;
  }
  // Never while the worker works a camera: the operator may stop an operation, which
  // ends at its next safe point, and the window closes then.
  if (running_) {
    event->ignore();
    // During a refresh or selection the close simply waits for OnDeviceSelected. During an
    // operation, the close waits until the operator confirms the abort, unless a close was already
    // pending.
    if (!operation_running_ || close_pending_ || ConfirmAbort()) close_pending_ = true;
    return;
  }
  event->accept();
  // RunMainWindow's event loop ends on this signal.
  emit Closed();
}

void CFlashwrightDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  // During an operation, Enter and Escape ask whether to abort instead of reaching the controls.
  if (operation_running_ && (enter || key == Qt::Key_Escape)) {
    // A command-line run ends with the abort.
    if (ConfirmAbort() && app_.context().options.command_line) close_pending_ = true;
    return;
  }
  // Escape closes the idle window; while a refresh or selection runs, the key is passed on
  // instead.
  if (key == Qt::Key_Escape && !running_) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool CFlashwrightDlg::ConfirmAbort() {
  if (!operation_running_) return false;
  const auto answer = QMessageBox::warning(this, QStringLiteral("Warning"),
                                           QStringLiteral("Download progress is running\nDo you really want to close?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // The operation may have ended while the question was open: nothing left to stop.
  if (answer != QMessageBox::Yes || !operation_running_) return false;
  // The abort is only a request; the operation's end still arrives through OperationEnded.
  app_.RequestAbort();
  app_.log().Append("Abort\r\n");
  return true;
}

bool CFlashwrightDlg::AskOnWindowThread(const QString& question) {
  bool yes = false;
  // The lambda captures question and yes by reference, which holds because both paths below finish
  // the lambda before this returns.
  const auto ask = [this, &question, &yes] {
    yes = QMessageBox::question(this, QStringLiteral("Warning"), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  };
  if (QThread::currentThread() == thread()) {
    ask();
  } else {
    // From another thread, the call blocks until the box is answered. The thread check comes
    // first, because a blocking queued call from the window's own thread would wait on itself.
    QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
  }
  return yes;
}

void CFlashwrightDlg::MessageOnWindowThread(const QString& text) {
  // The call is queued without waiting, so the worker goes on while the box is shown.
  QMetaObject::invokeMethod(
      this, [this, text] { QMessageBox::information(this, title_, text); }, Qt::QueuedConnection);
}

app::AppResult RunMainWindow(app::Application& app) {
  // If opening fails, the function returns the application's result and no window is shown.
  if (!app.Open()) return app.result();
  CFlashwrightDlg window(app);
  // A local loop ended by Closed lets the function return the result once the window has closed.
  QEventLoop loop;
  QObject::connect(&window, &CFlashwrightDlg::Closed, &loop, &QEventLoop::quit);
  window.show();
  loop.exec();
  return app.result();
}

}  // namespace fw::ui
