// The runtime folder and its lock files.
#include "platform/remoting/runtime_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/com/exception.h"
#include "platform/remoting/socket_io.h"

namespace remoting {

namespace {

// How often a wait for a lock that another process holds tries again.
constexpr std::chrono::milliseconds kLockPoll{5};

[[noreturn]] void Fail(const std::string& text) { throw com::EOleError(text); }

// Creates missing folders from the top down: with only /run present, /run/a/b makes /run/a first.
// The comparison with the parent ends the recursion at the root, which is its own parent. EEXIST
// is no failure, since another process may create the folder between lstat and mkdir.
void MakeFolders(const std::filesystem::path& folder) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) == 0) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) MakeFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    Fail("cannot create the runtime folder '" + folder.string() + "': " + ErrnoText(errno));
  }
}

std::string LockPath(const std::string& runtime_dir, const com::GUID& clsid, const char* kind) {
  return (std::filesystem::path(runtime_dir) / (com::GuidToString(clsid) + kind)).string();
}

}  // namespace

void EnsurePrivateFolder(const std::string& folder) {
  MakeFolders(folder);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    Fail("runtime folder '" + folder + "': " + ErrnoText(errno));
  }
  // Checked after creation too, so a folder that another process made first is judged alike. lstat
  // does not follow a symbolic link, so a link is refused as no folder. Mode 0750 fails because
  // 0750 & 077 is 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    Fail("runtime folder '" + folder +
         "' must be a folder of this user without access for group or others (mode 0700)");
  }
}

std::string StartLockPath(const std::string& runtime_dir, const com::GUID& clsid) {
  return LockPath(runtime_dir, clsid, ".start.lock");
}

std::string ServerLockPath(const std::string& runtime_dir, const com::GUID& clsid) {
  return LockPath(runtime_dir, clsid, ".server.lock");
}

LockFile::LockFile(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  EnsurePrivateFolder(std::filesystem::path(path).parent_path().string());
  // O_CLOEXEC keeps the descriptor, and the lock with it, out of programs this process executes.
  // O_NOFOLLOW refuses a link in place of the file.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) Fail("cannot open the lock file '" + path + "': " + ErrnoText(errno));
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // Saved first because close may change errno. The descriptor must be closed here: a
      // constructor that throws never reaches its destructor.
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      Fail("cannot lock '" + path + "': " + ErrnoText(error));
    }
    // Tested after a try, so even a past deadline gets one. The descriptor stays open without the
    // lock until the destructor closes it.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kLockPoll);
  }
}

// The file itself stays: were it removed, one process could hold the old file while another locked
// a new one at the same path.
LockFile::~LockFile() {
  if (fd_ < 0) return;
  // Given back at once, even while a child started meanwhile still shares the descriptor.
  if (held_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

// With fd_ at -1 the destructor does nothing, while Held() keeps its answer.
void LockFile::HoldUntilTheProcessEnds() {
  // The descriptor is never closed; it closes with the process.
  fd_ = -1;
}

}  // namespace remoting
