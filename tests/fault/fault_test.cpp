// The server under faults, with real processes: a Firebird server that stops between two calls
// of a module and comes back; a client killed in the middle of a paged fetch; the server killed
// at each write of its registration; a database that refuses writes; a server out of file
// descriptors; statement texts longer than the limit, and as long as it in deep forms. Each case
// has its own installation (settings, registry store, runtime folder, database) and, where it
// needs one, its own Firebird server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/dorva_client.h"
#include "platform/db/database.h"
#include "platform/registry/store.h"
#include "platform/remoting/server.h"
#include "remote/pro_dorva_TLB.h"
#include "tests/e2e/server_process.h"
#include "tests/fault/firebird_server.h"
#include "tests/support/fbtest.h"

namespace {

using e2e::OrphanReaper;
using e2e::ReadFile;
using e2e::ServerProcess;
using e2e::WaitFor;

constexpr char kClassKey[] = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";
constexpr char kStoreName[] = "registry.db";

std::string SampleSql() { return ReadFile(DORVA_SAMPLE_SQL); }

// The settings of an installation whose server runs headless; `more` adds further sections.
fbtest::Options Installation(const std::string& more = "") {
  return fbtest::Options().Settings(std::string("[server]\nHeadless = yes\nRuntimeDir = run\n") +
                                    "[registry]\nStore = " + kStoreName + "\n" + more);
}

// An installation whose module reaches its database through `server`; the password file
// beside the settings is readable by its owner only.
class ServedInstallation {
 public:
  ServedInstallation(const fault::FirebirdServer& server, const std::string& database_path)
      : site_(Installation("[Database1]\nSERVER NAME = " + server.Url(database_path) +
                           "\nPASSWORD FILE = db.password\n")
                  .NoFile()) {
    const std::string password_file = site_.Folder() + "/db.password";
    std::ofstream(password_file) << server.Password() << "\n";
    ::chmod(password_file.c_str(), 0600);
  }
  fbtest::TestDatabase& Site() { return site_; }

 private:
  fbtest::TestDatabase site_;
};

// Registers the installation; a failure names the exit code and what the server wrote.
testing::AssertionResult Register(const fbtest::TestDatabase& site) {
  ServerProcess registration(site, {"/regserver"});
  const int exit_code = registration.Wait();
  if (exit_code == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "/regserver ended with " << exit_code << ": "
                                     << registration.Stderr();
}

std::string SocketPath(const fbtest::TestDatabase& site) {
  return remoting::LocalSocketPath(site.Folder() + "/run", pro_dorva_TLB::CLASS_dorva);
}

bool WaitUntilServing(ServerProcess& server, const fbtest::TestDatabase& site) {
  return WaitFor([&] { return server.Ended() || std::filesystem::exists(SocketPath(site)); }) &&
         !server.Ended();
}

// The sales that mast_select chose, fetched whole through DSP2.
provider::DataPacket Sales(client::DorvaProxy& object) {
  std::int32_t recs_out = 0;
  com::Variant params, owner_data;
  return client::ReadDataPacket(
      object.AS_GetRecords(u"DSP2", -1, &recs_out, 1, u"", &params, &owner_data));
}

std::size_t FieldIndex(const provider::DataPacket& packet, const std::string& name) {
  for (std::size_t i = 0; i < packet.fields.size(); ++i)
    if (packet.fields[i].name == name) return i;
  ADD_FAILURE() << "no field " << name;
  return 0;
}

TEST(FirebirdOutage, TheCallWhileTheServerIsDownFailsWithItsMessageAndTheNextOneSucceeds) {
  fault::FirebirdServer firebird;
  ASSERT_TRUE(firebird.Start()) << firebird.Log();
  fbtest::TestDatabase data(fbtest::Options().Sql(SampleSql()));
  fault::FirebirdServer::Adopt(data.DatabasePath());
  ServedInstallation served(firebird, data.DatabasePath());
  fbtest::TestDatabase& site = served.Site();
  ASSERT_TRUE(Register(site));
  ServerProcess server(site, {});
  ASSERT_TRUE(WaitUntilServing(server, site)) << server.Stderr();
  std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site.Settings());

  object->mast_select(u"2004-01-01", u"2004-12-31");
  EXPECT_EQ(Sales(*object).rows.size(), 7u);

  firebird.Stop();
  try {
    object->mast_select(u"2003-01-01", u"2003-12-31");
    ADD_FAILURE() << "a call without its database succeeded";
  } catch (const client::ConnectionError& e) {
    ADD_FAILURE() << "the server, not the call, went away: " << e.what();
  } catch (const client::CallError& e) {
    // The engine's own words for the lost connection reach the client.
    EXPECT_NE(e.Description().find("connection"), std::string::npos) << e.Description();
  }

  ASSERT_TRUE(firebird.Start()) << firebird.Log();
  object->mast_select(u"2003-01-01", u"2003-12-31");
  EXPECT_EQ(Sales(*object).rows.size(), 6u);
  EXPECT_EQ(site.Scalar("select count(*) from r_mast"), "13");
  object.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

TEST(ClientKilled, InTheMiddleOfAPagedFetchItsObjectGoesAndTheOthersKeepTheirs) {
  fbtest::TestDatabase site(Installation().Sql(SampleSql()));
  ASSERT_TRUE(Register(site));
  OrphanReaper reaper;
  std::unique_ptr<client::DorvaProxy> other = client::ActivateLocal(site.Settings());
  other->mast_select(u"2004-01-01", u"2004-12-31");

  const pid_t killed = ::fork();
  if (killed == 0) {
    // The first page of two rows; the rest of the fetch never comes.
    std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site.Settings());
    object->mast_select(u"2003-01-01", u"2004-12-31");
    std::int32_t recs_out = 0;
    com::Variant params, owner_data;
    object->AS_GetRecords(u"DSP2", 2, &recs_out, 1, u"", &params, &owner_data);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The other client's selection and fetch are its own and whole.
  const provider::DataPacket sales = Sales(*other);
  EXPECT_EQ(sales.rows.size(), 7u);
  // The server was started for the objects; it ends once the killed client's object is gone
  // with the last one the other client releases.
  other.reset();
  EXPECT_EQ(reaper.WaitForOne(), 0);
  EXPECT_FALSE(std::filesystem::exists(SocketPath(site)));
}

// The registration's writes of the store, watched: each time the server has made, filled or
// renamed the next version of the store file.
class StoreWatch {
 public:
  explicit StoreWatch(const std::string& folder)
      : fd_(::inotify_init1(IN_CLOEXEC)),
        watch_(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO)) {
  }
  ~StoreWatch() { ::close(fd_); }

  // The next event on the store's files; false when none came within a short wait (the caller
  // then looks whether the server has ended).
  bool Next(std::uint32_t* mask) {
    if (pending_.empty()) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) != 1) return false;
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len ? event->name : "";
        if (name.rfind(kStoreName, 0) == 0 && name.find(".lock") == std::string::npos)
          pending_.push_back(event->mask);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (pending_.empty()) return false;
    }
    *mask = pending_.front();
    pending_.erase(pending_.begin());
    return true;
  }

 private:
  int fd_;
  int watch_;
  std::vector<std::uint32_t> pending_;
};

TEST(RegistrationKilled, AtEveryWriteTheStoreStaysWholeAndRegisteringAgainCompletesIt) {
  struct KillPoint {
    const char* name;
    std::uint32_t mask;  // the event after which the server is killed
  };
  const KillPoint points[] = {{"next version made", IN_CREATE},
                              {"next version written", IN_CLOSE_WRITE},
                              {"next version in place", IN_MOVED_TO}};
  for (const KillPoint& point : points) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(point.name) + " #" + std::to_string(nth));
      fbtest::TestDatabase site(Installation().NoFile());
      StoreWatch watch(site.Folder());
      ServerProcess registration(site, {"/regserver"});
      int seen = 0;
      std::uint32_t mask = 0;
      while (seen < nth && !registration.Ended()) {
        if (watch.Next(&mask) && (mask & point.mask)) ++seen;
      }
      const bool killed = seen == nth;
      if (nth == 1) {
        EXPECT_TRUE(killed) << "the registration never came to this point";
      }
      if (killed) registration.Signal(SIGKILL);
      registration.Wait();

      const std::string path = site.Folder() + "/" + kStoreName;
      registry::Store store(path);
      EXPECT_NO_THROW(store.Load()) << ReadFile(path);
      ASSERT_TRUE(Register(site)) << "registering again after the kill";
      EXPECT_EQ(client::ResolveClass(site.Settings(), client::kDefaultProgId),
                pro_dorva_TLB::CLASS_dorva);
      EXPECT_NE(store.ReadDefault(std::string(kClassKey) + "\\LocalServer32"), "");
      if (!killed) break;  // the registration ended before this point: every point was tried
    }
  }
}

// Runs gfix on a database file of the test's own (the embedded engine, no server).
int Gfix(const std::vector<std::string>& args) {
  std::vector<std::string> text{"/usr/bin/gfix"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadOnlyDatabase, WritesFailClearlyAndLeaveEveryRowAsItWas) {
  fbtest::TestDatabase site(Installation().Sql(SampleSql()));
  ASSERT_TRUE(Register(site));
  const auto ledger_before = site.Rows("select * from r_hyunjang order by grcd, code");
  const auto sales_before = site.Rows("select * from r_mast order by ilja, seq");
  ASSERT_EQ(Gfix({"-mode", "read_only", "-user", "sysdba", site.DatabasePath()}), 0);

  {
    ServerProcess server(site, {});
    ASSERT_TRUE(WaitUntilServing(server, site)) << server.Stderr();
    std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site.Settings());
    // Reading still works.
    object->mast_select(u"2004-01-01", u"2004-12-31");
    const provider::DataPacket sales = Sales(*object);
    ASSERT_EQ(sales.rows.size(), 7u);

    // The recomputation rewrites the ledger: refused with the engine's reason.
    try {
      object->misu_ilja(u"2004-05-31");
      ADD_FAILURE() << "the recomputation wrote into a read-only database";
    } catch (const client::CallError& e) {
      EXPECT_NE(e.Description().find("read-only"), std::string::npos) << e.Description();
    }

    // Changes to two rows and a new one: none of them is applied.
    provider::ChangePacket changes;
    changes.fields = sales.fields;
    const std::size_t hap = FieldIndex(sales, "HAP");
    for (int i = 0; i < 2; ++i) {
      provider::ChangeRow modified{provider::RowState::kModified, sales.rows[i], {}};
      modified.changed.assign(sales.fields.size(), std::nullopt);
      modified.changed[hap] = db::Value{1.0};
      changes.rows.push_back(modified);
    }
    provider::ChangeRow inserted{provider::RowState::kInserted, {}, {}};
    for (const db::Value& v : sales.rows[0]) inserted.changed.emplace_back(v);
    inserted.changed[FieldIndex(sales, "SEQ")] = db::Value{std::int64_t{99}};
    changes.rows.push_back(inserted);
    std::int32_t error_count = 0;
    com::Variant owner_data;
    try {
      const provider::ErrorPacket errors = client::ReadErrorPacket(object->AS_ApplyUpdates(
          u"DSP2", client::WriteChangePacket(changes), -1, &error_count, &owner_data));
      EXPECT_EQ(error_count, 3);
      for (const provider::ErrorEntry& entry : errors.entries)
        EXPECT_NE(entry.message.find("read-only"), std::string::npos) << entry.message;
    } catch (const client::CallError& e) {
      EXPECT_NE(e.Description().find("read-only"), std::string::npos) << e.Description();
    }
    object.reset();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
  }
  EXPECT_EQ(site.Rows("select * from r_hyunjang order by grcd, code"), ledger_before);
  EXPECT_EQ(site.Rows("select * from r_mast order by ilja, seq"), sales_before);
}

// One more than the highest descriptor a process has open: a process whose descriptor limit
// is this has no descriptor left once the ones below it that are free are taken.
rlim_t DescriptorsInUse(pid_t pid) {
  rlim_t end = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    end = std::max<rlim_t>(end, std::stoul(it->path().filename().string()) + 1);
  }
  return end;
}

// A new object once the server has room for another connection: the place of a connection
// that its client has closed is free when the server has closed it too.
std::unique_ptr<client::DorvaProxy> ActivateWhenServed(const fbtest::TestDatabase& site) {
  std::unique_ptr<client::DorvaProxy> object;
  WaitFor([&] {
    try {
      object = client::ActivateLocal(site.Settings());
    } catch (const client::ConnectionError& e) {
      if (e.Result() != remoting::kRpcServerTooBusy) throw;
    }
    return object != nullptr;
  });
  return object;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DescriptorLimit, AServerOutOfDescriptorsRefusesNewConnectionsAndServesAgainOnceTheyAreFree) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime in the server opens descriptors of its own for its checks (a pipe
  // to probe memory for the vptr check), and reports a false error where none is left.
  GTEST_SKIP() << "needs a server without the sanitizers' runtime";
#endif
  // The connection limit lies far beyond what the descriptors allow.
  fbtest::TestDatabase site(Installation("[server]\nMaxConnections = 100000\n").Sql(SampleSql()));
  ASSERT_TRUE(Register(site));
  ServerProcess server(site, {});
  ASSERT_TRUE(WaitUntilServing(server, site)) << server.Stderr();
  std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site.Settings());
  object->mast_select(u"2004-01-01", u"2004-12-31");  // the engine has its files open

  // Room for a few more descriptors than the server has open now.
  constexpr rlim_t kRoom = 16;
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = DescriptorsInUse(server.Pid()) + kRoom;
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  // Connections that have shaken hands and wait, until the server has no descriptor left.
  const remoting::ChannelOptions options = remoting::ChannelOptions::From(site.Settings());
  std::vector<std::unique_ptr<remoting::Channel>> held;
  com::HRESULT refused = com::S_OK;
  while (refused == com::S_OK && held.size() < limit.rlim_cur) {
    try {
      held.push_back(remoting::Channel::ConnectLocal(SocketPath(site), options));
    } catch (const com::EOleSysError& e) {
      refused = e.ErrorCode();
    }
  }
  EXPECT_EQ(refused, remoting::kRpcServerTooBusy);
  EXPECT_GE(held.size(), kRoom - 1) << "one descriptor is held back for refusing";
  RecordProperty("descriptor_limit", static_cast<int>(limit.rlim_cur));
  RecordProperty("connections_held", static_cast<int>(held.size()));
  // Every further client learns it at once, and the clients being served go on.
  for (int i = 0; i < 3; ++i) {
    try {
      client::ActivateLocal(site.Settings());
      ADD_FAILURE() << "a client was served without a descriptor";
    } catch (const client::ConnectionError& e) {
      EXPECT_EQ(e.Result(), remoting::kRpcServerTooBusy) << e.what();
    }
  }
  EXPECT_EQ(Sales(*object).rows.size(), 7u);

  held.clear();
  std::unique_ptr<client::DorvaProxy> later = ActivateWhenServed(site);
  ASSERT_NE(later, nullptr) << server.Stderr();
  later->mast_select(u"2003-01-01", u"2003-12-31");
  EXPECT_EQ(Sales(*later).rows.size(), 6u);
  // One line says that the server is out of descriptors, one that it accepts again.
  const std::string log = server.Stderr();
  EXPECT_EQ(Count(log, "cannot accept a connection: Too many open files"), 1u) << log;
  EXPECT_EQ(Count(log, "accepting connections again"), 1u) << log;
  later.reset();
  object.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Stderr();
}

// A text of `bytes` bytes at most, that the server fetches one row for: a select whose value or
// condition is a chain of one operator, the deepest form a text of its length can take.
std::string Chain(const std::string& head, const std::string& link, const std::string& tail,
                  std::size_t bytes) {
  std::string text = head;
  while (text.size() + link.size() + tail.size() <= bytes) text += link;
  return text + tail;
}

provider::DataPacket Records(client::DorvaProxy& object, const std::string& statement) {
  std::int32_t recs_out = 0;
  com::Variant params, owner_data;
  return client::ReadDataPacket(object.AS_GetRecords(
      u"DSP3", -1, &recs_out, 1, client::Utf8ToWide(statement), &params, &owner_data));
}

TEST(StatementLimit, ALongerTextIsRefusedAndTheDeepestTextOfTheLimitIsServedWhileOthersGoOn) {
  // The default limit, and a larger one that needs threads with a larger stack.
  for (const std::size_t limit : {db::kDefaultMaxStatementBytes, std::size_t{131072}}) {
    SCOPED_TRACE(limit);
    const std::string lines = limit == db::kDefaultMaxStatementBytes
                                  ? ""
                                  : "[server]\nMaxStatementBytes = " + std::to_string(limit) + "\n";
    fbtest::TestDatabase site(Installation(lines).Sql(SampleSql()));
    ASSERT_TRUE(Register(site));
    ServerProcess server(site, {});
    ASSERT_TRUE(WaitUntilServing(server, site)) << server.Stderr();
    std::unique_ptr<client::DorvaProxy> other = client::ActivateLocal(site.Settings());
    other->mast_select(u"2004-01-01", u"2004-12-31");
    std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(site.Settings());

    // `and 1=1` 50,000 times: 400 KB.
    const std::string too_long = "select 1 from rdb$database where 1=1" +
                                 Chain("", " and 1=1", "", 50000 * std::strlen(" and 1=1"));
    try {
      Records(*object, too_long);
      ADD_FAILURE() << "a text longer than the limit reached the engine";
    } catch (const client::ConnectionError& e) {
      FAIL() << "the server went away: " << e.what();
    } catch (const client::CallError& e) {
      EXPECT_EQ(e.Description(), "Query3: The statement text of " +
                                     std::to_string(too_long.size()) +
                                     " bytes is longer than the " + std::to_string(limit) +
                                     " bytes the server accepts");
    }
    // Texts as long as the limit in deep forms: a chain of "and 1=1" and, at the default limit,
    // the deepest forms per byte, chains of "||1" and of negations (past the default these take
    // the engine minutes). Each is served or refused by a limit of the engine's own; none ends
    // the server.
    std::vector<std::string> deep = {
        Chain("select 1 from rdb$database where 1=1", " and 1=1", "", limit)};
    if (limit == db::kDefaultMaxStatementBytes) {
      deep.push_back(Chain("select 1", "||1", " from rdb$database", limit));
      deep.push_back(Chain("select ", "- ", "1 from rdb$database", limit));
    }
    for (const std::string& text : deep) {
      ASSERT_LE(text.size(), limit);
      try {
        EXPECT_EQ(Records(*object, text).rows.size(), 1u);
      } catch (const client::ConnectionError& e) {
        FAIL() << "the server went away: " << e.what();
      } catch (const client::CallError& e) {
        EXPECT_FALSE(e.Description().empty()) << e.what();
      }
    }
    EXPECT_EQ(Sales(*other).rows.size(), 7u);
    object.reset();
    other.reset();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
  }
}

}  // namespace
