// The window follows cameras plugged in and out while it is open: the list is refreshed
// EnumDelay after an arrival and 100 ms after a removal (on the bench's virtual clock),
// the chosen camera stays chosen, a camera back within ClearProgressBarTime keeps the
// last result on the bar, and what happens during an operation waits for its end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "WindowBench.h"
#include "app/LaunchOptions.h"
#include "app/ui/FlashwrightDlg.h"
#include "app/ui/TextProgressBar.h"
#include "platform/Backend.h"

namespace fw::test {
namespace {

using ui::CFlashwrightDlg;

class DeviceChangeTest : public WindowBenchTest {
 protected:

  // Cameras jj, nn and kk on ports 1 to 3, and qt on port 4, not plugged in yet.
  void LoadCameras(const std::string& settings) {
    WriteSettings("[SETTING]\n" + settings);
    LoadBench("[Bench]\nRequestUs=1000\nByteUs=1\nRestartDelayMs=1500\n[Controller 0]\nPorts=16\n" +
              ExampleCamera("jj", 1) + ExampleCamera("nn", 2) + ExampleCamera("kk", 3) +
              ExampleCamera("qt", 4, "Plugged=0"));
  }

  void OpenWindow() {
    WindowBenchTest::OpenWindow();
    list_ = window_->findChild<QListWidget*>("1014");
    bar_ = window_->findChild<ui::TextProgressBar*>("1013");
    // The virtual time at which each listing ended.
    QObject::connect(
        window_.get(), &CFlashwrightDlg::LogLine, window_.get(),
        [this](const QString& line) {
          if (line.contains(QStringLiteral("camera found"))) listed_at_.push_back(clock().TickMs());
        },
        Qt::DirectConnection);
  }

  // Runs the window's events until `done` and the window is idle, or 60 s.
  void RunUntil(const std::function<bool()>& done) {
    ProcessUntil([&] { return done() && !window_->Running() && !app_->Busy(); });
    ASSERT_TRUE(done()) << app_->log().Text();
    ASSERT_FALSE(window_->Running());
  }

  std::vector<QString> Listed() {
    std::vector<QString> names;
    for (int i = 0; i < list_->count(); ++i) names.push_back(list_->item(i)->text());
    return names;
  }
  QString Chosen() { return list_->currentItem() != nullptr ? list_->currentItem()->text() : QString(); }
  sim::VirtualCamera& Cam(const char* label) { return *bench().Camera(label); }

  // The virtual time a refresh of the list takes, from its start to the end of the listing.
  std::uint64_t ListingTime() {
    listed_at_.clear();
    const std::uint64_t start = clock().TickMs();
    window_->RefreshDeviceList();
    RunUntil([&] { return listed_at_.size() == 1; });
    return listed_at_.empty() ? 0 : listed_at_[0] - start;
  }

  void Download(const std::string& chip) {
    window_->LoadImageFile(QString::fromStdString(Image(chip)));
    auto* download = window_->findChild<QPushButton*>("1020");
    ASSERT_TRUE(download->isEnabled()) << app_->log().Text();
    download->click();
  }

  QListWidget* list_ = nullptr;
  ui::TextProgressBar* bar_ = nullptr;
  std::vector<std::uint64_t> listed_at_;
};

TEST_F(DeviceChangeTest, ListFollowsPluggedCamerasOnTimeAndKeepsTheChosenOne) {
  LoadCameras("EnumDelay=700\n");
  OpenWindow();
  ASSERT_EQ(Listed(), (std::vector<QString>{"HD Camera jj", "HD Camera nn", "HD Camera kk"}));
  list_->setCurrentRow(1);
  RunUntil([&] { return app_->selected().list_position == 1; });
  ASSERT_EQ(Chosen(), "HD Camera nn");

  // Another camera goes: the chosen one stays chosen, not the first of the list.
  listed_at_.clear();
  std::uint64_t start = clock().TickMs();
  Cam("cam-kk").Unplug();
  RunUntil([&] { return list_->count() == 2; });
  EXPECT_EQ(Listed(), (std::vector<QString>{"HD Camera jj", "HD Camera nn"}));
  EXPECT_EQ(Chosen(), "HD Camera nn");
  EXPECT_EQ(app_->selected().list_position, 1);
  EXPECT_EQ(app_->selected().device.info.product_id, Cam("cam-nn").Identity().product_id);
  ASSERT_EQ(listed_at_.size(), 1u);
  std::uint64_t refreshed_after = listed_at_[0] - start;
  // The refresh began 100 ms after the removal. The listing takes time of its own, which
  // a second refresh measures; a camera's first listing costs a few requests more.
  constexpr double kSlack = 50.0;
  EXPECT_NEAR(static_cast<double>(refreshed_after), static_cast<double>(100 + ListingTime()), kSlack);
  EXPECT_EQ(Chosen(), "HD Camera nn");

  // A new camera arrives: listed EnumDelay later, and the chosen camera stays chosen.
  listed_at_.clear();
  start = clock().TickMs();
  Cam("cam-qt").Plug();
  RunUntil([&] { return list_->count() == 3; });
  EXPECT_EQ(Listed(), (std::vector<QString>{"HD Camera jj", "HD Camera nn", "HD Camera qt"}));
  EXPECT_EQ(Chosen(), "HD Camera nn");
  ASSERT_EQ(listed_at_.size(), 1u);
  refreshed_after = listed_at_[0] - start;
  EXPECT_NEAR(static_cast<double>(refreshed_after), static_cast<double>(700 + ListingTime()), kSlack);
  EXPECT_EQ(Chosen(), "HD Camera nn");

  // The chosen camera is found where it now is in the list.
  Cam("cam-jj").Unplug();
  RunUntil([&] { return list_->count() == 2; });
  EXPECT_EQ(Chosen(), "HD Camera nn");
  EXPECT_EQ(app_->selected().list_position, 0);

  // The chosen camera goes: the first one is chosen, as at the start.
  Cam("cam-nn").Unplug();
  RunUntil([&] { return list_->count() == 1; });
  EXPECT_EQ(Chosen(), "HD Camera qt");
}

TEST_F(DeviceChangeTest, CameraBackWithinClearProgressBarTimeKeepsTheResultLaterClearsIt) {
  LoadCameras("ClearProgressBarTime=1500\nEnumDelay=200\n");
  OpenWindow();
  Download("jj");
  RunUntil([&] { return bar_->text() == "Success"; });

  // Back within ClearProgressBarTime (100 ms to the first refresh, its own time, 500 ms).
  Cam("cam-kk").Unplug();
  RunUntil([&] { return list_->count() == 2; });
  EXPECT_EQ(bar_->text(), "Success");
  clock().Advance(500);
  Cam("cam-kk").Plug();
  RunUntil([&] { return list_->count() == 3; });
  EXPECT_EQ(bar_->text(), "Success");
  EXPECT_EQ(bar_->BarColour(), 0x00FF00u);

  // Back later: the bar starts empty for what comes next.
  Cam("cam-kk").Unplug();
  RunUntil([&] { return list_->count() == 2; });
  EXPECT_EQ(bar_->text(), "Success");
  clock().Advance(1500);
  Cam("cam-kk").Plug();
  RunUntil([&] { return list_->count() == 3; });
  EXPECT_EQ(bar_->text(), "");
  EXPECT_EQ(bar_->value(), 0);

  // The next result stays, however long ago a camera left.
  Cam("cam-kk").Unplug();
  RunUntil([&] { return list_->count() == 2; });
  clock().Advance(5000);
  Download("jj");
  RunUntil([&] { return bar_->text() == "Success"; });
  EXPECT_EQ(bar_->text(), "Success");
}

// Waits on the seam's thread until it has delivered `count` notifications to every
// subscriber subscribed before this one.
class Delivered {
 public:
  explicit Delivered(DeviceEvents* events) {
    EXPECT_EQ(subscription_.Subscribe(events,
                                      [this](DeviceChange) {
                                        std::lock_guard lock(mutex_);
                                        ++count_;
                                        cv_.notify_all();
                                      }),
              S_OK);
  }
  void WaitFor(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  ScopedDeviceEvents subscription_;
};

TEST_F(DeviceChangeTest, ChangesDuringAnOperationWaitForItsEnd) {
  LoadCameras("AutoDL_CheckVer=2\nEnumDelay=700\n");
  OpenWindow();
  Delivered delivered(ActiveBackend().events);
  // While the download runs, one camera goes and another comes; the window has been told
  // before the worker goes on.
  std::atomic<bool> changed{false};
  QObject::connect(
      window_.get(), &CFlashwrightDlg::ProgressReported, window_.get(),
      [&](int) {
        if (changed.exchange(true)) return;
        Cam("cam-kk").Unplug();
        Cam("cam-qt").Plug();
        delivered.WaitFor(2);
      },
      Qt::DirectConnection);
  listed_at_.clear();
  Download("jj");
  EXPECT_TRUE(window_->Running());
  RunUntil([&] { return list_->count() == 3 && listed_at_.size() == 1; });
  EXPECT_TRUE(changed);
  EXPECT_EQ(bar_->text(), "Success");
  EXPECT_EQ(Listed(), (std::vector<QString>{"HD Camera jj", "HD Camera nn", "HD Camera qt"}));
  // Listed once, after the operation; the removal did not reset the automatic download.
  QApplication::processEvents();
  EXPECT_EQ(listed_at_.size(), 1u);
  EXPECT_EQ(app_->context().settings.auto_dl_check_ver, 2);

  // A removal while idle does.
  Cam("cam-nn").Unplug();
  RunUntil([&] { return list_->count() == 2; });
  EXPECT_EQ(app_->context().settings.auto_dl_check_ver, 0);
}

// A camera that arrives while the list is being made, after the listing has looked, is
// listed by a refresh once that one has ended.
TEST_F(DeviceChangeTest, ArrivalDuringARefreshIsListedAfterIt) {
  LoadCameras("EnumDelay=200\n");
  OpenWindow();
  Delivered delivered(ActiveBackend().events);
  std::atomic<bool> plugged{false};
  QObject::connect(
      window_.get(), &CFlashwrightDlg::LogLine, window_.get(),
      [&](const QString& line) {
        if (!line.contains(QStringLiteral("camera found")) || plugged.exchange(true)) return;
        Cam("cam-qt").Plug();
        delivered.WaitFor(1);
      },
      Qt::DirectConnection);
  window_->RefreshDeviceList();
  RunUntil([&] { return list_->count() == 4; });
  EXPECT_TRUE(plugged);
  EXPECT_EQ(listed_at_.size(), 2u);
}

}  // namespace
}  // namespace fw::test
