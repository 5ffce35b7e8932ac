#include "app/regional_reload.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/regional/regional.h"
#include "platform/ui/application.h"

namespace app {
namespace {

constexpr char kWakeByte = 'h';
constexpr char kStopByte = 'q';

// The write end of the relay's pipe and the handler it chains to, for the signal handler.
std::atomic<int> relay_fd{-1};
struct sigaction relay_chained {};

void OnSighup(int signal_number) {
  const int saved_errno = errno;
  if (relay_chained.sa_handler != SIG_DFL && relay_chained.sa_handler != SIG_IGN &&
      relay_chained.sa_handler != nullptr) {
    relay_chained.sa_handler(signal_number);
  }
  const int fd = relay_fd.load();
  if (fd >= 0) {
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] ssize_t written = write(fd, &kWakeByte, 1);
  }
  errno = saved_errno;
}

}  // namespace

RegionalReloadRelay::RegionalReloadRelay(ui::Application& application) : application_(application) {
  if (relay_fd.load() >= 0) throw std::logic_error("only one reload relay may exist at a time");
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create the reload pipe");
  }
  // The signal handler must never block on a full pipe.
  fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  thread_ = std::thread([this] { Relay(); });
  sigaction(SIGHUP, nullptr, &chained_);
  relay_chained = chained_;
  relay_fd.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = &OnSighup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
  // A SIGHUP that came after the regional settings took the signal and before the relay did
  // was only noted; the loop's first turn reads the settings for it.
  application_.Post([] { regional::ReloadIfRequested(); });
}

RegionalReloadRelay::~RegionalReloadRelay() {
  sigaction(SIGHUP, &chained_, nullptr);
  relay_fd.store(-1);
  // Blocking write: the stop byte must arrive even behind a pipe full of wake-ups.
  fcntl(pipe_[1], F_SETFL, 0);
  while (write(pipe_[1], &kStopByte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(pipe_[0]);
  close(pipe_[1]);
}

void RegionalReloadRelay::Relay() {
  for (;;) {
    char byte = 0;
    const ssize_t got = read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || byte == kStopByte) return;
    application_.Post([] { regional::ReloadIfRequested(); });
  }
}

}  // namespace app
