// The server and its clients as processes, each case with its own settings, registry store,
// database and runtime folder: the dorva command starting the registered server in automation
// mode and the server's end after the last release; a standalone server that outlives its
// clients; the TCP endpoint's admission by the class's "Sockets" value; a client killed inside
// a call and a client that sends a malformed frame, neither of which disturbs the others; two
// clients at once with a module each; a row of every column type fetched, changed and applied
// again through the library and through the dorva command; a frame that stops halfway and a
// client beyond the connection limit, each refused without disturbing the others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/dorva_client.h"
#include "client/json.h"
#include "platform/registry/store.h"
#include "platform/remoting/channel.h"
#include "platform/remoting/messages.h"
#include "platform/remoting/server.h"
#include "platform/remoting/socket_io.h"
#include "remote/pro_dorva_TLB.h"
#include "tests/e2e/server_process.h"
#include "tests/support/fbtest.h"

extern char** environ;

namespace {

using e2e::FreePort;
using e2e::OrphanReaper;
using e2e::ReadFile;
using e2e::ServerProcess;
using e2e::WaitFor;

constexpr char kClassKey[] = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";
// The settings of an installation, with further lines for its [server] section.
std::string Installation(const std::string& server_lines) {
  return "[server]\nHeadless = yes\nRuntimeDir = run\n" + server_lines +
         "[registry]\nStore = registry.db\n";
}

std::string SampleSql() { return ReadFile(DORVA_SAMPLE_SQL); }

struct DorvaRun {
  int exit_code = -1;
  std::string out, err;
};

class RemotingTest : public testing::Test {
 protected:
  explicit RemotingTest(const std::string& server_lines = "")
      : installation_(fbtest::Options().Sql(SampleSql()).Settings(Installation(server_lines))) {
    ServerProcess registration(installation_, {"/regserver"});
    EXPECT_EQ(registration.Wait(), 0) << registration.Stderr();
  }

  std::string SocketPath() const {
    return remoting::LocalSocketPath(installation_.Folder() + "/run", pro_dorva_TLB::CLASS_dorva);
  }

  bool WaitUntilServing(ServerProcess& server) {
    return WaitFor([&] { return server.Ended() || std::filesystem::exists(SocketPath()); }) &&
           !server.Ended();
  }

  // Runs the dorva command with the case's settings and `input` on its standard input.
  DorvaRun Dorva(const std::vector<std::string>& args, const std::string& input = "") {
    return Finish(Spawn(args, input));
  }

  // The dorva command started with its output in files of its own; Finish waits for it.
  struct Spawned {
    pid_t pid = -1;
    std::string base;
  };
  // With `input_fd`, standard input is that descriptor instead of a file holding `input`.
  Spawned Spawn(const std::vector<std::string>& args, const std::string& input = "",
                int input_fd = -1) {
    Spawned spawned{-1, installation_.Folder() + "/dorva" + std::to_string(++runs_)};
    const std::string& base = spawned.base;
    std::ofstream(base + ".in") << input;
    std::vector<std::string> argv_text{DORVA_DORVA};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text{"PRO_DORVA_CONFIG=" + installation_.SettingsPath()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("PRO_DORVA_CONFIG=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, (base + ".in").c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      spawned.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
  }

  static DorvaRun Finish(const Spawned& spawned) {
    DorvaRun run;
    if (spawned.pid > 0) {
      int status = 0;
      if (WaitFor([&] { return ::waitpid(spawned.pid, &status, WNOHANG) == spawned.pid; })) {
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        ::kill(spawned.pid, SIGKILL);
        ::waitpid(spawned.pid, &status, 0);
      }
    }
    run.out = ReadFile(spawned.base + ".out");
    run.err = ReadFile(spawned.base + ".err");
    return run;
  }

  std::unique_ptr<client::DorvaProxy> Activate() {
    return client::ActivateLocal(installation_.Settings());
  }

  static provider::DataPacket AllSales(client::DorvaProxy& object) {
    std::int32_t recs_out = 0;
    com::Variant params, owner_data;
    return client::ReadDataPacket(
        object.AS_GetRecords(u"DSP2", -1, &recs_out, 1, u"", &params, &owner_data));
  }

  fbtest::TestDatabase installation_;
  int runs_ = 0;
};

// A connection of the test's own on the local endpoint, past the handshake.
remoting::Socket RawConnection(const std::string& path) {
  remoting::Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  remoting::WriteAll(s.Fd(), remoting::EncodeRequest(remoting::HelloRequest{}, 0));
  std::vector<std::uint8_t> frame;
  if (!remoting::ReadFrame(s.Fd(), remoting::kDefaultMaxFrameBytes, &frame)) return {};
  return s;
}

remoting::Reply Exchange(const remoting::Socket& s, const remoting::Request& request) {
  remoting::WriteAll(s.Fd(), remoting::EncodeRequest(request, 1));
  std::vector<std::uint8_t> frame;
  EXPECT_TRUE(remoting::ReadFrame(s.Fd(), remoting::kDefaultMaxFrameBytes, &frame));
  return remoting::DecodeReply(frame, remoting::kProtocolVersion);
}

TEST_F(RemotingTest, DorvaStartsTheServerForOneObjectAndTheServerEndsAfterTheLastRelease) {
  OrphanReaper reaper;
  const DorvaRun run = Dorva({},
                             "misu_ilja 2004-05-31\n"
                             "mast_select 2004-01-01 2004-12-31\n"
                             "records DSP2 2\n"
                             "records DSP2 -1\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The two pages of one fetch on the same object: two rows, then the other five of 2004.
  const std::size_t first = run.out.find("RecsOut: 2\n");
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("RecsOut: 5\n", first), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("2003-"), std::string::npos) << run.out;

  EXPECT_EQ(reaper.WaitForOne(), 0) << "the server started in automation mode";
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  EXPECT_NE(installation_.Scalar("select count(*) from r_hyunjang where job_date = '2004-05-31'"),
            "0");
}

// The exit codes of the servers the test's clients started and that have ended by now; with
// `all`, waits until every one of them has ended.
std::vector<int> EndedServers(bool all) {
  std::vector<int> exit_codes;
  pid_t pid = 0;
  const auto next = [&] {
    int status = 0;
    pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      exit_codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return pid < 0 || (pid == 0 && !all);  // none left (ECHILD), or none has ended yet
  };
  if (!WaitFor(next)) ADD_FAILURE() << "a server the clients started does not end";
  return exit_codes;
}

// A script's loop of calls with no server running: each call starts the server it needs, and
// that server ends when the call lets go, while the next call is already looking for one. No
// call meets the ending server or finds the database still held by it.
TEST_F(RemotingTest, CallsOneAfterAnotherEachFindOrStartTheServerTheyNeed) {
  OrphanReaper reaper;
  struct Call {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
    const char* err;  // empty: nothing on standard error
  };
  const Call calls[] = {
      {{"misu_ilja", "2004-05-31"}, 0, "", ""},
      {{"misu_ilja", "2004-13-45"}, 1, "", "error 0x8000FFFF: '2004-13-45' is not a valid date\n"},
      {{"records", "DSP3", "-1", "select count(*) as n from r_mast"}, 0, "\n13\n", ""},
      {{"records", "DSP9", "1"}, 1, "", "error 0x8000FFFF: Provider not exported: DSP9\n"},
      {{"providers"}, 0, "DSP1\nDSP2\nDSP3\n", ""},
  };
  constexpr int kCalls = 200;
  std::vector<int> servers;
  std::vector<std::string> err_files;
  for (int i = 0; i < kCalls; ++i) {
    const Call& c = calls[i % std::size(calls)];
    const Spawned spawned = Spawn(c.args);
    const DorvaRun run = Finish(spawned);
    ASSERT_EQ(run.exit_code, c.exit_code) << "call " << i << ": " << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << "call " << i << ": " << run.out;
    EXPECT_EQ(run.err, c.err) << "call " << i;
    err_files.push_back(spawned.base + ".err");
    for (int exit_code : EndedServers(false)) servers.push_back(exit_code);
  }
  for (int exit_code : EndedServers(true)) servers.push_back(exit_code);
  EXPECT_FALSE(servers.empty());
  EXPECT_EQ(servers, std::vector<int>(servers.size(), 0));
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  // A server writes its notices where its client does: nothing came after the client's end.
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(ReadFile(err_files[i]), calls[i % std::size(calls)].err) << "call " << i;
  }
}

// Clients started together while no server serves the class: one server starts, and every
// client gets its object from it. Each client holds its object until every one has answered
// (its commands come through a pipe that stays open until then), so they all need a server at
// the same time.
TEST_F(RemotingTest, ClientsStartedTogetherWithNoServerStartOneAndAllSucceed) {
  OrphanReaper reaper;
  constexpr int kRounds = 6;
  constexpr int kClients = 8;
  const std::string command = "records DSP3 -1 \"select count(*) as n from r_mast\"\n";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Spawned> clients;
    std::vector<int> inputs;
    for (int i = 0; i < kClients; ++i) {
      int pipe_fds[2];
      ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      ASSERT_EQ(::write(pipe_fds[1], command.data(), command.size()),
                static_cast<ssize_t>(command.size()));
      clients.push_back(Spawn({}, "", pipe_fds[0]));
      ::close(pipe_fds[0]);
      inputs.push_back(pipe_fds[1]);
    }
    for (const Spawned& spawned : clients) {
      EXPECT_TRUE(WaitFor([&] {
        siginfo_t ended{};
        ::waitid(P_PID, spawned.pid, &ended, WEXITED | WNOHANG | WNOWAIT);
        return ended.si_pid != 0 ||
               ReadFile(spawned.base + ".out").find("\n13\n") != std::string::npos;
      }));
    }
    for (int input : inputs) ::close(input);
    for (const Spawned& spawned : clients) {
      const DorvaRun run = Finish(spawned);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out.find("\n13\n"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    }
    // One server served them all: it ends with the last release, and no other was started.
    EXPECT_EQ(EndedServers(true), std::vector<int>{0});
  }
}

TEST_F(RemotingTest, ApplyWritesTheChangesAndReportsEachRowThatFailed) {
  OrphanReaper reaper;
  const std::string file = installation_.Folder() + "/changes.json";
  std::ofstream(file) << R"({
    "inserted": [{"ILJA": "2004-06-01", "SEQ": 1, "HAP": 1000}],
    "changed": [{"old": {"ILJA": "2004-01-12", "SEQ": 2, "HAP": 40000}, "new": {"HAP": 41000}}],
    "deleted": [{"ILJA": "2004-01-12", "SEQ": 9, "HAP": 1}]
  })";
  const DorvaRun run = Dorva({}, "mast_select 2004-01-01 2004-12-31\napply DSP2 -1 " + file + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "ErrorCount: 1\ndeleted[0]: Record not found or changed by another user\n");
  ASSERT_EQ(reaper.WaitForOne(), 0);
  EXPECT_EQ(installation_.Scalar("select hap from r_mast where ilja = '2004-01-12' and seq = 2"),
            "41000");
  EXPECT_EQ(installation_.Scalar("select count(*) from r_mast where ilja = '2004-06-01'"), "1");
}

TEST_F(RemotingTest, AStandaloneServerKeepsServingAfterItsClientsAreGone) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  for (int client = 0; client < 2; ++client) {
    const DorvaRun run = Dorva({"providers"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "DSP1\nDSP2\nDSP3\n");
  }
  EXPECT_FALSE(server.Ended());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A client learns at its handshake the code page of the texts in the server's packets: the one
// of the settings at that moment, so after a change and SIGHUP new connections name the new one.
TEST_F(RemotingTest, TheHandshakeNamesTheCodePageInForce) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  auto before = remoting::Channel::ConnectLocal(SocketPath());
  EXPECT_EQ(before->ServerCodePage(), "UTF-8");
  std::ofstream(installation_.SettingsPath(), std::ios::app) << "[regional]\nCodePage = CP949\n";
  server.Signal(SIGHUP);
  EXPECT_TRUE(WaitFor([&] {
    return remoting::Channel::ConnectLocal(SocketPath())->ServerCodePage() == "CP949";
  })) << server.Stderr();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

TEST_F(RemotingTest, FailuresReportTheirResultAndDescription) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string err;
  };
  const std::string out_of_range = installation_.Folder() + "/out_of_range.json";
  std::ofstream(out_of_range) << R"({"deleted": [{"ILJA": "2004-01-12", "SEQ": 2, "HAP": 1e999}]})";
  const std::string named_twice = installation_.Folder() + "/named_twice.json";
  std::ofstream(named_twice) << R"({"deleted": [{"ILJA": "2004-01-12", "SEQ": 1, "SEQ": 2}]})";
  const Case cases[] = {
      // A change file that cannot be read as it stands is a usage error; nothing is sent.
      {{"apply", "DSP2", "-1", out_of_range},
       "",
       2,
       out_of_range + ": JSON: number beyond the range of a double at offset 53\n"},
      {{"apply", "DSP2", "-1", named_twice},
       "",
       2,
       named_twice + ": JSON: the member name \"SEQ\" appears twice at offset 46\n"},
      {{"misu_ilja", "2004-13-45"}, "", 1, "error 0x8000FFFF: '2004-13-45' is not a valid date\n"},
      {{"records", "DSP9", "1"}, "", 1, "error 0x8000FFFF: Provider not exported: DSP9\n"},
      {{"invoke", "no_such_method"}, "", 1, "error 0x80020006: "},
      {{"records", "DSP2"}, "", 2, "usage: records PROVIDER COUNT [SQL]"},
      {{"--progid", "no.such_class", "providers"}, "", 2, "error 0x80040154: "},
      // A failed line does not end the others; the status tells that one failed.
      {{}, "records DSP9 1\nproviders\n", 1, "Provider not exported: DSP9"},
  };
  for (const Case& c : cases) {
    const DorvaRun run = Dorva(c.args, c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  const DorvaRun json = Dorva({"--json", "misu_ilja", "x"});
  EXPECT_EQ(json.out,
            "{\"command\":\"misu_ilja\",\"error\":{\"code\":\"0x8000FFFF\","
            "\"description\":\"'x' is not a valid date\"}}\n");
}

// A statement that a NUL character would cut short is refused, so the day's other sales stay; a
// description that holds a NUL (a stored date that does not parse) reaches the terminal whole.
TEST_F(RemotingTest, TextsHoldingANulCharacterAreRefusedAndDescriptionsArriveWhole) {
  using namespace std::string_literals;
  const std::string day = "select count(*) from r_mast where ilja = '2004-01-12'";
  const std::string sales = installation_.Scalar(day);
  const DorvaRun refused = Dorva(
      {}, "execute DSP3 \"delete from r_mast where ilja = '2004-01-12'\0 and seq = 12345\"\n"s);
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_EQ(refused.err,
            "error 0x8000FFFF: Query3: the statement text holds a NUL character at offset 44\n");
  EXPECT_EQ(installation_.Scalar(day), sales);
  EXPECT_NE(sales, "0");

  installation_.Exec(
      "insert into r_mast (ilja, seq, grcd, code, misu, yun, hap)"
      " values ('2004-5-3' || ascii_char(0) || 'x', 9999, '01', '001', 'G', '2004', 1)");
  // Compared as texts, it is the group's last sale up to 2004-5-31.
  const DorvaRun bad_date = Dorva({"misu_ilja", "2004-5-31"});
  EXPECT_EQ(bad_date.exit_code, 1) << bad_date.err;
  EXPECT_EQ(bad_date.err, "error 0x8000FFFF: '2004-5-3\0x' is not a valid date\n"s);
  const DorvaRun json = Dorva({"--json", "misu_ilja", "2004-5-31"});
  EXPECT_EQ(json.out,
            "{\"command\":\"misu_ilja\",\"error\":{\"code\":\"0x8000FFFF\","
            "\"description\":\"'2004-5-3\\u0000x' is not a valid date\"}}\n");
}

TEST_F(RemotingTest, AClientKilledInsideACallLeavesTheServerServingAndTakesItsObjectAlong) {
  OrphanReaper reaper;
  std::unique_ptr<client::DorvaProxy> other = Activate();

  const std::string path = SocketPath();
  pid_t killed = ::fork();
  if (killed == 0) {
    remoting::Socket s = RawConnection(path);
    auto activated = std::get<remoting::ActivateReply>(Exchange(
        s, remoting::ActivateRequest{remoting::ClassRef::ByClsid(pro_dorva_TLB::CLASS_dorva),
                                     pro_dorva_TLB::IID_Idorva}));
    remoting::CallRequest call;
    call.object = activated.object;
    call.iid = pro_dorva_TLB::IID_Idorva;
    call.member = 14;  // misu_ilja
    call.args = {{com::Variant::Bstr(u"2004-05-31"), false}};
    remoting::WriteAll(s.Fd(), remoting::EncodeRequest(call, 2));
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(client::ReadProviderNames(other->AS_GetProviderNames()).size(), 3u);
  // A selection, not a second recomputation: the killed client's misu_ilja may still be writing
  // the same ledger rows, and two writers of one row conflict at once (no wait on locks).
  other->mast_select(u"2004-01-01", u"2004-12-31");
  // The server ends on the last release only when the killed client's object is gone too.
  other.reset();
  EXPECT_EQ(reaper.WaitForOne(), 0);
}

TEST_F(RemotingTest, ALockOnTheClassKeepsAnAutomationServerUntilItsConnectionEnds) {
  OrphanReaper reaper;
  std::unique_ptr<client::DorvaProxy> first = Activate();
  remoting::Socket locker = RawConnection(SocketPath());
  ASSERT_TRUE(locker.Valid());
  const auto dorva = remoting::ClassRef::ByProgId(client::kDefaultProgId);
  // Giving back a lock the connection never took changes nothing.
  EXPECT_EQ(std::get<remoting::LockServerReply>(
                Exchange(locker, remoting::LockServerRequest{dorva, false}))
                .hr,
            com::E_UNEXPECTED);
  EXPECT_EQ(std::get<remoting::LockServerReply>(
                Exchange(locker, remoting::LockServerRequest{dorva, true}))
                .hr,
            com::S_OK);
  // With the last object gone the lock alone keeps the server serving.
  first.reset();
  auto activated = std::get<remoting::ActivateReply>(
      Exchange(locker, remoting::ActivateRequest{dorva, pro_dorva_TLB::IID_Idorva}));
  EXPECT_EQ(activated.hr, com::S_OK);
  // The connection's end gives back its object and its lock: the server ends.
  locker.Close();
  EXPECT_EQ(reaper.WaitForOne(), 0);
}

TEST_F(RemotingTest, AMalformedFrameClosesOnlyItsOwnConnection) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  std::unique_ptr<client::DorvaProxy> other = Activate();

  remoting::Socket bad = RawConnection(SocketPath());
  ASSERT_TRUE(bad.Valid());
  // A frame of a kind the protocol does not have.
  const std::vector<std::uint8_t> frame = {8, 0, 0, 0, 1, 0, 0x77, 0x77, 1, 0, 0, 0};
  remoting::WriteAll(bad.Fd(), frame);
  std::vector<std::uint8_t> reply;
  EXPECT_FALSE(remoting::ReadFrame(bad.Fd(), remoting::kDefaultMaxFrameBytes, &reply));

  EXPECT_EQ(client::ReadProviderNames(other->AS_GetProviderNames()).size(), 3u);
  EXPECT_NE(server.Stderr().find("connection closed: "), std::string::npos) << server.Stderr();
  other.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

TEST_F(RemotingTest, TwoClientsAtOnceEachHaveAModuleOfTheirOwn) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  struct Client {
    std::u16string from, to;
    std::string year;
    std::unique_ptr<client::DorvaProxy> object;
    provider::DataPacket sales;
  };
  Client clients[] = {{u"2003-01-01", u"2003-12-31", "2003", Activate(), {}},
                      {u"2004-01-01", u"2004-12-31", "2004", Activate(), {}}};
  std::vector<std::thread> threads;
  for (Client& c : clients) {
    threads.emplace_back([&c] {
      c.object->mast_select(c.from, c.to);
      c.sales = AllSales(*c.object);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Client& c : clients) {
    EXPECT_EQ(c.sales.rows.size(), c.year == "2003" ? 6u : 7u);
    for (const provider::Row& row : c.sales.rows) {
      EXPECT_EQ(std::get<std::string>(row[0]).substr(0, 4), c.year);
    }
  }
  for (Client& c : clients) c.object.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

// A table of the user's own with one column of each type the engine has: a row whose values are
// the hard ones to keep (fractions of a second, a double that 15 digits do not hold, 18 digits,
// padding and trailing blanks, Korean text, a BLOB) and a row that is NULL in every column.
constexpr char kEveryTypeSql[] =
    "create table every_type (sm smallint, i integer, bi bigint, n41 numeric(4,1), "
    "n92 numeric(9,2), n184 numeric(18,4), f float, dp double precision, d date, tm time, "
    "ts timestamp, c char(6), vc varchar(12), ko varchar(20) character set utf8, bo boolean, "
    "bl blob);"
    "insert into every_type values (-32768, 2147483647, 9223372036854775807, -999.9, "
    "1234567.89, -99999999999999.9999, 1.1, 0.1e0 + 0.2e0, '2026-12-19', '10:11:12.5', "
    "'2026-12-19 15:29:19.1234', 'ab', 'tail  ', '미수 잔액 ', true, x'00FF7F');"
    "insert into every_type (sm) values (null);";
constexpr char kEveryTypeSelect[] = "select * from every_type order by sm nulls last";

// What the first row reads as, column by column.
std::vector<db::Value> EveryTypeValues() {
  return {std::int64_t{-32768},
          std::int64_t{2147483647},
          std::int64_t{9223372036854775807},
          -999.9,
          1234567.89,
          std::string("-99999999999999.9999"),
          static_cast<double>(1.1f),
          0.1 + 0.2,
          std::string("2026-12-19"),
          std::string("10:11:12.5000"),
          std::string("2026-12-19 15:29:19.1234"),
          std::string("ab    "),
          std::string("tail  "),
          std::string("미수 잔액 "),
          std::int64_t{1},
          db::Blob{0x00, 0xFF, 0x7F}};
}

// The JSON text of a value as read.
std::string JsonText(const client::json::Value& v) {
  namespace json = client::json;
  if (v.IsNull()) return "null";
  if (const bool* b = std::get_if<bool>(&v.data)) return *b ? "true" : "false";
  if (const auto* n = std::get_if<json::Number>(&v.data)) return n->text;
  if (const auto* s = std::get_if<std::string>(&v.data)) return json::Quote(*s);
  std::string out;
  if (const json::Array* a = v.AsArray()) {
    for (const json::Value& item : *a) out += (out.empty() ? "" : ",") + JsonText(item);
    return "[" + out + "]";
  }
  for (const auto& [name, member] : *v.AsObject()) {
    out += (out.empty() ? "" : ",") + json::Quote(name) + ":" + JsonText(member);
  }
  return "{" + out + "}";
}

TEST_F(RemotingTest, EveryColumnTypeFindsItsRowAgainThroughTheLibrary) {
  installation_.Exec(kEveryTypeSql);
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  auto object = Activate();
  const auto fetch = [&] {
    std::int32_t recs_out = 0;
    com::Variant params, owner_data;
    return client::ReadDataPacket(object->AS_GetRecords(
        u"DSP3", -1, &recs_out, 1, client::Utf8ToWide(kEveryTypeSelect), &params, &owner_data));
  };
  const provider::DataPacket fetched = fetch();
  ASSERT_EQ(fetched.rows.size(), 2u);
  using T = db::FieldType;
  const std::vector<T> types = {T::kInteger, T::kInteger, T::kInteger,  T::kFloat,
                                T::kFloat,   T::kDecimal, T::kFloat,    T::kFloat,
                                T::kDate,    T::kTime,    T::kDateTime, T::kString,
                                T::kString,  T::kString,  T::kInteger,  T::kBlob};
  ASSERT_EQ(fetched.fields.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(fetched.fields[i].type, types[i]) << fetched.fields[i].name;
    EXPECT_EQ(fetched.rows[0][i], EveryTypeValues()[i]) << fetched.fields[i].name;
    EXPECT_TRUE(db::IsNull(fetched.rows[1][i])) << fetched.fields[i].name;
  }

  // Each fetched row sent back as the original values, with one column changed.
  const std::size_t vc = 12;
  provider::ChangePacket changes{fetched.fields, {}, ""};
  for (const provider::Row& row : fetched.rows) {
    provider::ChangeRow change{provider::RowState::kModified, row, {}};
    change.changed.assign(row.size(), std::nullopt);
    change.changed[vc] = db::Value(std::string("changed"));
    changes.rows.push_back(change);
  }
  std::int32_t error_count = -1;
  com::Variant owner_data;
  const provider::ErrorPacket errors = client::ReadErrorPacket(object->AS_ApplyUpdates(
      u"DSP3", client::WriteChangePacket(changes), -1, &error_count, &owner_data));
  EXPECT_EQ(error_count, 0);
  for (const provider::ErrorEntry& e : errors.entries)
    ADD_FAILURE() << e.row_index << ": " << e.message;

  const provider::DataPacket after = fetch();
  ASSERT_EQ(after.rows.size(), 2u);
  for (const provider::Row& row : after.rows) EXPECT_EQ(row[vc], db::Value(std::string("changed")));
  object.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

TEST_F(RemotingTest, EveryColumnTypeFindsItsRowAgainThroughTheCommand) {
  namespace json = client::json;
  installation_.Exec(kEveryTypeSql);
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  const DorvaRun fetched = Dorva({"--json", "records", "DSP3", "-1", kEveryTypeSelect});
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  // The forms that the original values must keep, as the output writes them.
  for (const char* form : {"0.30000000000000004", "1.100000023841858", "9223372036854775807",
                           "\"-99999999999999.9999\"", "\"10:11:12.5000\"",
                           "\"2026-12-19 15:29:19.1234\"", "\"ab    \"", "\"tail  \""}) {
    EXPECT_NE(fetched.out.find(form), std::string::npos) << form << " in " << fetched.out;
  }
  const json::Value output = json::Parse(fetched.out);
  const json::Array& fields = *output.Member("fields")->AsArray();
  const json::Array& rows = *output.Member("rows")->AsArray();
  ASSERT_EQ(rows.size(), 2u);

  // Every row of the output as the old values of a change, with one column changed.
  std::string changed;
  for (const json::Value& row : rows) {
    std::string old_values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& name = std::get<std::string>(fields[i].Member("name")->data);
      old_values += (i ? "," : "") + json::Quote(name) + ":" + JsonText((*row.AsArray())[i]);
    }
    changed += (changed.empty() ? "" : ",") + std::string("{\"old\":{") + old_values +
               "},\"new\":{\"VC\":\"changed\"}}";
  }
  const std::string file = installation_.Folder() + "/every_type.json";
  std::ofstream(file) << "{\"table\":\"EVERY_TYPE\",\"fields\":"
                      << JsonText(*output.Member("fields")) << ",\"changed\":[" << changed << "]}";
  const DorvaRun applied = Dorva({"--json", "apply", "DSP3", "-1", file});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(applied.out, "{\"command\":\"apply\",\"error_count\":0,\"errors\":[]}\n");

  const DorvaRun after = Dorva({"records", "DSP3", "-1", "select vc from every_type"});
  EXPECT_EQ(after.out, "RecsOut: 2\nVC\n-------\nchanged\nchanged\n") << after.err;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A server that cuts off a frame after half a second and serves three connections at once.
class LimitsTest : public RemotingTest {
 protected:
  static constexpr int kFrameTimeoutMs = 500;
  LimitsTest() : RemotingTest("FrameTimeoutMs = 500\nMaxConnections = 3\n") {}
};

TEST_F(LimitsTest, AFrameThatStopsHalfwayEndsItsConnectionAndItsObjectWhileIdleClientsStay) {
  OrphanReaper reaper;
  std::unique_ptr<client::DorvaProxy> idle = Activate();

  // A client that holds an object and then stops in the middle of its next request.
  remoting::Socket stalled = RawConnection(SocketPath());
  ASSERT_TRUE(stalled.Valid());
  const auto activated = std::get<remoting::ActivateReply>(Exchange(
      stalled, remoting::ActivateRequest{remoting::ClassRef::ByClsid(pro_dorva_TLB::CLASS_dorva),
                                         pro_dorva_TLB::IID_Idorva}));
  ASSERT_EQ(activated.hr, com::S_OK);
  remoting::CallRequest call;
  call.object = activated.object;
  call.iid = pro_dorva_TLB::IID_Idorva;
  call.member = 15;  // mast_select
  call.args = {{com::Variant::Bstr(u"2004-01-01"), false},
               {com::Variant::Bstr(u"2004-12-31"), false}};
  std::vector<std::uint8_t> half = remoting::EncodeRequest(call, 2);
  half.resize(half.size() / 2);
  remoting::WriteAll(stalled.Fd(), half);
  // The server gives up on the frame and closes the connection (a test that waits longer than
  // this has found the fault).
  remoting::SetReceiveTimeout(stalled.Fd(), 20000);
  std::vector<std::uint8_t> reply;
  try {
    EXPECT_FALSE(remoting::ReadFrame(stalled.Fd(), remoting::kDefaultMaxFrameBytes, &reply));
  } catch (const com::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), com::RPC_E_DISCONNECTED) << e.Message();
  }

  // Idle for several limits between two calls is no fault.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kFrameTimeoutMs));
  idle->mast_select(u"2004-01-01", u"2004-12-31");
  EXPECT_EQ(AllSales(*idle).rows.size(), 7u);
  // The server was started for the objects: it ends with the idle client's release only when
  // the stalled client's object has gone with its connection.
  idle.reset();
  EXPECT_EQ(reaper.WaitForOne(), 0);
}

TEST_F(LimitsTest, AClientBeyondMaxConnectionsIsRefusedClearlyAndTheOthersGoOn) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  std::unique_ptr<client::DorvaProxy> first = Activate();
  std::unique_ptr<client::DorvaProxy> second = Activate();
  remoting::Socket third = RawConnection(SocketPath());
  ASSERT_TRUE(third.Valid());

  for (int attempt = 0; attempt < 2; ++attempt) {
    const DorvaRun refused = Dorva({"providers"});
    EXPECT_EQ(refused.exit_code, 2) << refused.err;
    EXPECT_NE(refused.err.find("error 0x800706BB: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("refused the connection"), std::string::npos) << refused.err;
  }
  EXPECT_NE(server.Stderr().find("connection refused: 3 connections are served already"),
            std::string::npos)
      << server.Stderr();

  // The connections already served go on, and may still activate objects.
  first->mast_select(u"2004-01-01", u"2004-12-31");
  EXPECT_EQ(AllSales(*first).rows.size(), 7u);
  EXPECT_EQ(client::ReadProviderNames(second->AS_GetProviderNames()).size(), 3u);
  const auto activated = std::get<remoting::ActivateReply>(Exchange(
      third, remoting::ActivateRequest{remoting::ClassRef::ByClsid(pro_dorva_TLB::CLASS_dorva),
                                       pro_dorva_TLB::IID_Idorva}));
  EXPECT_EQ(activated.hr, com::S_OK);

  // A connection that ends leaves its place as soon as the server has closed it.
  third.Close();
  EXPECT_TRUE(WaitFor([&] { return Dorva({"providers"}).exit_code == 0; }));
  first.reset();
  second.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

class TcpTest : public RemotingTest {
 protected:
  TcpTest() : TcpTest(FreePort()) {}
  explicit TcpTest(int port)
      : RemotingTest("Listen = 127.0.0.1:" + std::to_string(port) + "\n"),
        address_("127.0.0.1:" + std::to_string(port)) {}
  std::string address_;
};

TEST_F(TcpTest, OnlyClassesRegisteredForSocketsAreServedOverTcp) {
  ServerProcess server(installation_, {});
  ASSERT_TRUE(WaitUntilServing(server)) << server.Stderr();
  registry::Store store(installation_.Folder() + "/registry.db");
  struct Case {
    const char* sockets;  // null: no value
    int exit_code;
  };
  for (const Case& c : {Case{"1", 0}, Case{nullptr, 2}, Case{"0", 2}, Case{"1", 0}}) {
    if (c.sockets) {
      store.WriteEntry(kClassKey, "Sockets", c.sockets);
    } else {
      store.DeleteValue(kClassKey, "Sockets");
    }
    const DorvaRun run = Dorva({"--tcp", address_, "providers"});
    EXPECT_EQ(run.exit_code, c.exit_code) << (c.sockets ? c.sockets : "none") << run.err;
    if (c.exit_code != 0) {
      EXPECT_NE(run.err.find("error 0x80070005"), std::string::npos) << run.err;
    }
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
