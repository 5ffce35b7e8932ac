// Carries a failed call's error information across the connection: the server takes what the
// called thread set and sends it with the failing result; the client makes it its calling
// thread's error information, so a client reads it as if the call had run in its own thread.
// Both functions act on the calling thread's error information slot only.
#pragma once

#include <optional>

#include "platform/remoting/messages.h"

namespace remoting {

// The calling thread's error information (the slot is cleared), or nullopt when none is set.
std::optional<ErrorInfoData> TakeThreadErrorInfo();

// Makes a new error object with these fields the calling thread's error information.
void SetThreadErrorInfo(const ErrorInfoData& info);

}  // namespace remoting
