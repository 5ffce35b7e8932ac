// The closing question: the condition that closing the main window, and the desktop session's
// request to log out, must pass while clients still hold objects of the server. The main thread
// asks it (it shows a message box); the object count is read once by the caller.
#pragma once

#include <cstdint>

namespace app {

inline constexpr char kClosingQuestionCaption[] = "COM Server Warning";
// Two blanks follow the first full stop; the question proper stands after two line breaks.
inline constexpr char kClosingQuestionText[] =
    "There are still active COM objects in this application.  One or more clients may have "
    "references to these objects, so manually closing "
    "this application may cause those client application(s) to fail."
    "\r\n\r\n"
    "Are you sure you want to close this application?";

// True when the server may close: at once while no object, lock or activation is alive;
// otherwise only when the person at the machine answers Yes (No is preselected).
bool MayCloseServer(int64_t object_count);

}  // namespace app
