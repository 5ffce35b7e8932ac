#include "platform/registry/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace registry {
namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kNewFileSuffix = ".new";
constexpr mode_t kNewStoreMode = 0644;
// The buffer the default value is read into, terminating zero included.
constexpr size_t kReadBufferBytes = 256;

[[noreturn]] void FailSystem(const std::string& what, const std::string& path, int error) {
  throw StoreError(kRegistryStoreText + path + ": " + what + ": " + std::strerror(error));
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The exclusive lock on the lock file beside the store, held for one change.
class StoreLock {
 public:
  explicit StoreLock(const std::string& store_path)
      : fd_(::open((store_path + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                   kNewStoreMode)) {
    if (fd_.Get() < 0) FailSystem("cannot open its lock file", store_path, errno);
    while (::flock(fd_.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) FailSystem("cannot lock it", store_path, errno);
    }
  }

 private:
  Fd fd_;  // closing it releases the lock
};

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string StorePath(const settings::Settings& settings) {
  return settings.GetPath("registry", "Store", kDefaultStorePath);
}

Store::Store(std::string path) : path_(std::move(path)) {}

Hive Store::Load() const {
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return Hive();
    FailSystem("cannot open it", path_, errno);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailSystem("cannot read it", path_, errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return Hive::Parse(text, path_);
}

void Store::Save(const Hive& hive) const {
  const std::string text = hive.Format();
  const std::string new_path = path_ + kNewFileSuffix;
  // The new file takes the old store's permissions, so an administrator's choice survives.
  mode_t mode = kNewStoreMode;
  struct stat old_file;
  if (::stat(path_.c_str(), &old_file) == 0) mode = old_file.st_mode & 07777;

  Fd fd(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.Get() < 0) FailSystem("cannot create " + new_path, path_, errno);
  auto fail = [&](const std::string& what, int error) {
    ::unlink(new_path.c_str());
    FailSystem(what, path_, error);
  };
  if (::fchmod(fd.Get(), mode) != 0) fail("cannot set the mode of " + new_path, errno);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd.Get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + new_path, errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) fail("cannot flush " + new_path, errno);
  if (!fd.Close()) fail("cannot close " + new_path, errno);
  if (::rename(new_path.c_str(), path_.c_str()) != 0) fail("cannot replace it", errno);

  // The rename is durable only once the folder's entry is on disk.
  const std::string folder = FolderOf(path_);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) FailSystem("cannot open its folder", path_, errno);
  if (::fsync(dir.Get()) != 0) FailSystem("cannot flush its folder", path_, errno);
}

template <class Change>
void Store::Modify(Change change) {
  StoreLock lock(path_);
  Hive hive = Load();
  if (change(hive)) Save(hive);
}

void Store::WriteEntry(const std::string& key, const std::string& value_name,
                       const std::string& text) {
  try {
    Modify([&](Hive& hive) { return hive.SetValue(key, value_name, text); });
  } catch (...) {
    std::throw_with_nested(com::EOleRegistrationError(kErrorCreatingEntry));
  }
}

std::string Store::ReadDefault(const std::string& key) const {
  try {
    const Hive hive = Load();
    const Key* found = hive.Find(key);
    if (found == nullptr) return {};
    const NamedValue* value = found->FindValue("");
    if (value == nullptr || value->text.size() + 1 > kReadBufferBytes) return {};
    return value->text;
  } catch (...) {
    return {};
  }
}

void Store::DeleteKey(const std::string& key) {
  try {
    Modify([&](Hive& hive) { return hive.DeleteKey(key); });
  } catch (...) {
    // Deleting reports nothing, whatever the reason it failed.
  }
}

void Store::DeleteValue(const std::string& key, const std::string& value_name) {
  try {
    Modify([&](Hive& hive) { return hive.DeleteValue(key, value_name); });
  } catch (...) {
    // As for keys: a value that cannot be deleted is passed over.
  }
}

void Store::Protect(const std::string& key) {
  Modify([&](Hive& hive) { return hive.SetProtected(key, true); });
}

bool Store::Unprotect(const std::string& key) {
  bool found = false;
  Modify([&](Hive& hive) {
    found = hive.Find(key) != nullptr;
    return hive.SetProtected(key, false);
  });
  return found;
}

}  // namespace registry
