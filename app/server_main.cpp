#include "app/server_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "app/app_error.h"
#include "app/closing_question.h"
#include "app/command_line.h"
#include "app/regional_reload.h"
#include "platform/regional/regional.h"
#include "platform/ui/application.h"

#ifdef DORVA_UI_QT
#include "app/Unt_Server.h"
#include "platform/ui/qt_window.h"
#endif

namespace app {
namespace {

com::StartMode ToComServerMode(StartMode mode) {
  switch (mode) {
    case StartMode::kAutomation:
      return com::StartMode::kAutomation;
    case StartMode::kRegister:
      return com::StartMode::kRegister;
    case StartMode::kUnregister:
      return com::StartMode::kUnregister;
    case StartMode::kStandalone:
      break;
  }
  return com::StartMode::kStandalone;
}

// Runs the removal step of the published endpoint when the block it guards ends, however it
// ends.
class EndpointGuard {
 public:
  EndpointGuard() = default;
  ~EndpointGuard() { Remove(); }
  EndpointGuard(const EndpointGuard&) = delete;
  EndpointGuard& operator=(const EndpointGuard&) = delete;

  void Hold(std::function<void()> remove) { remove_ = std::move(remove); }
  void Remove() {
    std::function<void()> remove = std::move(remove_);
    remove_ = nullptr;
    if (remove) remove();
  }

 private:
  std::function<void()> remove_;
};

// The quit request of ComServer points at the application; it must not outlive it.
class QuitRequestGuard {
 public:
  QuitRequestGuard(com::TComServer& server, ui::Application& application) : server_(server) {
    server_.SetQuitRequest([&application] { application.PostQuit(); });
  }
  ~QuitRequestGuard() { server_.SetQuitRequest(nullptr); }
  QuitRequestGuard(const QuitRequestGuard&) = delete;
  QuitRequestGuard& operator=(const QuitRequestGuard&) = delete;

 private:
  com::TComServer& server_;
};

// Once the endpoint is gone every connection has given back its objects, and each goes on its
// own thread, its module detaching from the database. An object is given this long to go: a
// process cut off inside a detach leaves the embedded engine's shared lock table locked for
// the next process that opens the database. An object still inside a call keeps it longer.
constexpr auto kObjectsEndBound = std::chrono::seconds(5);

void WaitForReleasedObjects(const com::TComServer& server) {
  const auto give_up = std::chrono::steady_clock::now() + kObjectsEndBound;
  while (server.ObjectCount() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Objects that clients still hold live on threads of their own; the process ends without
// waiting for them and without running the destructors that those threads may still use.
[[noreturn]] void EndWithObjectsAlive(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

// A start that fails before the application exists (a settings file it refuses, for one) still
// shows its box on the display: an application is made for it from what the settings file says
// as far as it can be read, else from the defaults. Null when none can be made; the box is then
// its line on standard error.
std::unique_ptr<ui::Application> ApplicationForTheBox(int argc, char** argv) {
  settings::Settings settings;
  try {
    settings = settings::Settings::Load();
  } catch (...) {
  }
  try {
    auto application = std::make_unique<ui::Application>();
    application->Initialize(argc, argv, settings);
    return application;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

int RunServer(int argc, char** argv, const ServerParts& parts) {
  std::unique_ptr<ui::Application> application;
  try {
    const settings::Settings settings = settings::Settings::Load();
    regional::Load(settings);
    regional::InstallReloadOnSighup(settings.Path());

    // What the COM server object and the class factories do while the units start.
    com::TComServer& server = com::ComServer();
    server.SetStartMode(ToComServerMode(ParseStartMode(argc, argv)));
    std::vector<std::unique_ptr<com::TComObjectFactory>> factories;
    if (parts.create_factories) factories = parts.create_factories(settings);

    // Application.Initialize: the back end, then the COM server's start-up steps. The quit
    // request is in place before any class object can be reached.
    application = std::make_unique<ui::Application>();
    application->Initialize(argc, argv, settings);
    const RegionalReloadRelay reload_relay(*application);
    const QuitRequestGuard quit_request(server, *application);
    if (!server.Initialize()) return 0;  // register or unregister: the work is done
    EndpointGuard endpoint;
    if (parts.publish_endpoint) {
      ui::Application* const loop = application.get();
      endpoint.Hold(parts.publish_endpoint(
          settings, [loop](std::function<void()> task) { loop->Post(std::move(task)); }));
    }

    application->SetTitle(kApplicationTitle);
    // Without a display nobody can answer the closing question: SIGTERM and SIGINT are a
    // service manager's request to stop, and they end the server.
    const bool headless = application->Headless();
    application->SetMayClose(
        [headless, &server] { return headless || MayCloseServer(server.ObjectCount()); });
#ifdef DORVA_UI_QT
    std::unique_ptr<TFrm_Sever> window;
    if (!headless) {
      window = std::make_unique<TFrm_Sever>();
      ui::SetMainWindow(*application, window.get());
    }
#endif
    const int exit_code = application->Run();
#ifdef DORVA_UI_QT
    window.reset();
#endif
    endpoint.Remove();
    WaitForReleasedObjects(server);
    if (server.ObjectCount() > 0) EndWithObjectsAlive(exit_code);
    return exit_code;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!application) application = ApplicationForTheBox(argc, argv);
    return ReportStartupFailure(error);
  }
}

}  // namespace app
