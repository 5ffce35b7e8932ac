/*
 * Tests message boxes where no display shows them: the text of the line, the answer returned, and
 * the choice of the headless back end that leads there. Two parameterised suites take their cases
 * from tables, one calling HeadlessLine directly and the other going through ShowMessage on an
 * initialised Application. The remaining tests call ShowMessage with no Application, or check
 * Headless() after Initialize under a changed environment. Standard error and the environment
 * belong to the whole process, so each capture is ended and each changed variable put back within
 * its test.
 */
#include "platform/ui/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/settings/settings.h"
#include "platform/ui/application.h"

namespace ui {
namespace {

// Names an X display (and no Wayland one) for one test, and puts the old values back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* display) {
    for (Saved& s : saved_) {
      const char* value = std::getenv(s.name);
      s.had = value != nullptr;
      // The text is copied because the setenv and unsetenv calls below may invalidate the pointer
      // that getenv returned.
      if (s.had) s.value = value;
    }
    setenv("DISPLAY", display, 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  ~ScopedDisplay() {
    for (const Saved& s : saved_) {
      if (s.had) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        // A variable that was absent is removed again, since setting it to an empty text would
        // leave it present.
        unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had = false;
    std::string value;
  };
  Saved saved_[2] = {{"DISPLAY", false, {}}, {"WAYLAND_DISPLAY", false, {}}};
};

struct LineCase {
  std::string caption;
  std::string text;
  std::string line;
};

class HeadlessLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(HeadlessLineTest, OneLineBeginningWithTheCaption) {
  MessageRequest request;
  request.caption = GetParam().caption;
  request.text = GetParam().text;
  EXPECT_EQ(HeadlessLine(request), GetParam().line);
}

// In "first.\r\n\r\nsecond?" the first piece ends at index 6; the next three searches stop where
// they start, so those empty pieces add nothing and a single blank precedes "second?". The empty
// text passes through the loop once and adds nothing, which leaves the caption and colon without a
// trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Texts, HeadlessLineTest,
    testing::Values(LineCase{"DAX Error", "Unable to complete network request.",
                             "DAX Error: Unable to complete network request."},
                    LineCase{
                        "Application Error",
                        "Exception EOleRegistrationError in module pro_dorva at 0001F2A0.\r\n"
                        "Error creating system registry entry.\r\n",
                        "Application Error: Exception EOleRegistrationError in module pro_dorva at "
                        "0001F2A0. Error creating system registry entry."},
                    LineCase{"COM Server Warning", "first.\r\n\r\nsecond?",
                             "COM Server Warning: first. second?"},
                    LineCase{"Server 1.0", "a\nb\rc", "Server 1.0: a b c"},
                    LineCase{"Server 1.0", "", "Server 1.0:"}));

struct AnswerCase {
  Buttons buttons;
  Answer default_answer;
  Answer expected;
};

class HeadlessAnswerTest : public testing::TestWithParam<AnswerCase> {};

// Without a display nobody can answer: a question takes its default, an OK box answers OK. The
// same holds without an Application, on the main thread or another one.
TEST_P(HeadlessAnswerTest, AnswersDefaultAndWritesTheLine) {
  const AnswerCase c = GetParam();
  Application app;
  char name[] = "ui_message_box_test";
  char* argv[] = {name, nullptr};
  app.Initialize(1, argv, settings::Settings::Parse("[server]\nHeadless = true\n", "test.ini"));
  ASSERT_TRUE(app.Headless());

  // Capturing starts after Initialize, so the comparison below covers the output of the two boxes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ShowMessage("Shall we?", "Caption", c.buttons, Icon::kWarning, c.default_answer),
            c.expected);
  Answer from_thread = Answer::kOk;
  // The join comes before the answer and the captured text are read, so the thread's write is
  // complete and its line stands second.
  std::thread([&] {
    from_thread = ShowMessage("Again?", "Caption", c.buttons, Icon::kWarning, c.default_answer);
  }).join();
  EXPECT_EQ(from_thread, c.expected);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Shall we?\nCaption: Again?\n");
}

// In the last case ShowMessage replaces the default kNo by kOk, because the box has only the OK
// button.
INSTANTIATE_TEST_SUITE_P(Boxes, HeadlessAnswerTest,
                         testing::Values(AnswerCase{Buttons::kYesNo, Answer::kNo, Answer::kNo},
                                         AnswerCase{Buttons::kYesNo, Answer::kYes, Answer::kYes},
                                         AnswerCase{Buttons::kOk, Answer::kNo, Answer::kOk}));

TEST(HeadlessMessageTest, WithoutApplicationTheBoxIsALine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      ShowMessage("Database unavailable", "DAX Error", Buttons::kOk, Icon::kStop, Answer::kOk),
      Answer::kOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DAX Error: Database unavailable\n");
}

#if !defined(DORVA_UI_QT) || defined(DORVA_UI_XCB)
// A DISPLAY left behind by a closed session names no server: the start is headless, not Qt's
// fatal error.
TEST(HeadlessMessageTest, UnreachableDisplayGivesHeadless) {
  // Declared before the Application, so the old environment returns only after the Application is
  // destroyed.
  const ScopedDisplay display("unix:63999");
  Application app;
  char name[] = "ui_message_box_test";
  char* argv[] = {name, nullptr};
  app.Initialize(1, argv, settings::Settings::Parse("", "test.ini"));
  EXPECT_TRUE(app.Headless());
}
#endif

TEST(HeadlessMessageTest, DisplayIgnoredWhenSettingsAskForHeadless) {
  const ScopedDisplay display(":0");
  Application app;
  char name[] = "ui_message_box_test";
  char* argv[] = {name, nullptr};
  app.Initialize(1, argv, settings::Settings::Parse("[Server]\nheadless = yes\n", "test.ini"));
  EXPECT_TRUE(app.Headless());
}

}  // namespace
}  // namespace ui
