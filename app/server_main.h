// The main block of the server process pro_dorva: the start-up in its order, the message loop,
// the exit code and the end of the process. The program supplies what lives above app/ (the
// class factories, the endpoint that clients reach the class objects through) as ServerParts.
//
// Start-up, in order: the settings; the regional settings, read again on SIGHUP by the main
// thread; the start mode from the command line into ComServer; the class factories; the
// application object and its back end (COM's main-thread apartment is the main thread's message
// loop); ComServer.Initialize, which writes or removes the registration and, when the process
// serves, registers the class objects suspended and resumes them; the endpoint published; the
// title "Server 1.0"; the window (with a display); the message loop. After register and
// unregister the process ends with 0, without title, window or message. An exception that
// leaves this block is shown in the "Application Error" box and the process ends with 1.
//
// Main thread only; runs once per process.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/com/comserver.h"
#include "platform/settings/settings.h"

namespace app {

inline constexpr char kApplicationTitle[] = "Server 1.0";

struct ServerParts {
  // Makes the process's class factories; each enters ComServer's list when it is made and
  // leaves it (withdrawing its class object) when it is destroyed at the end of the process.
  std::function<std::vector<std::unique_ptr<com::TComObjectFactory>>(const settings::Settings&)>
      create_factories;
  // Runs a task on the main thread's message loop (any thread may call it while the loop may
  // still run; a task the loop drops because it ended is destroyed without running).
  using MainThreadPost = std::function<void(std::function<void()> task)>;
  // Publishes the endpoint once the class objects are resumed and returns the step that
  // removes it; empty when the program has no endpoint.
  std::function<std::function<void()>(const settings::Settings&, MainThreadPost post_to_main)>
      publish_endpoint;
};

// Runs the process's main block and returns its exit code.
int RunServer(int argc, char** argv, const ServerParts& parts);

}  // namespace app
