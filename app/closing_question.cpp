/*
 * Lets the server close at once when the count is zero or negative, otherwise only on a Yes.
 */
#include "app/closing_question.h"

#include "platform/ui/message_box.h"

namespace app {

bool MayCloseServer(int64_t object_count) {
  if (object_count <= 0) return true;
  return ui::ShowMessage(kClosingQuestionText, kClosingQuestionCaption, ui::Buttons::kYesNo,
                         ui::Icon::kWarning, ui::Answer::kNo) == ui::Answer::kYes;
}

}  // namespace app
