// Message boxes: a text, a caption, an icon and one or two buttons, modal for the whole task and
// without an owner window. Any thread may show one and waits for its answer.
//
// With a display (the Qt back end) the box is a widget, and widgets live on the main thread: a
// box that another thread asks for is shown by the main thread, while the asking thread waits.
// The main thread shows those boxes when its message loop runs, and inside WaitServingMessages
// when it has to block on another thread that may ask for one. Once the message loop has ended,
// and always without a display, a box is one line on standard error that begins with its caption;
// an OK box answers OK and a question answers its default.
//
// Texts are UTF-8 (8-bit text in another ANSI code page is converted by the caller); line breaks
// are CR LF.
#pragma once

#include <functional>
#include <string>

namespace ui {

enum class Buttons { kOk, kYesNo };
enum class Icon { kStop, kWarning, kInformation };
enum class Answer { kOk, kYes, kNo };

struct MessageRequest {
  std::string text;
  std::string caption;
  Buttons buttons = Buttons::kOk;
  Icon icon = Icon::kInformation;
  Answer default_answer = Answer::kOk;
};

Answer ShowMessage(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                   Answer default_answer);

// The line a box without a display writes: the caption, ": ", then the text's lines joined by
// single blanks (empty lines left out), so that one box stays one line of a log.
std::string HeadlessLine(const MessageRequest& request);

// Main thread only: blocks until done() is true, showing meanwhile the boxes that other threads
// ask for (so a thread this one waits for can still ask its question). done() is checked on entry
// and again after every WakeMainThread() call; it must not itself show a box.
void WaitServingMessages(const std::function<bool()>& done);
// Any thread: makes WaitServingMessages check its condition again.
void WakeMainThread();

// True on the process's main thread (the thread that created the Application, or without one
// the thread that started the program).
bool IsMainThread();

// Tests: the hook sees every box as the back end shows it (the Qt box's own caption, text,
// buttons and default) and gives the answer in place of the person at the machine. Without a
// display the line on standard error is still written. An empty hook removes it.
using MessageHook = std::function<Answer(const MessageRequest&)>;
void SetMessageHookForTesting(MessageHook hook);

}  // namespace ui
