/*
 * Runs MayCloseServer with a hook that plays the person at the machine, and checks both the result
 * and whether a box was requested at all. Where one was, its texts, icon, buttons and preselected
 * answer are compared too.
 */
#include "app/closing_question.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/ui/message_box.h"

namespace app {
namespace {

struct Case {
  int64_t object_count;
  ui::Answer answer;
  bool asked;
  bool may_close;
};

TEST(ClosingQuestionTest, AskedOnlyWhileObjectsLive) {
  // The first case has No ready as the answer, yet closing is allowed: with no objects the hook is
  // never reached.
  const Case cases[] = {
      {0, ui::Answer::kNo, false, true},
      {1, ui::Answer::kYes, true, true},
      {1, ui::Answer::kNo, true, false},
      {3, ui::Answer::kNo, true, false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a request from an earlier case cannot pass for one of this
    // case.
    std::optional<ui::MessageRequest> seen;
    ui::SetMessageHookForTesting([&](const ui::MessageRequest& r) {
      seen = r;
      return c.answer;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(MayCloseServer(c.object_count), c.may_close) << c.object_count;
    testing::internal::GetCapturedStderr();
    ui::SetMessageHookForTesting(nullptr);
    ASSERT_EQ(seen.has_value(), c.asked) << c.object_count;
    if (!seen) continue;
    EXPECT_EQ(seen->caption, "COM Server Warning");
    EXPECT_EQ(seen->text,
              "There are still active COM objects in this application.  One or more clients may "
              "have references to these objects, so manually closing this application may cause "
              "those client application(s) to fail.\r\n\r\nAre you sure you want to close this "
              "application?");
    EXPECT_EQ(seen->icon, ui::Icon::kWarning);
    EXPECT_EQ(seen->buttons, ui::Buttons::kYesNo);
    EXPECT_EQ(seen->default_answer, ui::Answer::kNo);
  }
}

}  // namespace
}  // namespace app
