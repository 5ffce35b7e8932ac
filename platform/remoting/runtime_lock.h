// The runtime folder of the local endpoints and the lock files in it. Each class has two:
// - the start lock, held by a client while it looks for the class's live server and starts one,
//   so that clients that come together start one server and all find it;
// - the server lock, taken by a server before it publishes the class's endpoint and held until
//   the process ends, so that a server started while the previous one is ending publishes only
//   once that one has let go of everything it held (the embedded database among it), and two
//   servers never publish the same endpoint.
// A lock is an flock on its file: the system gives it back when its holder ends, however it ends.
#pragma once

#include <chrono>
#include <string>

#include "platform/com/guid.h"

namespace remoting {

// Creates the runtime folder and its missing parents, each with mode 0700, or checks that an
// existing one belongs to this user without access for group or others (a socket in a folder
// that others can write could be replaced under us); com::EOleError otherwise.
void EnsurePrivateFolder(const std::string& folder);

std::string StartLockPath(const std::string& runtime_dir, const com::GUID& clsid);
std::string ServerLockPath(const std::string& runtime_dir, const com::GUID& clsid);

// An exclusive lock on a file in the runtime folder (the folder is made private first; the
// file is made with mode 0600), given back when the object goes. A thread of its own only.
class LockFile {
 public:
  // Waits for the lock until `deadline` (a deadline in the past: one try); Held() tells whether
  // it came. com::EOleError when the folder or the file cannot be used.
  LockFile(const std::string& path, std::chrono::steady_clock::time_point deadline);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  bool Held() const { return held_; }
  // Keeps the lock for the rest of the process: the system gives it back when the process
  // ends, after everything the process held (its database files among them) has been closed.
  void HoldUntilTheProcessEnds();

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace remoting
