// The Firebird server fixture.
#include "tests/fault/firebird_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/e2e/server_process.h"

namespace fault {
namespace {

namespace fs = std::filesystem;

// Debian's Firebird 3 installation: the server program, its library folder (plugins, messages,
// character sets) and the tools.
constexpr char kServerProgram[] = "/usr/sbin/firebird";
// The constructor links entries of this folder into the fixture's own root folder, so the server
// finds its plugins and messages there while its configuration files stay private to the test.
constexpr char kFirebirdLibFolder[] = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
constexpr char kIsql[] = "/usr/bin/isql-fb";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kServerUser[] = "firebird";

// Tries one TCP connection to the loopback port and closes it at once. Only the connect result
// counts, so true means something is listening there, not that a login would work.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string MadeUpPassword() {
  std::random_device random;
  static constexpr char kLetters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  // The array's size includes its closing NUL, so one is subtracted to keep NUL out of the
  // password. With letters and digits only, the password can stand between single quotes in the
  // SQL script without escaping.
  for (int i = 0; i < 20; ++i) password += kLetters[random() % (sizeof kLetters - 1)];
  return password;
}

void ServerUser(uid_t* uid, gid_t* gid) {
  const passwd* user = ::getpwnam(kServerUser);
  if (!user) throw std::runtime_error("no user firebird: install firebird3.0-server");
  *uid = user->pw_uid;
  *gid = user->pw_gid;
}

void GiveToServerUser(const fs::path& path) {
  uid_t uid;
  gid_t gid;
  ServerUser(&uid, &gid);
  // Changing a file's owner to another user normally needs root rights, so the fixture has to run
  // with them; a refusal ends the set-up with an exception.
  if (::chown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to the server user");
}

// Runs a program with `env` added to the environment and `input` on its standard input, its
// output into `log`; returns its exit code.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& input_path, const std::string& log, pid_t* background = nullptr) {
  std::vector<std::string> env_text = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Inherited FIREBIRD and ISC_ settings are dropped, so the caller's own Firebird set-up, such
    // as a user or password in its environment, cannot steer the child; only the entries in `env`
    // do.
    if (entry.rfind("FIREBIRD", 0) != 0 && entry.rfind("ISC_", 0) != 0) env_text.push_back(entry);
  }
  // posix_spawn wants pointers to mutable char, so the arguments are copied. The pointers
  // collected next stay valid only while neither text vector nor its strings change.
  std::vector<std::string> args_text = args;
  std::vector<char*> argv, envp;
  for (std::string& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  // Appending keeps the output of earlier runs, so a server started again adds to the same log.
  // Standard output must be opened before the next action copies it to standard error.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  // A background child is not waited for: the 0 only says that it was spawned, and the caller must
  // reap it through the returned process id.
  if (background) {
    *background = pid;
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number, as a shell does: SIGKILL, 9,
  // gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

FirebirdServer::FirebirdServer() : password_(MadeUpPassword()), port_(e2e::FreePort()) {
  const fs::path folder(folder_.Path());
  // The server runs as another user, so others need read and passage rights on the folder to reach
  // the configuration and databases below it.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  for (const char* sub : {"root", "lock", "tmp", "data"}) fs::create_directory(folder / sub);
  for (const char* item : {"plugins", "intl", "lib", "UDF", "firebird.msg"})
    fs::create_symlink(fs::path(kFirebirdLibFolder) / item, folder / "root" / item);
  // The temporary stream creates an empty file and closes it at the end of the statement.
  std::ofstream(folder / "root" / "databases.conf");
  std::ofstream(folder / "root" / "plugins.conf")
      << "Plugin = UDR {\n  Module = $(dir_plugins)/udr_engine\n  Config = UDR_config\n}\n"
         "Config = UDR_config {\n  path = $(dir_plugins)/udr\n}\n";
  const std::string security = (folder / "data" / "security3.fdb").string();
  std::ofstream(folder / "root" / "firebird.conf")
      << "RemoteServicePort = " << port_ << "\nRemoteBindAddress = 127.0.0.1\n"
      << "SecurityDatabase = " << security << "\nServerMode = Super\n"
      << "AuthServer = Srp\nUserManager = Srp\n";

  // The security database and its SYSDBA, made by the embedded engine under this root, so that
  // the installation's own security database is never touched.
  const std::string script = folder_.File("security.sql");
  {
    // The inner block closes the stream, so the whole script is on disk before isql reads it.
    std::ofstream out(script);
    out << "create database '" << security << "';\n"
        << "create user sysdba password '" << password_ << "' using plugin Srp;\ncommit;\n";
  }
  ::chmod(script.c_str(), 0600);
  const int made = Run({kIsql, "-q", "-user", "sysdba"},
                       {"FIREBIRD=" + folder_.File("root"), "FIREBIRD_LOCK=" + folder_.File("lock"),
                        "FIREBIRD_TMP=" + folder_.File("tmp")},
                       script, folder_.File("isql.log"));
  // The script holds the password in plain text, so it is removed before the result is checked, on
  // failure as well.
  fs::remove(script);
  if (made != 0) throw std::runtime_error("cannot make the security database: " + Log());
  // isql ran as the test's own user and left its files owned by that user. Handing over these
  // three folders with their contents lets the server write to them; root stays with the test's
  // user.
  for (const char* sub : {"lock", "tmp", "data"}) {
    GiveToServerUser(folder / sub);
    for (const auto& entry : fs::recursive_directory_iterator(folder / sub))
      GiveToServerUser(entry.path());
  }
}

FirebirdServer::~FirebirdServer() { Kill(); }

bool FirebirdServer::Start() {
  if (pid_ > 0) return true;
  // setpriv switches to the server user and then replaces itself with the server, so pid_ is the
  // server's own process id and the signals from Stop() and Kill() reach it directly.
  Run({kSetpriv, "--reuid=firebird", "--regid=firebird", "--init-groups", kServerProgram},
      {"FIREBIRD=" + folder_.File("root"), "FIREBIRD_LOCK=" + folder_.File("lock"),
       "FIREBIRD_TMP=" + folder_.File("tmp")},
      "/dev/null", folder_.File("server.log"), &pid_);
  // The wait ends when the port answers or the child has exited, so a server that fails early does
  // not use up the whole time limit. The second Accepts() tells the two outcomes apart.
  return e2e::WaitFor(
             [&] { return Accepts(port_) || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }) &&
         Accepts(port_);
}

void FirebirdServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The condition itself reaps the child when it has ended. Only when the time limit passes is the
  // server killed and waited for without a limit.
  if (!e2e::WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Clearing the id lets Start() run the server again, on the same port and with the same
  // databases, and turns a further Stop() or Kill() into a no-op.
  pid_ = -1;
}

void FirebirdServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string FirebirdServer::Url(const std::string& database_path) const {
  return "localhost/" + std::to_string(port_) + ":" + database_path;
}

std::string FirebirdServer::Log() const {
  return e2e::ReadFile(folder_.File("isql.log")) + e2e::ReadFile(folder_.File("server.log"));
}

void FirebirdServer::Adopt(const std::string& database_path) {
  const fs::path path(database_path);
  GiveToServerUser(path);
  // Execute permission lets the server open the file by name without being able to list the
  // folder. Only the direct parent is changed, so the folders above it must be passable already.
  fs::permissions(path.parent_path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
}

}  // namespace fault
