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

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/remoting/channel.h"
#include "platform/remoting/socket_io.h"
#include "tests/support/temp_folder.h"

namespace remoting {
namespace {

using com::Variant;

// A length prefix that announces `length` bytes, followed by `after` (which may be fewer).
std::vector<std::uint8_t> Prefixed(std::uint32_t length, std::span<const std::uint8_t> after) {
  WireWriter out;
  out.U32(length);
  out.Bytes(after);
  return out.Take();
}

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
// A call of this member is answered with kLargeReplyBytes bytes, far more than a socket holds.
constexpr std::int32_t kLargeReplyMember = 98;
constexpr std::size_t kLargeReplyBytes = 16 * 1024 * 1024;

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
      if (call->member == kLargeReplyMember) {
        reply.result = Variant::Bytes(std::vector<std::uint8_t>(kLargeReplyBytes, 7));
        return reply;
      }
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
  explicit RemotingEndpoint(const ServerLimits& limits = {})
      : server_(
            limits,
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

// Connects without a handshake. A read that gets no answer fails the test instead of hanging it.
Socket ConnectOnly(const std::string& path) {
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  EXPECT_EQ(::connect(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SetReceiveTimeout(s.Fd(), 20000);
  return s;
}

// Connects and performs the handshake by hand, for frames a Channel would never send.
Socket RawConnect(const std::string& path, HelloRequest hello = {}) {
  Socket s = ConnectOnly(path);
  WriteAll(s.Fd(), EncodeRequest(hello, 0));
  return s;
}

HelloReply ReadHelloReply(int fd) {
  std::vector<std::uint8_t> frame;
  EXPECT_TRUE(ReadFrame(fd, kDefaultMaxFrameBytes, &frame));
  return std::get<HelloReply>(DecodeReply(frame, kProtocolVersion));
}

// True when the server closed the connection without another reply: the end of the stream, or
// a reset when the server closed it with bytes of ours still unread.
bool ClosedByServer(int fd) {
  std::vector<std::uint8_t> frame;
  try {
    return !ReadFrame(fd, kDefaultMaxFrameBytes, &frame);
  } catch (const com::EOleSysError& e) {
    return e.ErrorCode() == com::RPC_E_DISCONNECTED;
  }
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
  unknown_kind[kFrameLengthBytes + kFrameKindOffset] = 0x63;
  std::vector<std::uint8_t> bad_version = EncodeRequest(AddRefRequest{1}, 5, 9);
  // The frame ends inside the last argument, and its length says so.
  const std::vector<std::uint8_t> call = EncodeRequest(SampleCall(), 5);
  const std::span<const std::uint8_t> cut =
      FrameBody(call).first(call.size() - kFrameLengthBytes - 3);
  std::vector<std::uint8_t> truncated = Prefixed(static_cast<std::uint32_t>(cut.size()), cut);
  const std::uint8_t hello_version[] = {1, 0};
  const Case cases[] = {
      {"unknown kind", unknown_kind},
      {"bad version", bad_version},
      {"truncated message", truncated},
      {"oversized length", Prefixed(0x7FFFFFFF, hello_version)},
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

  Socket not_hello = ConnectOnly(SocketPath());
  WriteAll(not_hello.Fd(), EncodeRequest(AddRefRequest{1}, 1));
  EXPECT_TRUE(ClosedByServer(not_hello.Fd()));

  // Before the handshake nothing longer than a Hello is read: a first frame that announces the
  // largest frame closes the connection before its bytes are taken in.
  Socket greedy = ConnectOnly(SocketPath());
  WriteAll(greedy.Fd(), std::vector<std::uint8_t>{0, 0, 0, 4, 1, 0, 2, 0, 1, 0, 0, 0});
  EXPECT_THROW(WriteAll(greedy.Fd(), std::vector<std::uint8_t>(kDefaultMaxFrameBytes - 8, 0)),
               com::EOleSysError);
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

// An endpoint with a short frame time limit that serves two connections at once.
class LimitedEndpoint : public RemotingEndpoint {
 protected:
  static constexpr int kFrameTimeoutMs = 300;
  LimitedEndpoint() : RemotingEndpoint(ServerLimits{kDefaultMaxFrameBytes, kFrameTimeoutMs, 2}) {}

  // Connects once a connection slot is free: the slot of a connection that has ended is free
  // when its thread has finished, just after its handler was closed.
  std::unique_ptr<Channel> ConnectWhenFree() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      try {
        return Channel::ConnectLocal(SocketPath());
      } catch (const com::EOleSysError& e) {
        if (e.ErrorCode() != kRpcServerTooBusy || std::chrono::steady_clock::now() > deadline) {
          throw;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(LimitedEndpoint, AFrameThatDoesNotFinishInTimeClosesItsConnectionAndIdleOnesStay) {
  server_.PublishLocal(SocketPath());
  auto idle = Channel::ConnectLocal(SocketPath());

  // A request that stops halfway.
  Socket stalled = RawConnect(SocketPath());
  EXPECT_EQ(ReadHelloReply(stalled.Fd()).hr, com::S_OK);
  std::vector<std::uint8_t> half = EncodeRequest(SampleCall(), 1);
  half.resize(half.size() / 2);
  WriteAll(stalled.Fd(), half);
  EXPECT_TRUE(ClosedByServer(stalled.Fd()));
  closures_.WaitFor(1);

  // A client that does not take its reply: a small request whose reply is far larger than the
  // socket holds (a large request would itself have to arrive within the limit).
  Socket deaf = RawConnect(SocketPath());
  EXPECT_EQ(ReadHelloReply(deaf.Fd()).hr, com::S_OK);
  CallRequest large_reply = SampleCall();
  large_reply.member = kLargeReplyMember;
  WriteAll(deaf.Fd(), EncodeRequest(large_reply, 1));
  closures_.WaitFor(2);

  // Idle for several limits between two calls is no fault.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kFrameTimeoutMs));
  ExpectEcho(*idle);
}

TEST_F(LimitedEndpoint, AConnectionBeyondTheLimitIsRefusedAtTheHandshakeAndTheOthersGoOn) {
  server_.PublishLocal(SocketPath());
  server_.ListenTcp("127.0.0.1:0");
  const std::string tcp = "127.0.0.1:" + std::to_string(server_.TcpPort());
  auto first = Channel::ConnectLocal(SocketPath());
  auto second = Channel::ConnectTcp(tcp);
  const std::function<void()> beyond[] = {[&] { Channel::ConnectLocal(SocketPath()); },
                                          [&] { Channel::ConnectTcp(tcp); }};
  for (int round = 0; round < 3; ++round) {
    for (const auto& connect : beyond) {
      try {
        connect();
        ADD_FAILURE() << "a third connection was served";
      } catch (const com::EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), kRpcServerTooBusy) << e.Message();
      }
    }
  }
  ExpectEcho(*first);
  ExpectEcho(*second);
  {
    std::lock_guard lock(closures_.mutex);
    EXPECT_EQ(closures_.closed, 0) << "a refused connection had a handler";
  }

  first->Close();
  closures_.WaitFor(1);
  ExpectEcho(*ConnectWhenFree());
  ExpectEcho(*second);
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

  Server second(ServerLimits{},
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

// A frame's buffer and its time limit, on a pair of connected sockets.
TEST(RemotingFrames, TheBufferGrowsWithTheBytesThatArriveNotWithTheLengthPrefix) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Socket reader(pair[0]), writer(pair[1]);

  // A frame of several steps of growth arrives whole.
  CallRequest call = SampleCall();
  call.args[0].value = Variant::Bytes(std::vector<std::uint8_t>(3 * kFrameChunkBytes + 5, 9));
  const std::vector<std::uint8_t> bytes = EncodeRequest(call, 1);
  std::thread send([&] { WriteAll(writer.Fd(), bytes); });
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &frame));
  send.join();
  EXPECT_TRUE(std::ranges::equal(frame, FrameBody(bytes)));

  // A length prefix of 64 MiB followed by a few bytes and nothing more reserves one step.
  WireWriter header;
  header.U16(kProtocolVersion);
  header.U16(static_cast<std::uint16_t>(MessageKind::kCall));
  header.U32(7);
  WriteAll(writer.Fd(), Prefixed(kDefaultMaxFrameBytes, header.Buffer()));
  SetReceiveTimeout(reader.Fd(), 200);
  std::vector<std::uint8_t> stalled;
  try {
    ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &stalled);
    ADD_FAILURE() << "a frame that never arrived was read";
  } catch (const com::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), kRpcTimeout);
  }
  EXPECT_LE(stalled.capacity(), kFrameChunkBytes);
}

// Bytes that differ from their neighbours, so that a piece sent twice or out of place shows.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A call reply's data packet goes out from where the reply holds it, in one gathered write with
// the rest of its frame, and is read into a buffer of its own: the frame's bytes are those of
// EncodeReply, and the reply read back is the reply sent.
TEST(RemotingFrames, AReplysDataPacketTravelsApartFromItsFrameAsTheSameBytes) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Socket reader(pair[0]), writer(pair[1]);
  auto call_reply = [](Variant result) {
    CallReply reply;
    reply.result = std::move(result);
    reply.out_values = {Variant::I4(3),
                        Variant::Bytes(std::vector<std::uint8_t>(kRunApartBytes, 4))};
    reply.error = ErrorInfoData{com::GUID_NULL, u"pro_dorva.dorva", u"d", u"", 0};
    reply.arg_err = 2;
    return reply;
  };
  const auto shared =
      std::make_shared<const std::vector<std::uint8_t>>(Pattern(kRunApartBytes + 9));
  struct Case {
    const char* what;
    Reply reply;
    bool apart;                               // the reader reads the result's bytes apart
    const std::uint8_t* sent_from = nullptr;  // a piece that must go out from where it is
  };
  const Case cases[] = {
      {"a large packet", call_reply(Variant::Bytes(Pattern(3 * 1024 * 1024 + 5))), true},
      {"a small packet", call_reply(Variant::Bytes({1, 2, 3})), true},
      {"an empty packet", call_reply(Variant::Bytes({})), true},
      {"a packet in pieces shared with their owner",
       call_reply(Variant::SharedBytes(com::BytePieces{
           {*shared, std::span(*shared).subspan(7), std::span(*shared).first(3)}, shared})),
       true, shared->data()},
      {"an array result", call_reply(Variant::Array({Variant::Bytes({5})})), false},
      {"another kind of reply", AddRefReply{com::S_OK, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WireWriter gathered = EncodeReplyGathered(c.reply, 5);
    std::vector<std::uint8_t> joined;
    for (std::span<const std::uint8_t> piece : gathered.Pieces())
      joined.insert(joined.end(), piece.begin(), piece.end());
    EXPECT_TRUE(joined == EncodeReply(c.reply, 5));
    // A large shared piece goes out from where its owner keeps it, not from a copy.
    if (c.sent_from) {
      EXPECT_TRUE(std::ranges::any_of(gathered.Pieces(), [&](std::span<const std::uint8_t> piece) {
        return piece.data() == c.sent_from;
      }));
    }
    // With a time limit, as the server writes: the socket takes the pieces in parts.
    std::thread send([&] { WriteAll(writer.Fd(), gathered.Pieces(), 20000); });
    std::vector<std::uint8_t> frame, result_bytes;
    bool apart = false;
    ASSERT_TRUE(ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &frame, &result_bytes, &apart));
    send.join();
    EXPECT_EQ(apart, c.apart);
    FrameHeader header;
    const Reply back = apart ? DecodeReplyApart(&frame, kProtocolVersion, result_bytes, &header)
                             : DecodeReply(frame, kProtocolVersion, &header);
    EXPECT_EQ(back, c.reply);
    EXPECT_EQ(header.call_id, 5u);
  }

  // A reply that announces more packet bytes than its frame holds is read whole and refused.
  std::vector<std::uint8_t> lying = EncodeReply(call_reply(Variant::Bytes({1, 2, 3})), 6);
  lying[kFrameLengthBytes + kResultBytesCountAt + 3] = 0x7f;
  WriteAll(writer.Fd(), lying);
  std::vector<std::uint8_t> frame, result_bytes;
  bool apart = true;
  ASSERT_TRUE(ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &frame, &result_bytes, &apart));
  EXPECT_FALSE(apart);
  EXPECT_THROW(DecodeReply(frame, kProtocolVersion), ProtocolError);

  // A packet announced at 64 MiB of which a few bytes arrive reserves one step, like a frame.
  WireWriter head;
  head.U16(kProtocolVersion);
  head.U16(static_cast<std::uint16_t>(MessageKind::kCall) | kReplyBit);
  head.U32(7);
  head.I32(com::S_OK);
  head.U16(com::kByteArray);
  head.U32(kDefaultMaxFrameBytes - 64);
  head.U32(0);
  WriteAll(writer.Fd(), Prefixed(kDefaultMaxFrameBytes, head.Buffer()));
  SetReceiveTimeout(reader.Fd(), 200);
  try {
    ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &frame, &result_bytes, &apart);
    ADD_FAILURE() << "a packet that never arrived was read";
  } catch (const com::EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), kRpcTimeout);
  }
  EXPECT_LE(result_bytes.capacity(), kFrameChunkBytes);
}

TEST(RemotingFrames, AFrameBegunMustEndInTimeWhileTheWaitForOneIsFree) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Socket reader(pair[0]), writer(pair[1]);
  constexpr int kLimitMs = 200;
  std::vector<std::uint8_t> frame;

  // Idle for longer than the limit before a frame begins.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kLimitMs));
    WriteAll(writer.Fd(), EncodeRequest(AddRefRequest{1}, 1));
  });
  EXPECT_TRUE(ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &frame, kLimitMs));
  late.join();

  // A frame that stops halfway, and then one that stops inside its length prefix (the reader
  // has taken every byte of the first).
  for (std::size_t sent : {std::size_t{8}, std::size_t{2}}) {
    std::vector<std::uint8_t> part = EncodeRequest(AddRefRequest{1}, 2);
    part.resize(sent);
    WriteAll(writer.Fd(), part);
    try {
      ReadFrame(reader.Fd(), kDefaultMaxFrameBytes, &frame, kLimitMs);
      ADD_FAILURE() << "an unfinished frame was read";
    } catch (const com::EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode(), kRpcTimeout) << e.Message();
    }
  }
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
    ServerLimits limits;
    std::optional<std::string> listen;
  };
  const ServerLimits defaults;
  const Case cases[] = {
      {"", true, defaults, std::nullopt},
      {"[server]\nMaxFrameBytes = 100000\nListen = 127.0.0.1:7000\n",
       true,
       {100000, kDefaultFrameTimeoutMs, kDefaultMaxConnections},
       "127.0.0.1:7000"},
      {"[server]\nFrameTimeoutMs = 500\nMaxConnections = 3\n",
       true,
       {kDefaultMaxFrameBytes, 500, 3},
       std::nullopt},
      {"[server]\nListen = [::1]:0\n", true, defaults, "[::1]:0"},
      {"[server]\nMaxFrameBytes = 10\n", false, {}, std::nullopt},
      {"[server]\nFrameTimeoutMs = 0\n", false, {}, std::nullopt},
      {"[server]\nMaxConnections = 0\n", false, {}, std::nullopt},
      {"[server]\nListen = localhost\n", false, {}, std::nullopt},
      {"[server]\nListen = host:99999\n", false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    settings::Settings s = settings::Settings::Parse(c.text, "test.ini");
    if (!c.valid) {
      EXPECT_THROW(EndpointSettings::From(s), settings::SettingsError) << c.text;
      continue;
    }
    EndpointSettings e = EndpointSettings::From(s);
    EXPECT_EQ(e.limits.max_frame_bytes, c.limits.max_frame_bytes) << c.text;
    EXPECT_EQ(e.limits.frame_timeout_ms, c.limits.frame_timeout_ms) << c.text;
    EXPECT_EQ(e.limits.max_connections, c.limits.max_connections) << c.text;
    EXPECT_EQ(e.listen, c.listen) << c.text;
    EXPECT_FALSE(e.runtime_dir.empty());
  }
}

}  // namespace
}  // namespace remoting
