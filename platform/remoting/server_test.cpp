// The endpoints over real sockets: calls through a toy handler over both transports, a bad
// frame that closes only its own connection, the socket file's protection, peer refusal, and
// the client channel's failures.
#include "platform/remoting/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/remoting/channel.h"
#include "platform/remoting/socket_io.h"
#include "tests/support/temp_folder.h"

namespace remoting {
namespace {

using com::Variant;

// Counts the connections whose handler has been closed.
struct Closures {
  std::mutex mutex;
  std::condition_variable changed;
  int closed = 0;
  std::vector<Transport> transports;
  bool call_started = false;  // a call of member kHeldMember has begun
  bool let_calls_go = false;  // and may end now

  void WaitFor(int count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed >= count; }))
        << "closed " << closed << " of " << count;
  }
};

constexpr std::int32_t kHeldMember = 99;

// Answers a call with the array of its arguments as result and each by-reference argument
// doubled (I4) as its value after the call; other requests get their plain reply.
class EchoHandler : public ConnectionHandler {
 public:
  EchoHandler(Closures* closures, Transport transport) : closures_(closures) {
    std::lock_guard lock(closures_->mutex);
    closures_->transports.push_back(transport);
  }
  Reply OnRequest(const Request& request) override {
    if (const auto* call = std::get_if<CallRequest>(&request)) {
      if (call->member == kHeldMember) HoldUntilLetGo();
      CallReply reply;
      std::vector<Variant> items;
      for (const CallArgument& arg : call->args) {
        items.push_back(arg.value);
        if (arg.by_ref) reply.out_values.push_back(Variant::I4(arg.value.AsI4() * 2));
      }
      reply.result = Variant::Array(std::move(items));
      return reply;
    }
    if (std::holds_alternative<ReleaseRequest>(request)) throw std::runtime_error("boom");
    return FailureReply(request, com::S_OK);
  }
  void HoldUntilLetGo() {
    std::unique_lock lock(closures_->mutex);
    closures_->call_started = true;
    closures_->changed.notify_all();
    closures_->changed.wait(lock, [this] { return closures_->let_calls_go; });
  }
  void OnClose() override {
    std::lock_guard lock(closures_->mutex);
    ++closures_->closed;
    closures_->changed.notify_all();
  }

 private:
  Closures* closures_;
};

class RemotingEndpoint : public ::testing::Test {
 protected:
  RemotingEndpoint()
      : server_(
            kDefaultMaxFrameBytes,
            [this](const PeerInfo& peer) {
              return std::make_unique<EchoHandler>(&closures_, peer.transport);
            },
            [] { return std::string("CP949"); }) {}

  std::string SocketPath() const { return folder_.File("run/server.sock"); }

  testsupport::TempFolder folder_;
  Closures closures_;
  Server server_;
};

CallRequest SampleCall() {
  CallRequest call;
  call.object = 1;
  call.member = 8;
  call.args = {{Variant::Bstr(u"DSP2"), false}, {Variant::I4(21), true}};
  return call;
}

void ExpectEcho(Channel& channel) {
  auto reply = channel.Call<CallReply>(SampleCall());
  EXPECT_EQ(reply.hr, com::S_OK);
  EXPECT_EQ(reply.result, Variant::Array({Variant::Bstr(u"DSP2"), Variant::I4(21)}));
  ASSERT_EQ(reply.out_values.size(), 1u);
  EXPECT_EQ(reply.out_values[0], Variant::I4(42));
}

// Connects and performs the handshake by hand, for frames a Channel would never send.
Socket RawConnect(const std::string& path, HelloRequest hello = {}) {
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  EXPECT_EQ(::connect(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteAll(s.Fd(), EncodeRequest(hello, 0));
  return s;
}

HelloReply ReadHelloReply(int fd) {
  std::vector<std::uint8_t> frame;
  EXPECT_TRUE(ReadFrame(fd, kDefaultMaxFrameBytes, &frame));
  return std::get<HelloReply>(DecodeReply(frame, kProtocolVersion));
}

// True when the server closed the connection (end of stream) without another reply.
bool ClosedByServer(int fd) {
  std::vector<std::uint8_t> frame;
  return !ReadFrame(fd, kDefaultMaxFrameBytes, &frame);
}

TEST_F(RemotingEndpoint, CallsTravelOverBothTransports) {
  server_.PublishLocal(SocketPath());
  server_.ListenTcp("127.0.0.1:0");
  auto local = Channel::ConnectLocal(SocketPath());
  auto tcp = Channel::ConnectTcp("127.0.0.1:" + std::to_string(server_.TcpPort()));
  ExpectEcho(*local);
  ExpectEcho(*tcp);
  EXPECT_EQ(local->Call<LockServerReply>(LockServerRequest{}).hr, com::S_OK);

  // A handler that throws answers E_UNEXPECTED; the connection stays.
  EXPECT_EQ(tcp->Call<ReleaseReply>(ReleaseRequest{1}).hr, com::E_UNEXPECTED);
  ExpectEcho(*tcp);

  local->Close();
  tcp->Close();
  closures_.WaitFor(2);
  std::lock_guard lock(closures_.mutex);
  EXPECT_EQ(std::count(closures_.transports.begin(), closures_.transports.end(), Transport::kTcp),
            1);
}

TEST_F(RemotingEndpoint, MalformedFrameClosesOnlyItsConnection) {
  server_.PublishLocal(SocketPath());
  auto good = Channel::ConnectLocal(SocketPath());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> unknown_kind = EncodeRequest(AddRefRequest{1}, 5);
  unknown_kind[6] = 0x63;
  std::vector<std::uint8_t> bad_version = EncodeRequest(AddRefRequest{1}, 5, 9);
  std::vector<std::uint8_t> truncated = EncodeRequest(SampleCall(), 5);
  truncated[0] -= 3;  // the frame ends inside the last argument
  truncated.resize(truncated.size() - 3);
  const Case cases[] = {
      {"unknown kind", unknown_kind},
      {"bad version", bad_version},
      {"truncated message", truncated},
      {"oversized length", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0}},
      {"second handshake", EncodeRequest(HelloRequest{}, 5)},
  };
  int closed = 0;
  for (const Case& c : cases) {
    Socket bad = RawConnect(SocketPath());
    EXPECT_EQ(ReadHelloReply(bad.Fd()).hr, com::S_OK) << c.name;
    WriteAll(bad.Fd(), c.bytes);
    EXPECT_TRUE(ClosedByServer(bad.Fd())) << c.name;
    closures_.WaitFor(++closed);
    ExpectEcho(*good);
  }
}

TEST_F(RemotingEndpoint, ClientGoneDuringACallReleasesAfterTheCall) {
  server_.PublishLocal(SocketPath());
  auto other = Channel::ConnectLocal(SocketPath());
  {
    Socket vanishing = RawConnect(SocketPath());
    ReadHelloReply(vanishing.Fd());
    CallRequest held = SampleCall();
    held.member = kHeldMember;
    WriteAll(vanishing.Fd(), EncodeRequest(held, 1));
    std::unique_lock lock(closures_.mutex);
    ASSERT_TRUE(closures_.changed.wait_for(lock, std::chrono::seconds(20),
                                           [&] { return closures_.call_started; }));
  }  // the client is gone while its call runs
  ExpectEcho(*other);
  {
    std::lock_guard lock(closures_.mutex);
    EXPECT_EQ(closures_.closed, 0) << "released while its call was still running";
    closures_.let_calls_go = true;
    closures_.changed.notify_all();
  }
  closures_.WaitFor(1);
  ExpectEcho(*other);
}

TEST_F(RemotingEndpoint, HandshakeRefusesUnknownVersionsAndTinyLimits) {
  server_.PublishLocal(SocketPath());
  Socket newer = RawConnect(SocketPath(), HelloRequest{3, 4, kDefaultMaxFrameBytes});
  EXPECT_EQ(ReadHelloReply(newer.Fd()).hr, kRpcVersionMismatch);
  EXPECT_TRUE(ClosedByServer(newer.Fd()));

  Socket tiny = RawConnect(SocketPath(), HelloRequest{1, 1, 16});
  EXPECT_TRUE(ClosedByServer(tiny.Fd()));

  Socket not_hello(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::connect(not_hello.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  WriteAll(not_hello.Fd(), EncodeRequest(AddRefRequest{1}, 1));
  EXPECT_TRUE(ClosedByServer(not_hello.Fd()));
  EXPECT_EQ(closures_.closed, 0) << "no handler was made for a refused connection";
}

// A client of version 1 keeps working with its own version, whose Hello reply has no code page;
// one that speaks version 2 learns the server's code page.
TEST_F(RemotingEndpoint, HandshakeAgreesOnTheHighestCommonVersion) {
  server_.PublishLocal(SocketPath());
  Socket older = RawConnect(SocketPath(), HelloRequest{1, 1, kDefaultMaxFrameBytes});
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(ReadFrame(older.Fd(), kDefaultMaxFrameBytes, &frame));
  EXPECT_EQ(frame.size(), kFrameHeaderBytes + 10) << "HRESULT, version and limit only";
  const auto hello = std::get<HelloReply>(DecodeReply(frame, kHelloFrameVersion));
  EXPECT_EQ(hello.hr, com::S_OK);
  EXPECT_EQ(hello.version, 1);
  WriteAll(older.Fd(), EncodeRequest(SampleCall(), 1, 1));
  ASSERT_TRUE(ReadFrame(older.Fd(), kDefaultMaxFrameBytes, &frame));
  EXPECT_EQ(std::get<CallReply>(DecodeReply(frame, 1)).out_values, std::vector{Variant::I4(42)});

  Socket newer = RawConnect(SocketPath(), HelloRequest{1, 7, kDefaultMaxFrameBytes});
  const HelloReply agreed = ReadHelloReply(newer.Fd());
  EXPECT_EQ(agreed.version, 2);
  EXPECT_EQ(agreed.code_page, "CP949");

  auto channel = Channel::ConnectLocal(SocketPath());
  EXPECT_EQ(channel->Version(), 2);
  EXPECT_EQ(channel->ServerCodePage(), "CP949");
  ExpectEcho(*channel);
}

TEST_F(RemotingEndpoint, ReplyBeyondTheClientsLimitBecomesAFailure) {
  server_.PublishLocal(SocketPath());
  ChannelOptions options;
  options.max_frame_bytes = kMinMaxFrameBytes;
  auto channel = Channel::ConnectLocal(SocketPath(), options);
  CallRequest big = SampleCall();
  big.args[0].value = Variant::Bytes(std::vector<std::uint8_t>(2 * kMinMaxFrameBytes, 7));
  EXPECT_EQ(channel->Call<CallReply>(big).hr, com::E_OUTOFMEMORY);
  ExpectEcho(*channel);
}

// After a large request the server lets its buffers go; the connection goes on with requests
// of any size, each answered whole.
TEST_F(RemotingEndpoint, LargeAndSmallRequestsAlternateOnOneConnection) {
  server_.PublishLocal(SocketPath());
  auto channel = Channel::ConnectLocal(SocketPath());
  for (std::uint8_t fill : {1, 2}) {
    CallRequest big = SampleCall();
    const std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + fill, fill);
    big.args[0].value = Variant::Bytes(bytes);
    auto reply = channel->Call<CallReply>(big);
    EXPECT_EQ(reply.hr, com::S_OK);
    EXPECT_EQ(reply.result, Variant::Array({Variant::Bytes(bytes), Variant::I4(21)}));
    ExpectEcho(*channel);
  }
}

TEST_F(RemotingEndpoint, SocketFileIsPrivateAndRemovedWhenUnpublished) {
  server_.PublishLocal(SocketPath());
  struct stat st {};
  ASSERT_EQ(::lstat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(folder_.File("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto channel = Channel::ConnectLocal(SocketPath());
  server_.UnpublishLocal();
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  ExpectEcho(*channel);  // open connections outlive the published endpoint
  EXPECT_THROW(Channel::ConnectLocal(SocketPath()), com::EOleSysError);

  server_.Stop();
  EXPECT_THROW(channel->Call<CallReply>(SampleCall()), com::EOleSysError);
  closures_.WaitFor(1);
}

TEST_F(RemotingEndpoint, PublishTakesOverStaleSocketsOnly) {
  // A socket file left behind by a server that is gone.
  std::filesystem::create_directory(folder_.File("run"));
  std::filesystem::permissions(folder_.File("run"), std::filesystem::perms::owner_all);
  {
    Socket stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(stale.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  server_.PublishLocal(SocketPath());
  ExpectEcho(*Channel::ConnectLocal(SocketPath()));

  Server second(kDefaultMaxFrameBytes,
                [](const PeerInfo&) -> std::unique_ptr<ConnectionHandler> { return nullptr; });
  EXPECT_THROW(second.PublishLocal(SocketPath()), com::EOleError) << "a live server's socket";
  std::ofstream(folder_.File("run/plain")) << "x";
  EXPECT_THROW(second.PublishLocal(folder_.File("run/plain")), com::EOleError) << "not a socket";
  ExpectEcho(*Channel::ConnectLocal(SocketPath()));
}

TEST_F(RemotingEndpoint, RuntimeFolderOpenToOthersIsRefused) {
  std::filesystem::create_directory(folder_.File("open"));
  ::chmod(folder_.File("open").c_str(), 0777);
  EXPECT_THROW(server_.PublishLocal(folder_.File("open/server.sock")), com::EOleError);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("open/server.sock")));
}

TEST_F(RemotingEndpoint, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  server_.PublishLocal(SocketPath());
  // Open the way on purpose: the credential check must hold even then.
  ::chmod(folder_.Path().c_str(), 0711);
  ::chmod(folder_.File("run").c_str(), 0755);
  ::chmod(SocketPath().c_str(), 0666);
  pid_t child = ::fork();
  if (child == 0) {
    int code = 3;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        Channel::ConnectLocal(SocketPath());
        code = 1;
      } catch (const com::EOleSysError& e) {
        code = e.ErrorCode() == kAccessDenied ? 0 : 2;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: admitted, 2: other failure, 3: setuid failed";
  EXPECT_EQ(closures_.closed, 0);
}

TEST(RemotingChannel, FailuresCarryTheirResultCodes) {
  testsupport::TempFolder folder;
  try {
    Channel::ConnectLocal(folder.File("nobody.sock"));
    ADD_FAILURE() << "connected to nothing";
  } catch (const com::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), kRpcServerUnavailable);
  }

  // A listener that accepts but never answers the handshake.
  Socket silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder.File("silent.sock");
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(silent.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent.Fd(), 4), 0);
  ChannelOptions quick;
  quick.connect_timeout = std::chrono::milliseconds(100);
  try {
    Channel::ConnectLocal(path, quick);
    ADD_FAILURE() << "a handshake without an answer";
  } catch (const com::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), kRpcTimeout);
  }

  EXPECT_THROW(Channel::ConnectTcp("no-port-here"), com::EOleSysError);
}

TEST(RemotingSettings, ReadsTheServerSection) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t limit;
    std::optional<std::string> listen;
  };
  const Case cases[] = {
      {"", true, kDefaultMaxFrameBytes, std::nullopt},
      {"[server]\nMaxFrameBytes = 100000\nListen = 127.0.0.1:7000\n", true, 100000,
       "127.0.0.1:7000"},
      {"[server]\nListen = [::1]:0\n", true, kDefaultMaxFrameBytes, "[::1]:0"},
      {"[server]\nMaxFrameBytes = 10\n", false, 0, std::nullopt},
      {"[server]\nListen = localhost\n", false, 0, std::nullopt},
      {"[server]\nListen = host:99999\n", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    settings::Settings s = settings::Settings::Parse(c.text, "test.ini");
    if (!c.valid) {
      EXPECT_THROW(EndpointSettings::From(s), settings::SettingsError) << c.text;
      continue;
    }
    EndpointSettings e = EndpointSettings::From(s);
    EXPECT_EQ(e.max_frame_bytes, c.limit) << c.text;
    EXPECT_EQ(e.listen, c.listen) << c.text;
    EXPECT_FALSE(e.runtime_dir.empty());
  }
}

}  // namespace
}  // namespace remoting
