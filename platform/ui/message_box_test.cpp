#include "platform/ui/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/settings/settings.h"
#include "platform/ui/application.h"

namespace ui {
namespace {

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

  testing::internal::CaptureStderr();
  EXPECT_EQ(ShowMessage("Shall we?", "Caption", c.buttons, Icon::kWarning, c.default_answer),
            c.expected);
  Answer from_thread = Answer::kOk;
  std::thread([&] {
    from_thread = ShowMessage("Again?", "Caption", c.buttons, Icon::kWarning, c.default_answer);
  }).join();
  EXPECT_EQ(from_thread, c.expected);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Shall we?\nCaption: Again?\n");
}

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

TEST(HeadlessMessageTest, DisplayIgnoredWhenSettingsAskForHeadless) {
  const char* old_display = std::getenv("DISPLAY");
  const std::string saved = old_display != nullptr ? old_display : "";
  setenv("DISPLAY", ":0", 1);
  Application app;
  char name[] = "ui_message_box_test";
  char* argv[] = {name, nullptr};
  app.Initialize(1, argv, settings::Settings::Parse("[Server]\nheadless = yes\n", "test.ini"));
  EXPECT_TRUE(app.Headless());
  if (old_display != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace ui
