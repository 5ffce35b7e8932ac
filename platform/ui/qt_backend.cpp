// The back end with a display: Qt 6 Widgets on the main thread. Posted tasks are queued calls on
// the application object; the boxes are QMessageBox dialogs modal for the whole application.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindowStateChangeEvent>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#ifdef DORVA_UI_XCB
#include <xcb/xcb.h>
#endif

#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/backend.h"
#include "platform/ui/close_signals.h"
#include "platform/ui/qt_window.h"

namespace ui {
namespace {

// Qt must not see an exception leave an event handler: every event passes through here.
class ServerQApplication : public QApplication {
 public:
  ServerQApplication(int& argc, char** argv, Application& app)
      : QApplication(argc, argv), app_(app) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      app_.ShowLoopException(std::current_exception());
      return false;
    }
  }

 private:
  Application& app_;
};

QString Displayed(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QMessageBox::Icon ToQt(Icon icon) {
  switch (icon) {
    case Icon::kStop:
      return QMessageBox::Critical;
    case Icon::kWarning:
      return QMessageBox::Warning;
    case Icon::kInformation:
      break;
  }
  return QMessageBox::Information;
}

QMessageBox::StandardButton ToQt(Answer answer) {
  switch (answer) {
    case Answer::kYes:
      return QMessageBox::Yes;
    case Answer::kNo:
      return QMessageBox::No;
    case Answer::kOk:
      break;
  }
  return QMessageBox::Ok;
}

Answer FromQt(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    default:
      return Answer::kOk;
  }
}

// The box as it stands, for the tests' hook.
MessageRequest Described(const QMessageBox& box) {
  MessageRequest seen;
  seen.caption = box.windowTitle().toStdString();
  seen.text = box.text().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
  seen.buttons = (box.standardButtons() & QMessageBox::Yes) ? Buttons::kYesNo : Buttons::kOk;
  seen.icon = box.icon() == QMessageBox::Critical  ? Icon::kStop
              : box.icon() == QMessageBox::Warning ? Icon::kWarning
                                                   : Icon::kInformation;
  seen.default_answer =
      box.defaultButton() ? FromQt(box.standardButton(box.defaultButton())) : Answer::kOk;
  return seen;
}

class QtBackend : public Backend, public QObject {
 public:
  // Qt sees the program's name and nothing else: the server's command line is its own, and a
  // parameter that is no switch of the server (Qt's -platform, -display, -qwindowtitle and the
  // like among them) is ignored.
  QtBackend(Application& app, const char* program_name)
      : app_(app), program_name_(program_name != nullptr ? program_name : "") {
    argv_ = {program_name_.data(), nullptr};
    qt_ = std::make_unique<ServerQApplication>(argc_, argv_.data(), app);
    qt_->setQuitOnLastWindowClosed(false);
    // SIGTERM and SIGINT are the system's end of the session, as a log-out is: the request to
    // close, on the main thread, which the close condition may refuse.
    signal_notifier_ =
        std::make_unique<QSocketNotifier>(signals_.WaitDescriptor(), QSocketNotifier::Read);
    QObject::connect(signal_notifier_.get(), &QSocketNotifier::activated, this, [this] {
      if (signals_.Take()) GuardedRequestClose();
    });
#if QT_CONFIG(sessionmanager)
    // The desktop session asks before it ends the log-in: the close condition may refuse.
    QObject::connect(qt_.get(), &QGuiApplication::commitDataRequest, this,
                     [this](QSessionManager& manager) {
                       if (!manager.allowsInteraction()) return;
                       const bool may_close = GuardedRequestClose();
                       manager.release();
                       if (!may_close) manager.cancel();
                     });
#endif
    detail::BeginMainThreadBoxes();
  }

  ~QtBackend() override {
    detail::EndMainThreadBoxes();
    if (window_) window_->removeEventFilter(this);
  }

  bool Headless() const override { return false; }

  void Post(std::function<void()> task) override {
    tasks_.Push(std::move(task));
    QMetaObject::invokeMethod(
        qt_.get(), [this] { RunTasks(); }, Qt::QueuedConnection);
  }

  void Run() override {
    quitting_ = false;
    QMetaObject::invokeMethod(
        qt_.get(), [this] { RunTasks(); }, Qt::QueuedConnection);
    ShowMainWindow();
    qt_->exec();
    tasks_.Drop();
    detail::EndMainThreadBoxes();
  }

  Answer ShowBox(const MessageRequest& request) override {
    QMessageBox box(
        ToQt(request.icon), Displayed(request.caption), Displayed(request.text),
        request.buttons == Buttons::kYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(ToQt(request.default_answer));
    if (MessageHook hook = detail::CurrentHook()) {
      const Answer answer = hook(Described(box));
      QAbstractButton* button = box.button(ToQt(answer));
      if (button == nullptr) button = box.defaultButton();
      QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
    box.exec();
    return box.clickedButton() ? FromQt(box.standardButton(box.clickedButton()))
                               : request.default_answer;
  }

  void HoldTasks(bool hold) override {
    held_ += hold ? 1 : -1;
    if (held_ == 0) {
      QMetaObject::invokeMethod(
          qt_.get(), [this] { RunTasks(); }, Qt::QueuedConnection);
    }
  }

  void SetMainWindow(QWidget* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    title_shown_ = false;
    if (window_) window_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::Close) {
      if (!GuardedRequestClose()) {
        event->ignore();
        return true;
      }
    } else if (event->type() == QEvent::WindowStateChange) {
      ShowTitleWhileMinimized();
    }
    return false;
  }

 private:
  // The posted tasks in their order, up to the quit request; Qt would finish the batch of queued
  // calls it is in after quit(), so the tasks keep a queue of their own.
  void RunTasks() {
    while (!quitting_ && held_ == 0) {
      std::optional<std::function<void()>> task = tasks_.Take();
      if (!task) return;
      if (!*task) {
        quitting_ = true;
        // exit(), not quit(): Qt's quit() first asks every window to close, and the main window
        // would ask the closing question again.
        QCoreApplication::exit(0);
        return;
      }
      RunGuarded(app_, *task);
    }
  }

  // A request that comes while another is being decided (its question open) is refused: the
  // answer to the open one decides.
  bool GuardedRequestClose() {
    if (deciding_close_) return false;
    deciding_close_ = true;
    bool may_close = false;
    try {
      may_close = app_.RequestClose();
    } catch (...) {
      app_.ShowLoopException(std::current_exception());
    }
    deciding_close_ = false;
    return may_close;
  }

  // A minimized server is only its taskbar entry, and that entry carries the application title;
  // the window's own caption comes back when it is restored.
  void ShowTitleWhileMinimized() {
    if (!window_) return;
    const bool minimized = window_->windowState() & Qt::WindowMinimized;
    if (minimized && !title_shown_) {
      caption_ = window_->windowTitle();
      title_shown_ = true;
      window_->setWindowTitle(QString::fromStdString(app_.Title()));
    } else if (!minimized && title_shown_) {
      title_shown_ = false;
      window_->setWindowTitle(caption_);
    }
  }

  void ShowMainWindow() {
    if (!window_) return;
    if (RequestedShowState() == ShowState::kMaximized) {
      window_->showMaximized();
      return;
    }
    window_->setWindowState(Qt::WindowMinimized);
    ShowTitleWhileMinimized();
    window_->showMinimized();
  }

  Application& app_;
  std::string program_name_;  // Qt keeps argv for its whole life
  std::vector<char*> argv_;
  int argc_ = 1;
  std::unique_ptr<ServerQApplication> qt_;
  CloseSignals signals_;
  std::unique_ptr<QSocketNotifier> signal_notifier_;
  QPointer<QWidget> window_;
  QString caption_;  // the window's own caption while the title stands in for it
  bool title_shown_ = false;
  TaskQueue tasks_;
  bool quitting_ = false;        // main thread: the quit request has run, the loop is ending
  int held_ = 0;                 // main thread: HoldTasks calls not yet released
  bool deciding_close_ = false;  // main thread: a request to close is being decided
};

}  // namespace

std::unique_ptr<Backend> MakeQtBackend(Application& app, const char* program_name) {
  return std::make_unique<QtBackend>(app, program_name);
}

bool DisplayAvailable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return true;
#ifdef DORVA_UI_XCB
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
#else
  return true;
#endif
}

void SetMainWindow(Application& app, QWidget* window) {
  if (auto* backend = dynamic_cast<QtBackend*>(app.backend())) backend->SetMainWindow(window);
}

}  // namespace ui
