/*
 * Drives the preview window. Toggle stops a running or starting preview, or, when no preview
 * worker or application operation is busy, asks the preview source for the selected camera's
 * video. The source's Started signal shows or hides the window and launches a worker thread that
 * logs, waits on the process clock and emits WorkerEnded. That signal, delivered queued on the
 * window's thread, joins the worker and publishes its result. A stop or device loss sets the
 * atomic cut_short_ flag, which the worker reads so that it ends without reporting.
 */
#include "app/ui/PreviewDlg.h"

#include <QEvent>
#include <QPainter>

#include "app/AppResult.h"
#include "app/ui/PreviewSource.h"
#include "platform/Clock.h"

namespace fw::ui {

namespace {
// The stop outcome's colours (0x00FF00 and, in the RGB order of a Windows COLORREF
// 0x0000FF, red).
constexpr QRgb kOutcomeOk = 0xFF00FF00;
constexpr QRgb kOutcomeFailed = 0xFFFF0000;
}  // namespace

CPreviewDlg::CPreviewDlg(app::Application& app, QWidget* main_window, QWidget* log_window)
    : QWidget(main_window), app_(app), log_window_(log_window), source_(MakePreviewSource()) {
  setObjectName(QStringLiteral("132"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
  // Watching the log window's moves and resizes lets FollowLogWindow keep the preview laid over
  // it.
  if (log_window != nullptr) log_window->installEventFilter(this);
  connect(source_.get(), &PreviewSource::Started, this, &CPreviewDlg::OnStarted);
  connect(source_.get(), &PreviewSource::DeviceLost, this, &CPreviewDlg::OnDeviceLost);
  connect(source_.get(), &PreviewSource::FrameArrived, this, [this](const QImage& frame) {
    frame_ = frame;
    update();
  });
  // Queued delivery means the join in OnWorkerEnded runs on the window's thread, never on the
  // worker thread being joined.
  connect(this, &CPreviewDlg::WorkerEnded, this, &CPreviewDlg::OnWorkerEnded, Qt::QueuedConnection);
}

CPreviewDlg::~CPreviewDlg() {
  // Set before joining so a worker in its wait loop leaves within one 100 ms step.
  cut_short_ = true;
  JoinWorker();
  source_->Stop();
}

void CPreviewDlg::Toggle() {
  if (previewing_ || starting_) {
    cut_short_ = true;
    StopVideo();
    return;
  }
  // One operation at a time: not while the last preview's worker is still ending (the
  // wait after a failure) or while the application's worker talks to the cameras.
  if (worker_running_ || app_.Busy()) return;
  app_.log().Append("Start Preview\r\n");
  Start();
}

void CPreviewDlg::Start() {
  JoinWorker();
  outcome_.clear();
  error_.clear();
  frame_ = QImage();
  starting_ = true;
  const app::Target& target = app_.selected();
  // With no selected camera or no handle, the source is given an empty path.
  const std::string path = target.cam != nullptr && target.cam->hand() != nullptr ? target.cam->hand()->device_path : "";
  source_->Start(path);
}

void CPreviewDlg::OnStarted(int result, const QString& error) {
  if (!starting_) return;  // stopped before the start was through
  starting_ = false;
  if (result == S_OK) {
    previewing_ = true;
    FollowLogWindow();
    show();
    raise();
  } else {
    hide();
    error_ = error;
    if (app_.context().status) app_.context().status(error.toStdString() + "\n");
  }
  // Cleared only now, so a stale flag from an earlier stop cannot cut the new worker short.
  cut_short_ = false;
  worker_running_ = true;
  worker_ = std::thread([this, started = result == S_OK, result] { RunWorker(started, result); });
}

void CPreviewDlg::RunWorker(bool started, app::AppResult failure) {
  app::AppLog& log = app_.log();
  Clock& clock = CurrentClock();
  if (!started) {
    log.Append("Preview fail\r\n");
    // This wait ignores cut_short_, and the failure code is always reported as completed.
    clock.Sleep(500);
    emit WorkerEnded(failure, true);
    return;
  }
  log.Append("Preview ok\r\n");
  clock.Sleep(100);
  // Example: 100 ms plus up to 50 × 100 ms is about 5.1 s; the flag is checked before each step.
  for (int i = 0; i < 50 && !cut_short_; ++i) clock.Sleep(100);
  if (cut_short_) {
    emit WorkerEnded(app::kSuccess, false);
    return;
  }
  log.Append("Preview finished\r\n");
  emit WorkerEnded(app::kSuccess, true);
}

void CPreviewDlg::OnWorkerEnded(int result, bool completed) {
  JoinWorker();
  worker_running_ = false;
  // A cut-short worker leaves result_ as the stop or device loss set it.
  if (!completed) return;
  result_ = result;
  app_.SetResult(result);
  emit Finished(result);
}

void CPreviewDlg::OnDeviceLost() {
  if (!previewing_) return;
  cut_short_ = true;
  result_ = app::kDeviceLost;
  app_.SetResult(result_);
  app_.log().Append(std::string(app::ResultName(app::kDeviceLost)) + "\r\n");
  StopVideo();
  emit Finished(result_);
}

void CPreviewDlg::StopVideo() {
  const HRESULT result = source_->Stop();
  starting_ = false;
  previewing_ = false;
  // Every stop counts, so the first gives "No. 1 OK" or "No. 1 FAILED.".
  ++stops_;
  outcome_ = result == S_OK ? QString::asprintf("No. %d OK", stops_) : QString::asprintf("No. %d FAILED.", stops_);
  outcome_colour_ = QColor::fromRgb(result == S_OK ? kOutcomeOk : kOutcomeFailed);
  update();
  hide();
}

void CPreviewDlg::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void CPreviewDlg::FollowLogWindow() {
  if (log_window_ == nullptr || parentWidget() == nullptr) return;
  // mapTo gives the log window's top-left in the parent's coordinates, so the preview takes its
  // exact rectangle.
  setGeometry(QRect(log_window_->mapTo(parentWidget(), QPoint(0, 0)), log_window_->size()));
  raise();
}

bool CPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == log_window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) FollowLogWindow();
  // The event is passed on, so the log window still handles its own moves and resizes.
  return QWidget::eventFilter(watched, event);
}

void CPreviewDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!frame_.isNull()) {
    // The whole picture, as large as it fits, in its own proportions.
    const QSize size = frame_.size().scaled(this->size(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), frame_);
  }
  if (!outcome_.isEmpty()) {
    painter.setPen(outcome_colour_);
    painter.drawText(QRect(QPoint(10, 10), QPoint(100, 60)), Qt::AlignLeft | Qt::AlignTop, outcome_);
  }
}

}  // namespace fw::ui
