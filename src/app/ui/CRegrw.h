// The register window ("Register R/W"): reads and writes the chip's ("backend") and the
// image sensor's registers of the main window's selected camera, for engineers. A view
// over app/RegisterAccess: the texts of its edits go to the access, the access's line goes
// to its log (1000) and a value read to the value edit.
//
// An access runs on a thread of its own (Application::StartCameraAccess), one at a time and
// never beside an operation, a list refresh or a selection: an access asked for while one
// of those has the cameras fails with "Get fail"/"Set fail". It takes the camera selected
// at that moment, so a camera that went with a list refresh is never touched; the window
// never waits for the camera.
//
// Focus on an address edit shows "Press ENTER to Read" in its group's hint, on a value
// edit "Press ENTER to Write"; ENTER in an edit presses the matching button and selects
// the edit's text. Each control has its dialog id as its object name.
#pragma once

#include <QDialog>
#include <QString>

#include "app/Application.h"
#include "app/RegisterAccess.h"
#include "app/ui/ControlMap.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace fw::ui {

class CRegrw : public QDialog {
  Q_OBJECT
 public:
  // `app` outlives the window.
  explicit CRegrw(app::Application& app, QWidget* parent = nullptr);

  QWidget* Control(int id) const;
  // Shows the window with its left edge 10 pixels right of `main`, at the same top.
  void ShowBeside(const QWidget& main);
  // Whether an access of this window runs on the worker.
  bool AccessRunning() const { return access_running_; }
  // The result of the last access (E_ABORT when the worker was busy with other work).
  HRESULT LastStatus() const { return last_status_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Read(app::RegisterBus bus);
  void Write(app::RegisterBus bus);
  void StartAccess(std::function<app::RegisterReply(camera*)> access, const char* busy_text, int value_edit);
  void Finish(const app::RegisterReply& reply, int value_edit);

  app::Application& app_;
  ControlMap controls_;
  QPlainTextEdit* log_ = nullptr;
  QCheckBox* phy_ = nullptr;
  bool access_running_ = false;
  HRESULT last_status_ = S_OK;
};

}  // namespace fw::ui
