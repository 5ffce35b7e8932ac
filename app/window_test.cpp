// The server window on a virtual X server of the test's own with a 1024 by 768 screen: its
// stored description, its bevel, the centring of FormShow and the closing question on close.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "app/Unt_Server.h"
#include "app/closing_question.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_window.h"
#include "platform/ui/testing/xvfb.h"

namespace {

// Gives a test its own virtual X server, an application that is not headless, and one window that
// is constructed but still hidden. SetUp builds them in the order display, application, window;
// TearDown starts from the window.
class WindowTest : public testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs; its
  // resets do nothing on pointers that were never filled.
  void SetUp() override {
    if (!ui::test::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    // Removed before the application is made, so that a value inherited from the caller's
    // environment cannot reach the tests.
    unsetenv(ui::kShowStateVariable);
    app_ = std::make_unique<ui::Application>();
    char* argv[] = {name_, nullptr};
    app_->Initialize(1, argv, settings::Settings::Parse("[server]\nHeadless = no\n", "t.ini"));
    ASSERT_FALSE(app_->Headless());
    app_->SetTitle("Server 1.0");
    window_ = std::make_unique<TFrm_Sever>();
  }

  // The window goes before the application because Qt widgets must not outlive it. The message
  // hook may hold references to a finished test's locals, so it is cleared as well.
  void TearDown() override {
    window_.reset();
    app_.reset();
    ui::SetMessageHookForTesting(nullptr);
  }

  // Declared first and so destroyed last: the display is still there when the members below are
  // destroyed.
  ui::test::XvfbServer xvfb_;
  char name_[12] = "window_test";
  std::unique_ptr<ui::Application> app_;
  std::unique_ptr<TFrm_Sever> window_;
};

TEST_F(WindowTest, BuiltFromItsStoredDescription) {
  // The fixture only constructs the window, so construction itself has to set this global.
  EXPECT_EQ(Frm_Sever, window_.get());
  EXPECT_EQ(window_->Width(), 251);
  EXPECT_EQ(window_->Height(), 102);
  EXPECT_EQ(window_->windowTitle().toStdString(), "Main_서버");
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window_->isVisible());

  EXPECT_EQ(window_->Bevel1->geometry(), QRect(4, 4, 236, 60));
  EXPECT_EQ(window_->Label1->text().toStdString(), "Main서버");
  EXPECT_EQ(window_->Label1->pos(), QPoint(76, 21));
  // QFontInfo reports the font that was really matched, not the one requested, so the test also
  // fails when the family is not installed.
  const QFontInfo label_font(window_->Label1->font());
  EXPECT_EQ(label_font.family().toStdString(), "NanumMyeongjo");
  EXPECT_EQ(label_font.pixelSize(), 24);
  EXPECT_FALSE(label_font.bold());
  EXPECT_FALSE(label_font.italic());
  EXPECT_EQ(QFontInfo(window_->font()).pixelSize(), 13);
  // The label is drawn over the bevel.
  EXPECT_EQ(
      window_->children().indexOf(window_->Bevel1) < window_->children().indexOf(window_->Label1),
      true);
}

TEST_F(WindowTest, BevelIsARaisedFrameOfTwoOutlines) {
  const QImage image = window_->Bevel1->grab().toImage();
  const QPalette& palette = window_->Bevel1->palette();
  const QRgb light = palette.color(QPalette::Light).rgb();
  const QRgb dark = palette.color(QPalette::Dark).rgb();
  ASSERT_NE(light, dark);
  const int w = image.width();
  const int h = image.height();
  struct Pixel {
    int x, y;
    QRgb colour;
  };
  // The dark outline is the light one shifted by one pixel right and down. For the 236 by 60 bevel
  // the light corners run from (0,0) to (234,58) and the dark ones from (1,1) to (235,59). Points
  // where the outlines cross, such as (234,1), are left out.
  for (const Pixel p : {Pixel{0, 0, light}, Pixel{w - 2, 0, light}, Pixel{0, h - 2, light},
                        Pixel{w - 2, h - 2, light}, Pixel{1, 1, dark}, Pixel{w - 1, h - 1, dark},
                        Pixel{w - 1, 1, dark}, Pixel{1, h - 1, dark}}) {
    EXPECT_EQ(image.pixel(p.x, p.y) & 0xFFFFFF, p.colour & 0xFFFFFF) << p.x << "," << p.y;
  }
  EXPECT_NE(image.pixel(w / 2, h / 2) & 0xFFFFFF, light & 0xFFFFFF);
  EXPECT_NE(image.pixel(w / 2, h / 2) & 0xFFFFFF, dark & 0xFFFFFF);
}

TEST_F(WindowTest, CentredEachTimeItTurnsFromHiddenToShown) {
  struct Case {
    int width, height;
    int left, top;
  };
  const Case cases[] = {
      {251, 102, 386, 333},  // (1024 - 251) / 2 = 386, (768 - 102) / 2 = 333
      {251, 773, 386, -2},   // 5 pixels taller than the screen: -5 / 2 truncates to -2
      {1029, 102, -2, 333},  // 5 pixels wider
      {1024, 768, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case starts hidden and at 10, 10, so the expected position can only come from the
    // centring on show; the hide at the end prepares the next case.
    window_->SetWidth(c.width);
    window_->SetHeight(c.height);
    window_->SetLeft(10);
    window_->SetTop(10);
    window_->show();
    EXPECT_EQ(window_->Top(), c.top) << c.width << "x" << c.height;
    EXPECT_EQ(window_->Left(), c.left) << c.width << "x" << c.height;
    EXPECT_EQ(window_->Width(), c.width);
    EXPECT_EQ(window_->Height(), c.height);
    window_->hide();
  }
}

// The loop's start shows only the taskbar entry: the window is not shown, so FormShow waits for
// the first restore; minimizing and restoring later leave the window where it was put.
TEST_F(WindowTest, CentredWhenFirstRestoredNotAtTheMinimizedStart) {
  ui::SetMainWindow(*app_, window_.get());
  QPoint at_start, first_restored, restored_again;
  app_->Post([&] {
    at_start = {window_->Left(), window_->Top()};
    window_->showNormal();
    first_restored = {window_->Left(), window_->Top()};
    window_->showMinimized();
    // Moves the window off centre while it is minimized; a second centring on restore would give
    // (386, 333) instead of (10, 20).
    window_->SetLeft(10);
    window_->SetTop(20);
    window_->showNormal();
    restored_again = {window_->Left(), window_->Top()};
    app_->PostQuit();
  });
  EXPECT_EQ(app_->Run(), 0);
  EXPECT_EQ(at_start, QPoint(467, 183));  // the stored position
  EXPECT_EQ(first_restored, QPoint(386, 333));
  EXPECT_EQ(restored_again, QPoint(10, 20));
}

// Closing the window while clients hold objects asks "COM Server Warning" first.
TEST_F(WindowTest, ClosingAsksWhileObjectsLive) {
  struct Case {
    int64_t object_count;
    ui::Answer answer;
    bool asked;
    bool loop_ended_by_close;
  };
  const Case cases[] = {
      {0, ui::Answer::kNo, false, true},
      {1, ui::Answer::kYes, true, true},
      {1, ui::Answer::kNo, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object_count);
    std::optional<ui::MessageRequest> seen;
    ui::SetMessageHookForTesting([&](const ui::MessageRequest& r) {
      seen = r;
      return c.answer;
    });
    ui::SetMainWindow(*app_, window_.get());
    app_->SetMayClose([&] { return app::MayCloseServer(c.object_count); });
    window_->showNormal();
    bool still_serving = false;
    bool still_visible = false;
    // The inner task is posted after the close. If the close ended the loop, it does not run and
    // both flags stay false; if the close was refused, it runs, records the window's state and
    // ends the loop itself. Run returns 0 either way.
    app_->Post([&] {
      window_->close();
      app_->Post([&] {
        still_serving = true;
        still_visible = window_->isVisible();
        app_->PostQuit();
      });
    });
    EXPECT_EQ(app_->Run(), 0);
    EXPECT_EQ(seen.has_value(), c.asked);
    if (seen) {
      EXPECT_EQ(seen->caption, app::kClosingQuestionCaption);
      EXPECT_EQ(seen->text, app::kClosingQuestionText);
      EXPECT_EQ(seen->icon, ui::Icon::kWarning);
      EXPECT_EQ(seen->buttons, ui::Buttons::kYesNo);
      EXPECT_EQ(seen->default_answer, ui::Answer::kNo);
    }
    EXPECT_EQ(still_serving, !c.loop_ended_by_close);
    EXPECT_EQ(still_visible, !c.loop_ended_by_close);
  }
}

}  // namespace
