// The server's boundaries, with real processes: its local endpoint admits no other user, it
// opens no TCP port unless the settings name one, its own statements take every value from a
// client as a bound parameter, and the database password shows up in nothing it writes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/dorva_client.h"
#include "platform/db/database.h"
#include "platform/remoting/server.h"
#include "remote/pro_dorva_TLB.h"
#include "tests/e2e/server_process.h"
#include "tests/fault/firebird_server.h"
#include "tests/support/fbtest.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::ServerProcess;
using e2e::WaitFor;

std::string SampleSql() { return ReadFile(DORVA_SAMPLE_SQL); }

std::string ServerSection(const std::string& more = "") {
  return "[server]\nHeadless = yes\nRuntimeDir = run\n" + more +
         "[registry]\nStore = registry.db\n";
}

std::string SocketPath(const fbtest::TestDatabase& site) {
  return remoting::LocalSocketPath(site.Folder() + "/run", pro_dorva_TLB::CLASS_dorva);
}

// Registers the class and starts a standalone server, waiting until it serves.
class RunningServer {
 public:
  explicit RunningServer(const fbtest::TestDatabase& site) : site_(site) {
    ServerProcess registration(site, {"/regserver"});
    EXPECT_EQ(registration.Wait(), 0) << registration.Stderr();
    server_ = std::make_unique<ServerProcess>(site, std::vector<std::string>{});
    serving_ = WaitFor([&] { return server_->Ended() || fs::exists(SocketPath(site)); }) &&
               !server_->Ended();
  }
  ~RunningServer() {
    server_->Signal(SIGTERM);
    server_->Wait();
  }
  bool Serving() const { return serving_; }
  ServerProcess& Process() { return *server_; }

 private:
  const fbtest::TestDatabase& site_;
  std::unique_ptr<ServerProcess> server_;
  bool serving_ = false;
};

// The inodes of the TCP sockets that listen, from the kernel's tables, by local address.
std::vector<std::pair<std::string, std::string>> ListeningTcp() {
  std::vector<std::pair<std::string, std::string>> sockets;  // (inode, local address)
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state == "0A") sockets.emplace_back(inode, local);  // LISTEN
    }
  }
  return sockets;
}

// The local addresses of the TCP sockets that the process listens on.
std::vector<std::string> TcpListenersOf(pid_t pid) {
  std::set<std::string> own;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) own.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> found;
  for (const auto& [inode, local] : ListeningTcp())
    if (own.count(inode)) found.push_back(local);
  return found;
}

TEST(TcpEndpoint, IsOpenOnlyWhereTheSettingsNameIt) {
  const int port = e2e::FreePort();
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  struct Case {
    std::string server_lines;
    std::vector<std::string> listeners;  // as the kernel writes local addresses
  };
  const Case cases[] = {
      {"", {}},
      {"Listen = 127.0.0.1:" + std::to_string(port) + "\n", {std::string("0100007F:") + port_hex}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_lines);
    fbtest::TestDatabase site(fbtest::Options().Settings(ServerSection(c.server_lines)));
    RunningServer server(site);
    ASSERT_TRUE(server.Serving()) << server.Process().Stderr();
    EXPECT_EQ(TcpListenersOf(server.Process().Pid()), c.listeners);
  }
}

// Runs `attempt` in a child process that has become the user nobody; its exit code.
int AsNobody(const std::function<int()>& attempt) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
      ::_exit(100);
    ::_exit(attempt());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LocalEndpoint, RefusesAConnectionFromAnotherUser) {
  fbtest::TestDatabase site(fbtest::Options().Settings(ServerSection()));
  RunningServer server(site);
  ASSERT_TRUE(server.Serving()) << server.Process().Stderr();
  const std::string path = SocketPath(site);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  // Another user gets no connection at all: 0 connected, 1 refused.
  const int refused = AsNobody([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1;
  });
  EXPECT_EQ(refused, 1);
  // The owner is served.
  EXPECT_EQ(client::ReadProviderNames(client::ActivateLocal(site.Settings())->AS_GetProviderNames())
                .size(),
            3u);
}

provider::DataPacket Sales(client::DorvaProxy& object) {
  std::int32_t recs_out = 0;
  com::Variant params, owner_data;
  return client::ReadDataPacket(
      object.AS_GetRecords(u"DSP2", -1, &recs_out, 1, u"", &params, &owner_data));
}

TEST(BoundValues, TextsFromTheClientAreOrdinaryValuesInEveryStatement) {
  fbtest::TestDatabase site(fbtest::Options().Sql(SampleSql()).Settings(ServerSection()));
  {
    RunningServer server(site);
    ASSERT_TRUE(server.Serving()) << server.Process().Stderr();
    std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site.Settings());

    // Selections whose dates hold quotes: compared as the texts they are.
    struct Selection {
      std::u16string from, to;
      std::size_t rows;
    };
    const Selection selections[] = {
        {u"2000-01-01", u"2000-01-02' or '1'='1", 0},
        {u"2005' or ilja <> '", u"2004-12-31", 0},
        {u"2004-01-01", u"2004-12-31'; delete from r_mast; --", 7},
        {u"2004-01-01", u"2004-12-31", 7},
    };
    for (const Selection& s : selections) {
      SCOPED_TRACE(client::WideToUtf8(s.from + u" .. " + s.to));
      object->mast_select(s.from, s.to);
      EXPECT_EQ(Sales(*object).rows.size(), s.rows);
    }

    // A recomputation date holding a quote is no date.
    EXPECT_THROW(object->misu_ilja(u"2004-05-31' or '1'='1"), client::CallError);

    // Parameters of a client's own statement are bound too.
    provider::ParamList params = {
        {"b", std::string("x', hap = 0 where '1'='1"), db::FieldType::kString,
         provider::ParamType::kInput},
        {"i", std::string("2004-01-12"), db::FieldType::kString, provider::ParamType::kInput}};
    com::Variant packed = client::WriteParamList(params), owner_data;
    object->AS_Execute(u"DSP3", u"update r_mast set bigo = :b where ilja = :i and seq = 2", &packed,
                       &owner_data);
  }
  // The server is gone, so the test may open the database file itself.
  EXPECT_EQ(site.Scalar("select count(*) from r_mast"), "13");
  EXPECT_EQ(site.Scalar("select bigo from r_mast where ilja = '2004-01-12' and seq = 2"),
            "x', hap = 0 where '1'='1");
  EXPECT_EQ(site.Scalar("select count(*) from r_mast where hap = 0"), "0");
}

// Every file under `folder` (but the password file) that holds `secret`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& secret,
                                      const std::string& password_file) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path() == password_file) continue;
    if (ReadFile(entry.path()).find(secret) != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

// A Firebird server of the test's own with the sample data, and installations whose module
// reaches it with SYSDBA's password from a file beside the settings or from the environment.
class DatabasePassword : public testing::Test {
 protected:
  DatabasePassword() : data_(fbtest::Options().Sql(SampleSql())) {
    EXPECT_TRUE(firebird_.Start()) << firebird_.Log();
    fault::FirebirdServer::Adopt(data_.DatabasePath());
  }

  std::unique_ptr<fbtest::TestDatabase> Site(bool password_in_file) {
    auto site = std::make_unique<fbtest::TestDatabase>(fbtest::Options().NoFile().Settings(
        ServerSection() + "[Database1]\nSERVER NAME = " + firebird_.Url(data_.DatabasePath()) +
        "\n" + (password_in_file ? "PASSWORD FILE = db.password\n" : "")));
    if (password_in_file) WritePasswordFile(*site, firebird_.Password());
    return site;
  }

  static void WritePasswordFile(const fbtest::TestDatabase& site, const std::string& password) {
    const std::string path = PasswordFile(site);
    std::ofstream(path, std::ios::trunc) << password << "\n";
    ::chmod(path.c_str(), 0600);
  }
  static std::string PasswordFile(const fbtest::TestDatabase& site) {
    return site.Folder() + "/db.password";
  }

  fault::FirebirdServer firebird_;
  fbtest::TestDatabase data_;
};

TEST_F(DatabasePassword, AppearsInNoMessageOutputOrFileOfTheServer) {
  std::unique_ptr<fbtest::TestDatabase> site = Site(true);
  const std::string wrong_password = "Wrong-" + firebird_.Password();
  std::vector<std::string> messages;
  {
    RunningServer server(*site);
    ASSERT_TRUE(server.Serving()) << server.Process().Stderr();
    std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site->Settings());
    object->mast_select(u"2004-01-01", u"2004-12-31");
    EXPECT_EQ(Sales(*object).rows.size(), 7u);
    // Failures of the connection: the server gone, then a login the server refuses.
    firebird_.Stop();
    try {
      object->mast_select(u"2004-01-01", u"2004-12-31");
    } catch (const client::CallError& e) {
      messages.push_back(e.what());
    }
    ASSERT_TRUE(firebird_.Start()) << firebird_.Log();
    WritePasswordFile(*site, wrong_password);
    std::unique_ptr<client::DorvaProxy> refused = client::ActivateLocal(site->Settings());
    try {
      refused->mast_select(u"2004-01-01", u"2004-12-31");
      ADD_FAILURE() << "a wrong password was accepted";
    } catch (const client::CallError& e) {
      messages.push_back(e.what());
    }
  }
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& secret : {firebird_.Password(), wrong_password}) {
    for (const std::string& message : messages)
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_EQ(FilesHolding(site->Folder(), secret, PasswordFile(*site)),
              std::vector<std::string>{});
  }
}

// Sets an environment variable of the test process while it lives (for the programs it starts).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST_F(DatabasePassword, AppearsInNoCoreFileOfAServerThatCrashed) {
  std::ifstream pattern_file("/proc/sys/kernel/core_pattern");
  std::string core_pattern;
  std::getline(pattern_file, core_pattern);
  if (core_pattern.empty() || core_pattern[0] == '|' || core_pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core files go to " << core_pattern << ", not to the process's folder";

  for (const bool password_in_file : {true, false}) {
    SCOPED_TRACE(password_in_file ? "password file" : "password in the environment");
    std::unique_ptr<fbtest::TestDatabase> site = Site(password_in_file);
    std::optional<ScopedVariable> variable;
    if (!password_in_file) variable.emplace(db::kPasswordVariable, firebird_.Password());
    // The server may write a core (no size limit) into its working folder, the site's.
    rlimit before{};
    ::getrlimit(RLIMIT_CORE, &before);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    const fs::path test_folder = fs::current_path();
    fs::current_path(site->Folder());
    {
      RunningServer server(*site);
      fs::current_path(test_folder);
      ::setrlimit(RLIMIT_CORE, &before);
      variable.reset();
      ASSERT_TRUE(server.Serving()) << server.Process().Stderr();
      std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site->Settings());
      object->mast_select(u"2004-01-01", u"2004-12-31");  // connected: the password was used
      server.Process().Signal(SIGABRT);
      server.Process().Wait();
    }
    EXPECT_EQ(FilesHolding(site->Folder(), firebird_.Password(), PasswordFile(*site)),
              std::vector<std::string>{});
  }
}

}  // namespace
