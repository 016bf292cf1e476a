/*
 * The constructor keys every control by its dialog id in controls_, so later code reaches widgets
 * only through Control and casts each back to the type created for that id. ENTER handling and
 * focus hints both come from kEditRoles. Read and Write capture the edit texts and pass a closure
 * to StartAccess, whose reply comes back to Finish on the main thread.
 */
#include "app/ui/CRegrw.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/LogText.h"

namespace fw::ui {

namespace {

// The edits of the window, the button ENTER presses in each, the group hint and its text.
struct EditRole {
  int edit;
  int button;
  int hint;
  const char* hint_text;
};
// Both edits of a group share one hint label, so the address edit's read text and the value edit's
// write text replace each other in 1073 or 1074.
constexpr EditRole kEditRoles[] = {
    {1007, 1066, 1073, "Press ENTER to Read"},
    {1008, 1067, 1073, "Press ENTER to Write"},
    {1009, 1068, 1074, "Press ENTER to Read"},
    {1010, 1069, 1074, "Press ENTER to Write"},
};

}  // namespace

CRegrw::CRegrw(app::Application& app, QWidget* parent) : QDialog(parent), app_(app) {
  setWindowTitle(QStringLiteral("Register R/W"));
  auto* layout = new QVBoxLayout(this);

  // One group per bus: address, value, Read, Write and the hint.
  const auto group = [this, layout](const char* title, int address, int value, int read, int write, int hint) {
    auto* box = new QGroupBox(QString::fromLatin1(title));
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Address : 0x")), 0, 0);
    grid->addWidget(controls_.Add(address, new QLineEdit), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Value : 0x")), 1, 0);
    grid->addWidget(controls_.Add(value, new QLineEdit), 1, 1);
    grid->addWidget(controls_.Add(read, new QPushButton(QStringLiteral("Read"))), 0, 2);
    grid->addWidget(controls_.Add(write, new QPushButton(QStringLiteral("Write"))), 1, 2);
    grid->addWidget(controls_.Add(hint, new QLabel), 2, 0, 1, 3);
    layout->addWidget(box);
  };
  group("Backend", 1007, 1008, 1066, 1067, 1073);
  // The PHY box is hidden, yet Read still passes its checked state for the backend bus.
  phy_ = controls_.Add(1071, new QCheckBox(QStringLiteral("PHY")));
  phy_->setVisible(false);
  layout->addWidget(phy_);
  group("Sensor", 1009, 1010, 1068, 1069, 1074);
  log_ = controls_.Add(1000, new QPlainTextEdit);
  log_->setReadOnly(true);
  layout->addWidget(log_, 1);

  // These casts hold because the constructor created each role.edit as a QLineEdit and each
  // role.button as a QPushButton.
  for (const EditRole& role : kEditRoles) {
    auto* edit = static_cast<QLineEdit*>(Control(role.edit));
    auto* button = static_cast<QPushButton*>(Control(role.button));
    // ENTER belongs to the edit's own button, never to a default button of the dialog.
    button->setAutoDefault(false);
    button->setDefault(false);
    // The dialog filters the edit's events so that eventFilter sees its FocusIn and can set the
    // hint.
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::returnPressed, this, [edit, button] {
      button->click();
      edit->selectAll();
    });
  }
  connect(static_cast<QPushButton*>(Control(1066)), &QPushButton::clicked, this,
          [this] { Read(app::RegisterBus::kBackend); });
  connect(static_cast<QPushButton*>(Control(1067)), &QPushButton::clicked, this,
          [this] { Write(app::RegisterBus::kBackend); });
  connect(static_cast<QPushButton*>(Control(1068)), &QPushButton::clicked, this,
          [this] { Read(app::RegisterBus::kSensor); });
  connect(static_cast<QPushButton*>(Control(1069)), &QPushButton::clicked, this,
          [this] { Write(app::RegisterBus::kSensor); });
}

QWidget* CRegrw::Control(int id) const { return controls_.Find(id); }

void CRegrw::ShowBeside(const QWidget& main) {
  const QRect frame = main.frameGeometry();
  // For example, a main frame at x 100 with width 400 puts this window's left edge at 510.
  move(frame.x() + frame.width() + 10, frame.y());
  show();
  raise();
  activateWindow();
}

bool CRegrw::eventFilter(QObject* watched, QEvent* event) {
  // The hint changes only when focus enters an edit and keeps its last text after focus leaves.
  if (event->type() == QEvent::FocusIn) {
    for (const EditRole& role : kEditRoles) {
      if (watched != Control(role.edit)) continue;
      static_cast<QLabel*>(Control(role.hint))->setText(QString::fromLatin1(role.hint_text));
    }
  }
  // The event is passed on, so the edit still takes focus as usual.
  return QDialog::eventFilter(watched, event);
}

void CRegrw::Read(app::RegisterBus bus) {
  const bool backend = bus == app::RegisterBus::kBackend;
  // The address text is passed on as typed; a read's value goes back to the same group's value
  // edit, 1008 or 1010.
  const std::string address = static_cast<QLineEdit*>(Control(backend ? 1007 : 1009))->text().toStdString();
  const bool phy = backend && phy_->isChecked();
  StartAccess([bus, address, phy](camera* cam) { return app::ReadRegister(cam, bus, address, phy); }, "Get fail\r\n",
              backend ? 1008 : 1010);
}

void CRegrw::Write(app::RegisterBus bus) {
  const bool backend = bus == app::RegisterBus::kBackend;
  const std::string address = static_cast<QLineEdit*>(Control(backend ? 1007 : 1009))->text().toStdString();
  const std::string value = static_cast<QLineEdit*>(Control(backend ? 1008 : 1010))->text().toStdString();
  // A value edit of 0 keeps Finish from overwriting the value typed for the write.
  StartAccess([bus, address, value](camera* cam) { return app::WriteRegister(cam, bus, address, value); },
              "Set fail\r\n", 0);
}

void CRegrw::StartAccess(std::function<app::RegisterReply(camera*)> access, const char* busy_text, int value_edit) {
  // One access at a time: a second ENTER while the first is on its way adds nothing.
  if (access_running_) return;
  // Both the worker's closure, which fills the reply, and done, which forwards it, hold this
  // pointer.
  auto reply = std::make_shared<app::RegisterReply>();
  QPointer<CRegrw> window(this);
  auto done = [reply, window, value_edit, busy_text](bool ran) {
    // An operation, a list refresh or a selection had the cameras.
    if (!ran) *reply = app::RegisterReply{busy_text, std::nullopt, E_ABORT};
    // Back on the window's thread; a window closed meanwhile takes nothing.
    const auto finish = [reply, window, value_edit] {
      if (window) window->Finish(*reply, value_edit);
    };
    // Queuing on qApp runs finish in the main thread's event loop, whatever thread called done.
    QMetaObject::invokeMethod(qApp, finish, Qt::QueuedConnection);
  };
  const bool started =
      app_.StartCameraAccess([reply, access = std::move(access)](camera* cam) { *reply = access(cam); }, done);
  // If the start is refused, the flag stays false, so a later ENTER can try again.
  access_running_ = started;
}

void CRegrw::Finish(const app::RegisterReply& reply, int value_edit) {
  access_running_ = false;
  last_status_ = reply.status;
  // When a reply has no value, or after a write, the edits keep their text; the log line is
  // appended in every case.
  if (reply.value && value_edit != 0) {
    static_cast<QLineEdit*>(Control(value_edit))->setText(QString::fromStdString(*reply.value));
  }
  AppendLogText(*log_, QString::fromStdString(reply.log));
}

}  // namespace fw::ui
