// ComConnectionHandler: what one client connection means to the COM server of this process. It
// activates classes through their running class objects (on the main thread, as the object
// model delivers activations through the main thread's loop), keeps the references the
// connection holds under object ids, passes calls to the objects (by method-table entry through
// the interface's type information, or late-bound through IDispatch), and holds the class
// object locks the client took. When the connection ends, every reference and lock it held is
// given back, so its objects end as on their client's release.
//
// Over TCP only classes whose registration carries "Sockets" = "1" are admitted, read from the
// registry store at each activation and lock.
//
// A handler is used by its connection's thread only; the objects it holds are proxies that any
// thread may call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/base/thread_annotations.h"
#include "platform/com/comserver.h"
#include "platform/com/guid.h"
#include "platform/com/typeinfo.h"
#include "platform/com/unknown.h"
#include "platform/remoting/server.h"

namespace remoting {

// A server that is ending hands out no more objects.
using com::CO_E_SERVER_STOPPING;
// A class that is not admitted over the transport the client came by.
inline constexpr com::HRESULT kClassNotAdmitted = com::E_ACCESSDENIED;
// The registry value that admits a class to the socket transport, and its one admitting text.
inline constexpr char kSocketsValue[] = "Sockets";
inline constexpr char kSocketsAdmitted[] = "1";

// Runs a task on the main thread's loop. A task that the loop drops (it ended first) is
// destroyed without running.
using MainThreadPost = std::function<void(std::function<void()> task)>;

// The way of the activations to the main thread. A connection thread waits until its work has
// run there; work that the loop drops, or that has not started when the gate closes (the
// server stops), ends the wait with CO_E_SERVER_STOPPING and never runs. Any thread may use it.
class MainThreadGate : public std::enable_shared_from_this<MainThreadGate> {
 public:
  // Without a way to post, the work runs on the calling thread.
  explicit MainThreadGate(MainThreadPost post) : post_(std::move(post)) {}

  com::HRESULT Run(std::function<com::HRESULT()> work);
  void Close();

 private:
  enum class State { kWaiting, kRunning, kDone, kAbandoned };
  struct Pending {
    State state = State::kWaiting;
    com::HRESULT hr = CO_E_SERVER_STOPPING;
  };
  // Abandons the work when the task that carries it is destroyed without having run.
  struct DropGuard;

  const MainThreadPost post_;
  dorva::Mutex mutex_;
  std::condition_variable changed_;
  bool closed_ GUARDED_BY(mutex_) = false;  // mutex_ guards the state of every Pending too
};

class ComConnectionHandler final : public ConnectionHandler {
 public:
  // `registry_path` is the registry store the ProgIDs and "Sockets" are read from.
  ComConnectionHandler(com::TComServer& server, std::string registry_path, PeerInfo peer,
                       std::shared_ptr<MainThreadGate> main_thread);
  ~ComConnectionHandler() override;

  Reply OnRequest(const Request& request) override;
  void OnClose() override;

 private:
  struct Held {
    com::ComPtr<com::IUnknown> object;  // the interface pointer for iid, as an IUnknown
    com::GUID iid;
    std::uint32_t refs = 0;  // the connection's references on this id
    // The description of iid, asked of the object at its first call by method-table entry;
    // it is immutable, so later calls need no trip to the object's thread for it.
    com::ComPtr<com::ITypeInfo> info;
  };

  ActivateReply Activate(const ActivateRequest& request);
  CallReply Call(const CallRequest& request);
  CallReply CallEntry(Held& held, const CallRequest& request);
  CallReply CallDispatch(Held& held, const CallRequest& request);
  GetIDsOfNamesReply GetIDsOfNames(const GetIDsOfNamesRequest& request);
  QueryInterfaceReply QueryInterface(const QueryInterfaceRequest& request);
  AddRefReply AddRef(const AddRefRequest& request);
  ReleaseReply Release(const ReleaseRequest& request);
  LockServerReply LockServer(const LockServerRequest& request);

  // The class's identifier and whether this connection may reach it; S_OK or the failure.
  com::HRESULT Admit(const ClassRef& cls, com::GUID* clsid) const;
  // Runs CreateInstance on the main thread and waits for it.
  com::HRESULT CreateOnMainThread(const com::ComPtr<com::IClassFactory>& factory,
                                  const com::GUID& iid, void** object);
  Held* Find(ObjectId id);
  ObjectId Hold(com::ComPtr<com::IUnknown> object, const com::GUID& iid);

  com::TComServer& server_;
  const std::string registry_path_;
  const PeerInfo peer_;
  const std::shared_ptr<MainThreadGate> main_thread_;
  std::map<ObjectId, Held> held_;
  ObjectId next_id_ = 1;
  // The class objects this connection holds locks on, with their number.
  std::map<com::GUID, std::pair<com::ComPtr<com::IClassFactory>, std::uint32_t>> locks_;
  bool closed_ = false;
};

}  // namespace remoting
