// The program pro_dorva as a process, headless, each case with its own settings, registry
// store, database path and runtime folder: which start mode each command line gives, what it
// leaves in the registry, the exit codes, refused registry keys in each mode, the stop by
// SIGTERM and SIGINT, a bad settings file at start and on SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/dorva_client.h"
#include "platform/com/guid.h"
#include "platform/registry/store.h"
#include "platform/remoting/server.h"
#include "tests/e2e/server_process.h"
#include "tests/support/fbtest.h"

namespace {

using e2e::ServerProcess;
using e2e::WaitFor;

constexpr char kClassId[] = "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";
constexpr char kClassKey[] = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";
constexpr char kLocalServerKey[] = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\\LocalServer32";
constexpr char kProgIdKey[] = "pro_dorva.dorva";
constexpr char kTypeLibKey[] = "TypeLib\\{89F90985-7531-4A22-87A6-327629E22A3F}";
constexpr char kTypeLibVersionKey[] = "TypeLib\\{89F90985-7531-4A22-87A6-327629E22A3F}\\1.0";

constexpr char kHeadlessServer[] =
    "[server]\nHeadless = yes\nRuntimeDir = run\n"
    "[registry]\nStore = registry.db\n";

// One installation: its settings, registry store, runtime folder and database path (the file is
// not made: a module opens its connection only at its first statement, and no case here runs
// one).
class StartupTest : public testing::Test {
 protected:
  StartupTest() : installation_(fbtest::Options().NoFile().Settings(kHeadlessServer)) {}

  registry::Store Registry() const {
    return registry::Store(installation_.Folder() + "/registry.db");
  }
  bool Registered() const { return Registry().ReadDefault(kLocalServerKey) == DORVA_PRO_DORVA; }
  bool Unregistered() const {
    const registry::Store store = Registry();
    return store.ReadDefault(kClassKey).empty() && store.ReadDefault(kProgIdKey).empty() &&
           store.ReadDefault(kTypeLibVersionKey).empty();
  }

  // The local endpoint is published once the class object is resumed: from then on the server
  // serves, and a stop signal is its request to close.
  static std::string SocketOf(const fbtest::TestDatabase& site) {
    return remoting::LocalSocketPath(site.Folder() + "/run", com::StringToGuid(kClassId));
  }
  bool WaitUntilServing(ServerProcess& server) { return WaitUntilServing(server, installation_); }
  static bool WaitUntilServing(ServerProcess& server, const fbtest::TestDatabase& site) {
    const std::string socket = SocketOf(site);
    return WaitFor([&] { return server.Ended() || std::filesystem::exists(socket); }) &&
           !server.Ended();
  }

  // A run on a registry of its own making, so that what it writes tells how far it got.
  std::unique_ptr<ServerProcess> StartOnNewRegistry(const std::vector<std::string>& args) {
    std::filesystem::remove(installation_.Folder() + "/registry.db");
    return std::make_unique<ServerProcess>(installation_, args);
  }

  int RunToEnd(const std::vector<std::string>& args) {
    ServerProcess server(installation_, args);
    EXPECT_TRUE(server.Started());
    const int exit_code = server.Wait();
    last_stderr_ = server.Stderr();
    return exit_code;
  }

  fbtest::TestDatabase installation_;
  std::string last_stderr_;
};

enum class Outcome { kEndsAtOnce, kServes };

struct CommandLineCase {
  std::vector<std::string> args;
  Outcome outcome;
};

TEST_F(StartupTest, CommandLineDecidesBetweenRegisteringAndServing) {
  const CommandLineCase cases[] = {
      {{"/regserver"}, Outcome::kEndsAtOnce},
      {{"-RegServer"}, Outcome::kEndsAtOnce},
      {{"/REGSERVER"}, Outcome::kEndsAtOnce},
      {{"/UNREGSERVER", "/REGSERVER"}, Outcome::kEndsAtOnce},
      {{"data", "/RegServer", "C:\\x y"}, Outcome::kEndsAtOnce},
      {{"REGSERVER"}, Outcome::kServes},
      {{"--REGSERVER"}, Outcome::kServes},
      {{"/REGSERVER:1"}, Outcome::kServes},
      {{"/REG"}, Outcome::kServes},
      {{}, Outcome::kServes},
      {{"/REGSERVER", "-Embedding"}, Outcome::kServes},
      {{"/Automation"}, Outcome::kServes},
  };
  for (const CommandLineCase& c : cases) {
    const std::string label = testing::PrintToString(c.args);
    const auto server = StartOnNewRegistry(c.args);
    ASSERT_TRUE(server->Started()) << label;
    if (c.outcome == Outcome::kServes) {
      ASSERT_TRUE(WaitUntilServing(*server)) << label << server->Stderr();
      server->Signal(SIGTERM);
    }
    EXPECT_EQ(server->Wait(), 0) << label;
    EXPECT_EQ(server->Stderr(), "") << label;
    // Every start but unregister writes the whole registration.
    EXPECT_TRUE(Registered()) << label;
    EXPECT_EQ(Registry().ReadDefault(kClassKey), "dorva Object") << label;
  }
}

TEST_F(StartupTest, UnregisterRemovesTheRegistrationAndEnds) {
  ASSERT_EQ(RunToEnd({"-regserver"}), 0);
  ASSERT_TRUE(Registered());
  EXPECT_EQ(RunToEnd({"/unregserver"}), 0);
  EXPECT_EQ(last_stderr_, "");
  EXPECT_TRUE(Unregistered());
  // Unregistering what is not registered ends just as well.
  EXPECT_EQ(RunToEnd({"-UnRegServer"}), 0);
  EXPECT_EQ(last_stderr_, "");
}

struct RefusedKeyCase {
  const char* protected_key;
  std::vector<std::string> args;
  Outcome outcome;
  const char* box_start;  // empty: the start goes on without a word
};

TEST_F(StartupTest, RefusedRegistryKeysFailOnlyWhereTheModeSaysSo) {
  const char kRefusedEntry[] =
      "Application Error: Exception EOleRegistrationError in module pro_dorva at ";
  const char kRefusedLibrary[] =
      "Application Error: Exception EOleSysError in module pro_dorva at ";
  const RefusedKeyCase cases[] = {
      {kClassKey, {"/regserver"}, Outcome::kEndsAtOnce, kRefusedEntry},
      {kClassKey, {}, Outcome::kServes, ""},
      {kClassKey, {"-Embedding"}, Outcome::kServes, ""},
      {kProgIdKey, {"/regserver"}, Outcome::kEndsAtOnce, kRefusedEntry},
      {kTypeLibKey, {}, Outcome::kEndsAtOnce, kRefusedLibrary},
      {kTypeLibKey, {"/regserver"}, Outcome::kEndsAtOnce, kRefusedLibrary},
  };
  for (const RefusedKeyCase& c : cases) {
    const std::string label = std::string(c.protected_key) + " " + testing::PrintToString(c.args);
    std::filesystem::remove(installation_.Folder() + "/registry.db");
    Registry().Protect(c.protected_key);
    ServerProcess server(installation_, c.args);
    ASSERT_TRUE(server.Started()) << label;
    const bool fails = *c.box_start != '\0';
    if (c.outcome == Outcome::kServes) {
      ASSERT_TRUE(WaitUntilServing(server)) << label << server.Stderr();
      server.Signal(SIGTERM);
    }
    EXPECT_EQ(server.Wait(), fails ? 1 : 0) << label;
    const std::string error = server.Stderr();
    if (!fails) {
      EXPECT_EQ(error, "") << label;
      // The refused entry ended the registration: what comes after it was never written.
      EXPECT_EQ(Registry().ReadDefault(kProgIdKey), "") << label;
      continue;
    }
    // One line: the class, the module, 8 hexadecimal digits, the message with its full stop.
    EXPECT_EQ(error.rfind(c.box_start, 0), 0u) << label << error;
    const std::string rest = error.substr(std::string(c.box_start).size());
    ASSERT_GE(rest.size(), 10u) << label << error;
    EXPECT_EQ(rest.substr(0, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos)
        << label << error;
    EXPECT_EQ(rest.substr(8, 2), ". ") << label << error;
    EXPECT_EQ(rest.back(), '\n') << label;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << label << error;
    EXPECT_EQ(rest.substr(10), c.box_start == std::string(kRefusedEntry)
                                   ? "Error creating system registry entry.\n"
                                   : "Error accessing the OLE registry.\n")
        << label;
  }
}

TEST_F(StartupTest, HeadlessServerEndsOnStopSignalsWithZero) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const auto server = StartOnNewRegistry({});
    ASSERT_TRUE(server->Started());
    ASSERT_TRUE(WaitUntilServing(*server)) << server->Stderr();
    server->Signal(signal_number);
    EXPECT_EQ(server->Wait(), 0) << strsignal(signal_number);
    EXPECT_EQ(server->Stderr(), "");
  }
}

TEST_F(StartupTest, BadRegionalSettingsAtStartFailWithTheApplicationErrorBox) {
  std::ofstream(installation_.SettingsPath(), std::ios::app) << "[regional]\nDateSeparator = --\n";
  EXPECT_EQ(RunToEnd({}), 1);
  EXPECT_EQ(
      last_stderr_.rfind("Application Error: Exception SettingsError in module pro_dorva at ", 0),
      0u)
      << last_stderr_;
  EXPECT_NE(last_stderr_.find("DateSeparator"), std::string::npos) << last_stderr_;
}

TEST_F(StartupTest, SettingsReadAgainOnSighupInsideTheLoop) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  // The file now holds a value the regional settings refuse: the reload runs on the main
  // thread, its failure is shown in the box captioned with the title, and the server goes on.
  std::ofstream(installation_.SettingsPath(), std::ios::app) << "[regional]\nCodePage = NOPE-1\n";
  server.Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return server.Stderr().find('\n') != std::string::npos; }));
  const std::string error = server.Stderr();
  EXPECT_EQ(error.rfind("Server 1.0: ", 0), 0u) << error;
  EXPECT_NE(error.find("CodePage"), std::string::npos) << error;
  EXPECT_FALSE(server.Ended());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

struct LastReleaseCase {
  std::vector<std::string> args;
  bool ends;
};

TEST_F(StartupTest, LastReleaseEndsOnlyAServerThatComStarted) {
  const LastReleaseCase cases[] = {{{}, false}, {{"-Embedding"}, true}, {{"/AUTOMATION"}, true}};
  for (const LastReleaseCase& c : cases) {
    const std::string label = testing::PrintToString(c.args);
    const auto server = StartOnNewRegistry(c.args);
    ASSERT_TRUE(WaitUntilServing(*server)) << label << server->Stderr();
    client::ActivateLocal(installation_.Settings()).reset();
    if (c.ends) {
      EXPECT_EQ(server->Wait(), 0) << label;
    } else {
      // Still serving: another client gets an object of its own.
      EXPECT_NE(client::ActivateLocal(installation_.Settings()), nullptr) << label;
      EXPECT_FALSE(server->Ended()) << label;
      server->Signal(SIGTERM);
      EXPECT_EQ(server->Wait(), 0) << label;
    }
    EXPECT_EQ(server->Stderr(), "") << label;
  }
}

// A server that COM started for a client that never came (it gave up, or found another
// server) ends by itself once the client's connect timeout has passed; one that a client
// reached serves on.
TEST_F(StartupTest, AServerComStartedForAClientThatNeverCameEndsByItself) {
  constexpr char kShortConnectTimeout[] = "[client]\nConnectTimeoutMs = 500\n";
  std::ofstream(installation_.SettingsPath(), std::ios::app) << kShortConnectTimeout;
  fbtest::TestDatabase reached_site(
      fbtest::Options().NoFile().Settings(std::string(kHeadlessServer) + kShortConnectTimeout));
  ServerProcess reached(reached_site, {"-Embedding"});
  ASSERT_TRUE(WaitUntilServing(reached, reached_site)) << reached.Stderr();
  std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(reached_site.Settings());

  const auto left = StartOnNewRegistry({"-Embedding"});
  ASSERT_TRUE(WaitUntilServing(*left)) << left->Stderr();
  EXPECT_EQ(left->Wait(), 0);
  EXPECT_EQ(left->Stderr(), "");
  EXPECT_FALSE(std::filesystem::exists(SocketOf(installation_)));

  // The other server's time has passed too, and its object still answers.
  EXPECT_NE(object->AS_GetProviderNames().Type(), com::VT_EMPTY);
  EXPECT_FALSE(reached.Ended());
  object.reset();
  EXPECT_EQ(reached.Wait(), 0);
  EXPECT_EQ(reached.Stderr(), "");
}

// A second server of the class, started by hand or by COM while the first serves, ends at once
// with the Application Error box that names the endpoint; the first serves on.
TEST_F(StartupTest, AServerStartedWhileAnotherServesTheClassEndsWithTheReason) {
  ServerProcess first(installation_, {});
  ASSERT_TRUE(WaitUntilServing(first)) << first.Stderr();
  const std::string box = "Application Error: Exception EOleError in module pro_dorva at ";
  const std::string reason = ". another server already serves '" + SocketOf(installation_) + "'.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-Embedding"}}) {
    const std::string label = testing::PrintToString(args);
    ServerProcess second(installation_, args);
    EXPECT_EQ(second.Wait(), 1) << label;
    const std::string error = second.Stderr();
    EXPECT_EQ(error.rfind(box, 0), 0u) << label << error;
    ASSERT_EQ(error.size(), box.size() + 8 + reason.size()) << label << error;
    EXPECT_EQ(error.substr(box.size() + 8), reason) << label;
  }
  EXPECT_NE(client::ActivateLocal(installation_.Settings()), nullptr);
  EXPECT_FALSE(first.Ended());
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(StartupTest, HeadlessStopSignalEndsTheServerWhileObjectsLive) {
  const auto server = StartOnNewRegistry({"-Embedding"});
  ASSERT_TRUE(WaitUntilServing(*server)) << server->Stderr();
  const std::unique_ptr<client::DorvaProxy> object =
      client::ActivateLocal(installation_.Settings());
  ASSERT_NE(object, nullptr);
  // Nobody can answer the closing question without a display: the signal ends the server.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_EQ(server->Stderr(), "");
}

}  // namespace
