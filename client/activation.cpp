// Activation: the class from the registry store, the local endpoint of its running server or a
// server started for this client, and the activation request itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "client/dorva_client.h"
#include "platform/com/exception.h"
#include "platform/registry/store.h"
#include "platform/remoting/runtime_lock.h"
#include "platform/remoting/server.h"
#include "remote/ids/pro_dorva_ids.h"

extern char** environ;

namespace client {

namespace {

using Clock = std::chrono::steady_clock;

// The switch that tells a server program that the object model started it for a client.
constexpr char kEmbeddingSwitch[] = "-Embedding";
// How often the wait for a starting server tries its endpoint.
constexpr std::chrono::milliseconds kEndpointPoll{20};

std::string ClassKey(const com::GUID& clsid) { return "CLSID\\" + com::GuidToString(clsid); }

// The program and its arguments from a LocalServer32 text: a quoted path, a path that names an
// existing file as a whole (it may hold blanks), or the first word; the words after the path
// are arguments.
std::vector<std::string> SplitServerCommand(const std::string& text) {
  std::vector<std::string> words;
  std::string rest;
  if (!text.empty() && text[0] == '"') {
    std::size_t end = text.find('"', 1);
    words.push_back(text.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    rest = end == std::string::npos ? "" : text.substr(end + 1);
  } else if (std::error_code ec; std::filesystem::is_regular_file(text, ec)) {
    words.push_back(text);
  } else {
    std::size_t end = text.find(' ');
    words.push_back(text.substr(0, end));
    rest = end == std::string::npos ? "" : text.substr(end);
  }
  std::size_t at = 0;
  while ((at = rest.find_first_not_of(' ', at)) != std::string::npos) {
    std::size_t end = rest.find(' ', at);
    words.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

// The environment of the server: this one, with PRO_DORVA_CONFIG naming the settings file the
// client read (as an absolute path, since the server runs in another folder).
std::vector<std::string> ServerEnvironment(const settings::Settings& settings) {
  std::vector<std::string> env;
  const std::string prefix = std::string(settings::kSettingsVariable) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  if (!settings.Path().empty()) {
    env.push_back(prefix + std::filesystem::absolute(settings.Path()).string());
  }
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A started server, watched through a process descriptor: it is not this process's child (it
// is started through an intermediate process that ends at once), so it outlives the client
// without becoming its zombie.
class StartedServer {
 public:
  StartedServer(pid_t pid, std::string program)
      : pid_(pid),
        fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        program_(std::move(program)) {}
  ~StartedServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  StartedServer(const StartedServer&) = delete;
  StartedServer& operator=(const StartedServer&) = delete;

  bool Ended() const {
    if (fd_ < 0) return ::kill(pid_, 0) != 0 && errno == ESRCH;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  const std::string& Program() const { return program_; }

 private:
  pid_t pid_;
  int fd_;
  std::string program_;
};

// Starts the program without a shell, in a session of its own, with standard input and output
// on /dev/null (standard error stays the client's, for the server's notices).
std::unique_ptr<StartedServer> StartServer(const std::string& command,
                                           const settings::Settings& settings) {
  std::vector<std::string> argv_texts = SplitServerCommand(command);
  argv_texts.push_back(kEmbeddingSwitch);
  std::vector<std::string> env_texts = ServerEnvironment(settings);
  std::vector<char*> argv = CStrings(argv_texts);
  std::vector<char*> envp = CStrings(env_texts);
  const std::string& program = argv_texts.front();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    throw ConnectionError(com::CO_E_SERVER_EXEC_FAILURE,
                          "cannot start '" + program + "': " + std::strerror(errno));
  }
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    pid_t server = ::fork();
    if (server == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
      }
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(argv[0], argv.data(), envp.data());
      int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    (void)!::write(report[1], &server, sizeof server);
    ::_exit(server > 0 ? 0 : 1);
  }
  ::close(report[1]);
  if (middle < 0) {
    ::close(report[0]);
    throw ConnectionError(com::CO_E_SERVER_EXEC_FAILURE,
                          "cannot start '" + program + "': " + std::strerror(errno));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t server = -1;
  int exec_error = 0;
  bool have_pid = ReadAll(report[0], &server, sizeof server) && server > 0;
  bool exec_failed = have_pid && ReadAll(report[0], &exec_error, sizeof exec_error);
  ::close(report[0]);
  if (!have_pid || exec_failed) {
    std::string why = exec_failed ? std::strerror(exec_error) : "fork failed";
    throw ConnectionError(com::CO_E_SERVER_EXEC_FAILURE, "cannot start '" + program + "': " + why);
  }
  return std::make_unique<StartedServer>(server, program);
}

// Connects when a server answers at `path`; null when none listens there.
std::unique_ptr<remoting::Channel> TryConnect(const std::string& path,
                                              const remoting::ChannelOptions& options) {
  try {
    return remoting::Channel::ConnectLocal(path, options);
  } catch (const com::EOleSysError& e) {
    if (e.ErrorCode() == remoting::kRpcServerUnavailable) return nullptr;
    throw ConnectionError(e.ErrorCode(), e.Message());
  }
}

std::string NotPublishedInTime(const std::string& program, const std::string& path,
                               const ActivationOptions& options) {
  return "the server '" + program + "' did not publish " + path + " within " +
         std::to_string(options.start_timeout.count()) + " ms";
}

std::unique_ptr<remoting::Channel> WaitForEndpoint(const std::string& path,
                                                   const StartedServer& server,
                                                   const ActivationOptions& options,
                                                   Clock::time_point deadline) {
  for (;;) {
    bool ended = server.Ended();
    if (auto channel = TryConnect(path, options.channel)) return channel;
    // Another client's server may have published the class in the meantime; this one then
    // ends at once, and the other answers.
    if (ended) {
      throw ConnectionError(
          com::CO_E_SERVER_EXEC_FAILURE,
          "the server '" + server.Program() + "' ended before it published its endpoint " + path);
    }
    if (Clock::now() >= deadline) {
      throw ConnectionError(com::CO_E_SERVER_EXEC_FAILURE,
                            NotPublishedInTime(server.Program(), path, options));
    }
    std::this_thread::sleep_for(kEndpointPoll);
  }
}

// The live server of the class, or one started for this client. Clients that come together
// take turns under the class's start lock: the first starts the server and waits until it
// publishes its endpoint, and the others find that server.
std::unique_ptr<remoting::Channel> FindOrStartServer(
    const settings::Settings& settings, const com::GUID& clsid, const std::string& runtime_dir,
    const std::string& path, const ActivationOptions& options, Clock::time_point deadline) {
  const std::string command = registry::Store(registry::StorePath(settings))
                                  .ReadDefault(ClassKey(clsid) + "\\LocalServer32");
  if (command.empty()) {
    throw ConnectionError(com::REGDB_E_CLASSNOTREG,
                          "no server is registered for " + com::GuidToString(clsid));
  }
  std::optional<remoting::LockFile> turn;
  try {
    turn.emplace(remoting::StartLockPath(runtime_dir, clsid), deadline);
  } catch (const com::Exception& e) {
    throw ConnectionError(com::CO_E_SERVER_EXEC_FAILURE, e.Message());
  }
  if (!turn->Held()) {
    // Another client is still starting the server.
    throw ConnectionError(com::CO_E_SERVER_EXEC_FAILURE,
                          NotPublishedInTime(SplitServerCommand(command).front(), path, options));
  }
  if (auto channel = TryConnect(path, options.channel)) return channel;
  std::unique_ptr<StartedServer> server = StartServer(command, settings);
  return WaitForEndpoint(path, *server, options, deadline);
}

std::unique_ptr<DorvaProxy> Activate(std::unique_ptr<remoting::Channel> channel,
                                     const remoting::ClassRef& cls) {
  std::shared_ptr<remoting::Channel> shared(std::move(channel));
  remoting::ActivateReply reply;
  try {
    reply = shared->Call<remoting::ActivateReply>(
        remoting::ActivateRequest{cls, pro_dorva_TLB::IID_Idorva});
  } catch (const com::EOleSysError& e) {
    throw ConnectionError(e.ErrorCode(), e.Message());
  }
  if (com::Failed(reply.hr)) {
    std::string why = reply.error && !reply.error->description.empty()
                          ? WideToUtf8(reply.error->description)
                          : com::OleSysErrorMessage(reply.hr);
    throw ConnectionError(reply.hr, why);
  }
  return std::make_unique<DorvaProxy>(shared, reply.object, pro_dorva_TLB::IID_Idorva);
}

remoting::ClassRef ClassRefOf(const std::string& class_name) {
  if (!class_name.empty() && class_name[0] == '{') {
    com::GUID clsid;
    if (!com::TryStringToGuid(class_name, &clsid)) {
      throw ConnectionError(com::CO_E_CLASSSTRING, "'" + class_name + "' is no class identifier");
    }
    return remoting::ClassRef::ByClsid(clsid);
  }
  return remoting::ClassRef::ByProgId(class_name);
}

}  // namespace

ActivationOptions ActivationOptions::From(const settings::Settings& settings) {
  ActivationOptions options;
  long long timeout = settings.GetInt("client", "StartTimeoutMs", 10000);
  if (timeout > 0) options.start_timeout = std::chrono::milliseconds(timeout);
  options.channel = remoting::ChannelOptions::From(settings);
  return options;
}

com::GUID ResolveClass(const settings::Settings& settings, const std::string& class_name) {
  remoting::ClassRef cls = ClassRefOf(class_name);
  if (!cls.by_progid) return cls.clsid;
  registry::Store store(registry::StorePath(settings));
  std::string text = store.ReadDefault(class_name + "\\Clsid");
  if (text.empty()) {
    throw ConnectionError(com::REGDB_E_CLASSNOTREG,
                          "the class '" + class_name + "' is not registered in " + store.Path());
  }
  com::GUID clsid;
  if (!com::TryStringToGuid(text, &clsid)) {
    throw ConnectionError(com::CO_E_CLASSSTRING,
                          "the Clsid of '" + class_name + "' is no class identifier: " + text);
  }
  return clsid;
}

std::unique_ptr<DorvaProxy> ActivateLocal(const settings::Settings& settings,
                                          const std::string& class_name) {
  const com::GUID clsid = ResolveClass(settings, class_name);
  const ActivationOptions options = ActivationOptions::From(settings);
  const std::string runtime_dir =
      settings.GetPath("server", "RuntimeDir", remoting::DefaultRuntimeDir());
  const std::string path = remoting::LocalSocketPath(runtime_dir, clsid);
  // A server whose last object has just gone may still answer while it ends; it refuses the
  // activation, or closes the connection before it answers, and once its endpoint is gone the
  // next server is found or started. A server that has answered the activation serves its
  // object until the object is released.
  const Clock::time_point deadline = Clock::now() + options.start_timeout;
  for (;;) {
    try {
      std::unique_ptr<remoting::Channel> channel = TryConnect(path, options.channel);
      if (!channel) {
        channel = FindOrStartServer(settings, clsid, runtime_dir, path, options, deadline);
      }
      return Activate(std::move(channel), remoting::ClassRef::ByClsid(clsid));
    } catch (const ConnectionError& e) {
      bool ending =
          e.Result() == com::CO_E_SERVER_STOPPING || e.Result() == com::RPC_E_DISCONNECTED;
      if (!ending || Clock::now() >= deadline) throw;
      std::this_thread::sleep_for(kEndpointPoll);
    }
  }
}

std::unique_ptr<DorvaProxy> ActivateRemote(const settings::Settings& settings,
                                           const std::string& host_port,
                                           const std::string& class_name) {
  const remoting::ClassRef cls = ClassRefOf(class_name);
  const ActivationOptions options = ActivationOptions::From(settings);
  std::unique_ptr<remoting::Channel> channel;
  try {
    channel = remoting::Channel::ConnectTcp(host_port, options.channel);
  } catch (const com::EOleSysError& e) {
    throw ConnectionError(e.ErrorCode(), e.Message());
  }
  return Activate(std::move(channel), cls);
}

}  // namespace client
