// The application object on both back ends: the same table of behaviours runs headless and with
// Qt on a virtual X server of the test's own.
#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/exception.h"
#include "platform/settings/settings.h"
#include "platform/ui/message_box.h"
#include "platform/ui/testing/xvfb.h"

#ifdef DORVA_UI_QT
#include <QWidget>

#include "platform/ui/qt_window.h"
#endif

namespace ui {
namespace {

constexpr char kTitle[] = "Server 1.0";

struct SeenBox {
  MessageRequest request;
  bool on_main_thread;
};

class ApplicationTest : public testing::TestWithParam<bool /*with_display*/> {
 protected:
  void SetUp() override {
    if (GetParam()) {
#ifndef DORVA_UI_QT
      GTEST_SKIP() << "built without Qt";
#endif
      if (!test::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
      std::string error;
      ASSERT_TRUE(xvfb_.Start(&error)) << error;
    }
    SetMessageHookForTesting([this](const MessageRequest& r) {
      seen_.push_back({r, IsMainThread()});
      return answer_;
    });
    app_ = std::make_unique<Application>();
    char* argv[] = {name_, nullptr};
    app_->Initialize(
        1, argv,
        settings::Settings::Parse(
            std::string("[server]\nHeadless = ") + (GetParam() ? "no" : "yes") + "\n", "test.ini"));
    ASSERT_EQ(app_->Headless(), !GetParam());
    app_->SetTitle(kTitle);
  }

  void TearDown() override {
#ifdef DORVA_UI_QT
    window_.reset();
#endif
    app_.reset();
    SetMessageHookForTesting(nullptr);
  }

  // The request to close as each back end receives it: the main window's close with a display,
  // SIGTERM without one.
  void RequestCloseFromOutside() {
#ifdef DORVA_UI_QT
    if (GetParam()) {
      window_->close();
      return;
    }
#endif
    std::raise(SIGTERM);
  }

  void CreateMainWindow() {
#ifdef DORVA_UI_QT
    if (!GetParam()) return;
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Main");
    SetMainWindow(*app_, window_.get());
#endif
  }

  bool WindowVisible() const {
#ifdef DORVA_UI_QT
    if (window_) return window_->isVisible();
#endif
    return false;
  }

  test::XvfbServer xvfb_;
  char name_[20] = "ui_application_test";
  std::unique_ptr<Application> app_;
#ifdef DORVA_UI_QT
  std::unique_ptr<QWidget> window_;
#endif
  std::vector<SeenBox> seen_;  // written on whichever thread shows the box, read after joins
  Answer answer_ = Answer::kOk;
};

TEST_P(ApplicationTest, TasksRunInOrderUntilTheQuitRequest) {
  std::vector<int> ran;
  app_->Post([&] { ran.push_back(1); });
  std::thread([&] {
    app_->Post([&] { ran.push_back(2); });
    app_->PostQuit();
    app_->Post([&] { ran.push_back(3); });
  }).join();
  EXPECT_EQ(app_->Run(), 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_P(ApplicationTest, ExceptionInTheLoopIsShownWithTheTitleAndTheLoopGoesOn) {
  struct Case {
    std::function<void()> fail;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw com::EDatabaseError("Query1: Field 'hap' not found"); },
       "Query1: Field 'hap' not found."},
      {[] { throw std::runtime_error("out of range."); }, "out of range."},
      {[] { throw 7; }, "Unknown exception."},
  };
  bool went_on = false;
  testing::internal::CaptureStderr();
  for (const Case& c : cases) app_->Post(c.fail);
  app_->Post([&] {
    went_on = true;
    app_->PostQuit();
  });
  EXPECT_EQ(app_->Run(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(went_on);
  ASSERT_EQ(seen_.size(), std::size(cases));
  for (size_t i = 0; i < seen_.size(); ++i) {
    EXPECT_EQ(seen_[i].request.caption, kTitle);
    EXPECT_EQ(seen_[i].request.text, cases[i].text);
    EXPECT_EQ(seen_[i].request.icon, Icon::kStop);
    EXPECT_EQ(seen_[i].request.buttons, Buttons::kOk);
  }
}

// A thread that the main thread waits for asks a question: with a display the main thread shows
// it while it waits, without one it is the asking thread's line; either way nobody hangs.
TEST_P(ApplicationTest, QuestionFromAThreadTheMainThreadWaitsFor) {
  answer_ = Answer::kYes;
  Answer answer = Answer::kOk;
  std::atomic<bool> done{false};
  testing::internal::CaptureStderr();
  app_->Post([&] {
    std::thread worker([&] {
      answer = ShowMessage("Go on?", "DAX Error", Buttons::kYesNo, Icon::kWarning, Answer::kNo);
      done = true;
      WakeMainThread();
    });
    WaitServingMessages([&] { return done.load(); });
    worker.join();
    app_->PostQuit();
  });
  EXPECT_EQ(app_->Run(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, Answer::kYes);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].request.caption, "DAX Error");
  EXPECT_EQ(seen_[0].request.default_answer, Answer::kNo);
  EXPECT_EQ(seen_[0].on_main_thread, GetParam());
  EXPECT_EQ(err, GetParam() ? "" : "DAX Error: Go on?\n");
}

// While the main thread blocks for another thread (an activation waiting for its object's
// thread), it shows that thread's box but runs none of its own queued tasks: another activation
// waits until the box is dismissed and the first activation has ended.
TEST_P(ApplicationTest, QueuedTasksWaitWhileTheMainThreadWaitsServingABox) {
  std::atomic<bool> done{false};
  bool wait_ended = false;
  bool ran_after_wait = false;
  testing::internal::CaptureStderr();
  app_->Post([&] {
    std::thread worker([&] {
      app_->Post([&] {
        ran_after_wait = wait_ended;
        app_->PostQuit();
      });
      ShowMessage("Unable to connect.", "DAX Error", Buttons::kOk, Icon::kStop, Answer::kOk);
      done = true;
      WakeMainThread();
    });
    WaitServingMessages([&] { return done.load(); });
    wait_ended = true;
    worker.join();
  });
  EXPECT_EQ(app_->Run(), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(ran_after_wait);
}

TEST_P(ApplicationTest, BoxAfterTheLoopEndedIsALine) {
  app_->PostQuit();
  app_->Run();
  testing::internal::CaptureStderr();
  Answer answer = Answer::kYes;
  std::thread([&] {
    answer = ShowMessage("late", "DAX Error", Buttons::kYesNo, Icon::kStop, Answer::kNo);
  }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DAX Error: late\n");
  EXPECT_EQ(answer, Answer::kOk);  // the hook answers; the box did not wait for a main thread
}

TEST_P(ApplicationTest, CloseRequestPassesOnlyWhenTheConditionAllows) {
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    CreateMainWindow();
    int asked = 0;
    bool served_after_refusal = false;
    bool visible_after_refusal = false;
    app_->SetMayClose([&] {
      ++asked;
      if (!allow) {
        app_->Post([&] {
          served_after_refusal = true;
          visible_after_refusal = WindowVisible();
          app_->PostQuit();
        });
      }
      return allow;
    });
    app_->Post([&] { RequestCloseFromOutside(); });
    EXPECT_EQ(app_->Run(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(served_after_refusal, !allow);
    EXPECT_EQ(visible_after_refusal, !allow && GetParam());
  }
}

#ifdef DORVA_UI_QT
// With a display the start is minimized and the taskbar entry carries the title; restoring brings
// back the window's own caption. A start asked as maximized shows the window at once.
class WindowApplicationTest : public ApplicationTest {};

TEST_P(WindowApplicationTest, MainWindowStartState) {
  struct Case {
    const char* show_state;
    bool maximized;
  };
  for (const Case c : {Case{nullptr, false}, Case{"normal", false}, Case{"maximized", true}}) {
    SCOPED_TRACE(c.show_state != nullptr ? c.show_state : "(none)");
    if (c.show_state != nullptr) {
      setenv(kShowStateVariable, c.show_state, 1);
    } else {
      unsetenv(kShowStateVariable);
    }
    CreateMainWindow();
    std::string title_at_start;
    std::string title_restored;
    Qt::WindowStates state_at_start;
    app_->Post([&] {
      title_at_start = window_->windowTitle().toStdString();
      state_at_start = window_->windowState();
      window_->setWindowState(Qt::WindowNoState);
      title_restored = window_->windowTitle().toStdString();
      app_->PostQuit();
    });
    app_->Run();
    EXPECT_EQ(state_at_start.testFlag(Qt::WindowMaximized), c.maximized);
    EXPECT_EQ(state_at_start.testFlag(Qt::WindowMinimized), !c.maximized);
    EXPECT_EQ(title_at_start, c.maximized ? "Main" : kTitle);
    EXPECT_EQ(title_restored, "Main");
  }
  unsetenv(kShowStateVariable);
}

INSTANTIATE_TEST_SUITE_P(Qt, WindowApplicationTest, testing::Values(true));
#endif

INSTANTIATE_TEST_SUITE_P(BackEnds, ApplicationTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Qt" : "Headless";
                         });

}  // namespace
}  // namespace ui
