// The endpoints of the process's COM server: for each class object that a factory makes
// available, a local endpoint in the runtime folder that activation on this machine finds by
// the class identifier; and, when the settings give [server] Listen, one TCP listener. Every
// connection is served by a ComConnectionHandler.
//
// Published by the main thread once the class objects are resumed, once per process; Stop (or
// the destructor), also on the main thread, closes every connection (giving back what each
// held) and removes the socket files.
//
// Before it publishes a class's local endpoint the process takes the class's server lock in the
// runtime folder and holds it until it ends: a server started while the previous one is ending
// waits for that one's end, so it never finds the database still held; one started while
// another serves the class fails as before. A server started by COM (automation mode) that no
// activation or lock has reached within the client's connect timeout ([client]
// ConnectTimeoutMs) ends as on its last release: its client has gone or found another server.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/com/comserver.h"
#include "platform/comremoting/com_handler.h"
#include "platform/remoting/server.h"
#include "platform/settings/settings.h"

namespace remoting {

class ComEndpoints {
 public:
  // Publishes the endpoints, first waiting for a previous server of a class that is ending;
  // com::EOleError when a socket cannot be published (another live server serves the class
  // already), com::EOleSysError when the TCP address cannot be used.
  ComEndpoints(com::TComServer& server, const settings::Settings& settings,
               MainThreadPost post_to_main);
  ~ComEndpoints();
  ComEndpoints(const ComEndpoints&) = delete;
  ComEndpoints& operator=(const ComEndpoints&) = delete;

  // The TCP listener's port; 0 without one.
  std::uint16_t TcpPort() const;
  void Stop();

 private:
  std::shared_ptr<MainThreadGate> main_thread_;
  std::vector<std::unique_ptr<Server>> servers_;  // the first one also listens on TCP
  bool tcp_ = false;
  // The end of a server started by COM that no client has come to.
  std::thread idle_watch_;
  dorva::Mutex idle_mutex_;
  std::condition_variable idle_stop_;
  bool stopping_ GUARDED_BY(idle_mutex_) = false;
};

// The program's endpoint step: publishes the endpoints of com::ComServer(), with activations
// posted to the main thread's loop through `post_to_main`, and returns the step that removes
// them. Main thread, after the class objects are resumed.
std::function<void()> PublishEndpoint(const settings::Settings& settings,
                                      MainThreadPost post_to_main);

}  // namespace remoting
