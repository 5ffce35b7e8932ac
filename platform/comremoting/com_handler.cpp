// The requests of one client connection against the process's COM server.
#include "platform/comremoting/com_handler.h"

#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/typeinfo.h"
#include "platform/registry/store.h"
#include "platform/remoting/error_transfer.h"

namespace remoting {

namespace {

using com::HRESULT;

// Builds the key path under which Admit looks for a class's registration in the loaded hive.
std::string ClassKey(const com::GUID& clsid) { return "CLSID\\" + com::GuidToString(clsid); }

// The description of the interface `iid` among the default dispatch interface of the object
// and the interfaces it derives from; null when the object describes no such interface.
com::ComPtr<com::ITypeInfo> InterfaceInfo(com::IUnknown* object, const com::GUID& iid) {
  com::ComPtr<com::IDispatch> dispatch;
  if (com::Failed(object->QueryInterface(com::IID_IDispatch, dispatch.PutVoid()))) return {};
  com::ComPtr<com::ITypeInfo> info;
  if (com::Failed(dispatch->GetTypeInfo(0, 0, info.Put())) || !info) return {};
  while (info && info->Desc().guid != iid) {
    com::ComPtr<com::ITypeInfo> base;
    if (com::Failed(info->GetImplTypeInfo(0, base.Put()))) return {};
    info = std::move(base);
  }
  return info;
}

// The function at method-table entry `entry` of the interface or of one it derives from.
const com::FuncDesc* FuncAtEntry(com::ComPtr<com::ITypeInfo> info, std::int32_t entry) {
  while (info) {
    for (const com::FuncDesc& f : info->Desc().funcs) {
      if (com::MethodTableEntry(f) == entry) return &f;
    }
    com::ComPtr<com::ITypeInfo> base;
    if (com::Failed(info->GetImplTypeInfo(0, base.Put()))) return nullptr;
    info = std::move(base);
  }
  return nullptr;
}

// The failed call's error information, or none; a succeeded call leaves the slot empty.
std::optional<ErrorInfoData> ErrorAfter(HRESULT hr) {
  // The slot is emptied before the result is looked at, so information left behind by a call that
  // succeeded is dropped here and cannot be reported with a later failure on this thread.
  std::optional<ErrorInfoData> info = TakeThreadErrorInfo();
  if (com::Succeeded(hr)) return std::nullopt;
  return info;
}

// The values of the by-reference arguments after a call, in argument order.
std::vector<com::Variant> OutValues(const CallRequest& request,
                                    const std::vector<com::Variant>& values) {
  std::vector<com::Variant> out;
  for (std::size_t i = 0; i < request.args.size(); ++i) {
    if (request.args[i].by_ref) out.push_back(values[i]);
  }
  return out;
}

// Gives back the count that TComServer::UseClassObject took.
class UseOfClassObject {
 public:
  explicit UseOfClassObject(com::TComServer& server) : server_(server) {}
  ~UseOfClassObject() { server_.CountObject(false); }
  UseOfClassObject(const UseOfClassObject&) = delete;
  UseOfClassObject& operator=(const UseOfClassObject&) = delete;

 private:
  com::TComServer& server_;
};

CallReply Refused(HRESULT hr, std::uint32_t arg_err = 0) {
  CallReply reply;
  reply.hr = hr;
  reply.arg_err = arg_err;
  return reply;
}

}  // namespace

// Shared by all copies of the posted task, since std::function may copy its callable; the
// destructor runs when the last copy is gone. It changes only a state of kWaiting, so work that
// has finished keeps its result. It holds the gate by shared pointer because the loop may destroy
// the task after the waiting thread has left.
struct MainThreadGate::DropGuard {
  std::shared_ptr<MainThreadGate> gate;
  std::shared_ptr<Pending> pending;
  DropGuard(std::shared_ptr<MainThreadGate> g, std::shared_ptr<Pending> p)
      : gate(std::move(g)), pending(std::move(p)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  ~DropGuard() {
    dorva::MutexLock lock(gate->mutex_);
    if (pending->state == State::kWaiting) pending->state = State::kAbandoned;
    gate->changed_.notify_all();
  }
};

// Hands the work to the main thread as a task and sleeps on changed_ until the Pending record
// reaches an end state. The record moves from kWaiting to kRunning to kDone, or from kWaiting to
// kAbandoned, always under mutex_. That makes starting the work and giving it up exclusive:
// whichever takes the mutex first decides.
HRESULT MainThreadGate::Run(std::function<HRESULT()> work) {
  if (!post_) return work();
  auto pending = std::make_shared<Pending>();
  {
    dorva::MutexLock lock(mutex_);
    if (closed_) return CO_E_SERVER_STOPPING;
  }
  auto guard = std::make_shared<DropGuard>(shared_from_this(), pending);
  // Posted without holding mutex_, because the task takes that mutex itself and a loop could run
  // it before post_ returns.
  post_([guard, work = std::move(work)] {
    MainThreadGate& gate = *guard->gate;
    {
      dorva::MutexLock lock(gate.mutex_);
      // The waiter may already have given up after Close. Its stack variables, which the work may
      // refer to, are then gone, so the work must not start.
      if (guard->pending->state != State::kWaiting) return;
      guard->pending->state = State::kRunning;
    }
    // Runs without the mutex, so other connection threads can enter the gate and Close is not held
    // up by a long activation.
    const HRESULT hr = work();
    dorva::MutexLock lock(gate.mutex_);
    guard->pending->hr = hr;
    guard->pending->state = State::kDone;
    gate.changed_.notify_all();
  });
  // Drops this thread's own share, leaving the task as the sole owner, so that a task the loop
  // discards triggers the guard's destructor. This has to come before the lock below: if the task
  // is already gone, the destructor runs right here and takes mutex_ itself.
  guard.reset();
  dorva::MutexLock lock(mutex_);
  // Closing ends the wait only for work that has not started. Work in state kRunning is waited for
  // even after Close, since it may still write to variables of the waiting caller.
  while (!(pending->state == State::kDone || pending->state == State::kAbandoned ||
           (closed_ && pending->state == State::kWaiting))) {
    lock.Wait(changed_);
  }
  if (pending->state == State::kDone) return pending->hr;
  // Marks the record so that the task, should the loop still reach it, returns without running the
  // work.
  pending->state = State::kAbandoned;
  return CO_E_SERVER_STOPPING;
}

// Wakes all waiting threads, and each then checks its own record. Later calls to Run that would
// post are refused at once; closing twice does no harm.
void MainThreadGate::Close() {
  dorva::MutexLock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

ComConnectionHandler::ComConnectionHandler(com::TComServer& server, std::string registry_path,
                                           PeerInfo peer,
                                           std::shared_ptr<MainThreadGate> main_thread)
    : server_(server),
      registry_path_(std::move(registry_path)),
      peer_(std::move(peer)),
      main_thread_(std::move(main_thread)) {}

ComConnectionHandler::~ComConnectionHandler() { OnClose(); }

// Picks the method by the request's type at compile time. A request type added without a branch
// here still compiles and is answered with E_UNEXPECTED.
Reply ComConnectionHandler::OnRequest(const Request& request) {
  return std::visit(
      [this](const auto& r) -> Reply {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ActivateRequest>) return Activate(r);
        if constexpr (std::is_same_v<R, CallRequest>) return Call(r);
        if constexpr (std::is_same_v<R, GetIDsOfNamesRequest>) return GetIDsOfNames(r);
        if constexpr (std::is_same_v<R, QueryInterfaceRequest>) return QueryInterface(r);
        if constexpr (std::is_same_v<R, AddRefRequest>) return AddRef(r);
        if constexpr (std::is_same_v<R, ReleaseRequest>) return Release(r);
        if constexpr (std::is_same_v<R, LockServerRequest>) return LockServer(r);
        return FailureReply(Request(r), com::E_UNEXPECTED);  // a second handshake
      },
      request);
}

void ComConnectionHandler::OnClose() {
  // The destructor calls this again after an explicit close, so the flag keeps references and
  // locks from being given back twice.
  if (closed_) return;
  closed_ = true;
  // The objects end on their own threads as their last reference goes.
  held_.clear();
  // One LockServer(false) for each lock taken: a client that locked a class three times and
  // vanished gets three unlocks. The class object pointers stay in the map until all of them are
  // done.
  for (auto& [clsid, lock] : locks_) {
    for (std::uint32_t i = 0; i < lock.second; ++i) lock.first->LockServer(false);
  }
  locks_.clear();
}

// Resolves a ProgID through the default value of its Clsid key, then applies the transport rule.
// The identifier may be written even when the answer is a failure, so callers must test the result
// before using it. Only TCP connections need the registry value; others pass once the identifier
// is known.
HRESULT ComConnectionHandler::Admit(const ClassRef& cls, com::GUID* clsid) const {
  registry::Store store(registry_path_);
  *clsid = cls.clsid;
  if (cls.by_progid) {
    std::string text = store.ReadDefault(cls.progid + "\\Clsid");
    if (text.empty()) return com::REGDB_E_CLASSNOTREG;
    if (!com::TryStringToGuid(text, clsid)) return com::CO_E_CLASSSTRING;
  }
  if (peer_.transport != Transport::kTcp) return com::S_OK;
  try {
    const registry::Hive hive = store.Load();
    const registry::Key* key = hive.Find(ClassKey(*clsid));
    const registry::NamedValue* sockets = key ? key->FindValue(kSocketsValue) : nullptr;
    // The text must match exactly. A missing class key, a missing value, or a text such as "01"
    // falls through to the refusal.
    if (sockets && sockets->text == kSocketsAdmitted) return com::S_OK;
  } catch (const com::Exception&) {
    // An unreadable store admits nothing.
  }
  return kClassNotAdmitted;
}

HRESULT ComConnectionHandler::CreateOnMainThread(const com::ComPtr<com::IClassFactory>& factory,
                                                 const com::GUID& iid, void** object) {
  *object = nullptr;
  void* created = nullptr;
  // `created` is written only while this thread waits for the work to end.
  HRESULT hr = main_thread_->Run(
      [&created, factory, iid] { return factory->CreateInstance(nullptr, iid, &created); });
  if (com::Succeeded(hr)) *object = created;
  return hr;
}

// Admission comes first, so a refused client never touches the class object. Then the class object
// is looked up, the instance is created through the gate, and the new reference is stored under an
// id.
ActivateReply ComConnectionHandler::Activate(const ActivateRequest& request) {
  ActivateReply reply;
  com::GUID clsid;
  reply.hr = Admit(request.cls, &clsid);
  if (com::Failed(reply.hr)) return reply;
  com::ComPtr<com::IClassFactory> factory = server_.UseClassObject(clsid);
  if (!factory) {
    // Locally the endpoint exists only for a class this process serves: it is ending.
    reply.hr = peer_.transport == Transport::kLocal ? CO_E_SERVER_STOPPING
                                                    : com::CLASS_E_CLASSNOTAVAILABLE;
    return reply;
  }
  // The activation counts from here until its object is handed over, so the server cannot end
  // while it waits for the main thread.
  const UseOfClassObject use(server_);
  void* object = nullptr;
  reply.hr = CreateOnMainThread(factory, request.iid, &object);
  if (com::Failed(reply.hr) || object == nullptr) {
    // A success without an object would give the client an id for nothing, so it is turned into a
    // failure.
    if (com::Succeeded(reply.hr)) reply.hr = com::E_UNEXPECTED;
    return reply;
  }
  com::ComPtr<com::IUnknown> held;
  // Attach takes over the reference that CreateInstance returned without adding one; adding
  // another here would keep the object alive after the client's last release.
  held.Attach(static_cast<com::IUnknown*>(object));
  reply.object = Hold(std::move(held), request.iid);
  return reply;
}

// The pointer leads into the map. Adding other entries leaves it valid, but erasing this id does
// not.
ComConnectionHandler::Held* ComConnectionHandler::Find(ObjectId id) {
  auto it = held_.find(id);
  return it == held_.end() ? nullptr : &it->second;
}

// Each call makes a new id with one reference, even for an object already held, so one Release by
// the client balances it. Ids count up from 1 and a released one is not handed out for the next
// object.
ObjectId ComConnectionHandler::Hold(com::ComPtr<com::IUnknown> object, const com::GUID& iid) {
  ObjectId id = next_id_++;
  held_[id] = Held{std::move(object), iid, 1, {}};
  return id;
}

CallReply ComConnectionHandler::Call(const CallRequest& request) {
  Held* held = Find(request.object);
  if (held == nullptr) return Refused(kRpcInvalidObject);
  TakeThreadErrorInfo();  // nothing of an earlier call may pass for this one's
  if (request.style == CallStyle::kDispatch) return CallDispatch(*held, request);
  return CallEntry(*held, request);
}

// A call by method-table entry: the arguments are checked and converted against the entry's
// description as a compiled caller's would be, then the entry runs through its invoker.
CallReply ComConnectionHandler::CallEntry(Held& held, const CallRequest& request) {
  // GUID_NULL stands for whatever interface the id was made for. Any other mismatch is refused,
  // because an entry number has meaning only within one interface's method table.
  if (request.iid != held.iid && request.iid != com::GUID_NULL) {
    return Refused(com::E_NOINTERFACE);
  }
  if (!held.info) held.info = InterfaceInfo(held.object.Get(), held.iid);
  const com::FuncDesc* func = held.info ? FuncAtEntry(held.info, request.member) : nullptr;
  if (func == nullptr || func->invoker == nullptr) return Refused(com::DISP_E_MEMBERNOTFOUND);

  std::vector<const com::ParamDesc*> params;
  for (const com::ParamDesc& p : func->params) {
    // The return value is not among the client's arguments; it travels in reply.result. A method
    // with an in, an out and a retval parameter therefore expects two arguments.
    if ((p.flags & com::PARAMFLAG_FRETVAL) == 0) params.push_back(&p);
  }
  if (params.size() != request.args.size()) return Refused(com::DISP_E_BADPARAMCOUNT);

  // values: what the by-reference arguments point at; converted: what the invoker gets.
  std::vector<com::Variant> values(request.args.size());
  std::vector<com::Variant> converted(request.args.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const CallArgument& arg = request.args[i];
    const bool out = (params[i]->flags & com::PARAMFLAG_FOUT) != 0;
    const auto refused = Refused(com::DISP_E_TYPEMISMATCH, static_cast<std::uint32_t>(i));
    // The client must pass by reference exactly those parameters that are declared as out,
    // otherwise the invoker would get a value where it writes, or a reference where it reads.
    if (out != arg.by_ref) return refused;
    if (!out) {
      if (com::Failed(
              arg.value.ChangeType(static_cast<com::VARTYPE>(params[i]->type), &converted[i]))) {
        return refused;
      }
      continue;
    }
    values[i] = arg.value;
    const auto target = static_cast<com::VARTYPE>(params[i]->type & ~com::VT_BYREF);
    const bool in_out = (params[i]->flags & com::PARAMFLAG_FIN) != 0;
    // Only a parameter that is also an input has its incoming value converted. The target type is
    // the declared one without the reference flag: VT_BYREF with VT_I4 converts to VT_I4.
    if (in_out && com::Failed(values[i].ChangeType(target, &values[i]))) return refused;
    converted[i] = com::Variant::ByRef(&values[i]);
  }

  CallReply reply;
  reply.hr = func->invoker(held.object.Get(), converted.data(), &reply.result);
  reply.error = ErrorAfter(reply.hr);
  reply.out_values = OutValues(request, values);
  // A failed call hands back no result, though the by-reference values are still sent.
  if (com::Failed(reply.hr)) reply.result.Clear();
  return reply;
}

// A late-bound call: the arguments go to the object's Invoke in its order (named ones first,
// the others last to first) and the by-reference ones as references to values kept here.
CallReply ComConnectionHandler::CallDispatch(Held& held, const CallRequest& request) {
  com::ComPtr<com::IDispatch> dispatch;
  if (com::Failed(held.object->QueryInterface(com::IID_IDispatch, dispatch.PutVoid()))) {
    return Refused(com::E_NOINTERFACE);
  }
  const std::size_t count = request.args.size();
  const std::size_t named = request.named_dispids.size();
  std::vector<com::Variant> values(count);
  std::vector<com::Variant> rgvarg(count);
  // rgvarg position of argument i: named ones keep their place, the rest are reversed.
  const auto position = [&](std::size_t i) { return i < named ? i : named + (count - 1 - i); };
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = request.args[i].value;
    rgvarg[position(i)] =
        request.args[i].by_ref ? com::Variant::ByRef(&values[i]) : request.args[i].value;
  }
  std::vector<com::DISPID> named_ids(request.named_dispids.begin(), request.named_dispids.end());
  com::DISPPARAMS params{rgvarg.data(), named_ids.data(), static_cast<std::uint32_t>(count),
                         static_cast<std::uint32_t>(named)};
  com::EXCEPINFO excep;
  std::uint32_t arg_err = 0;
  CallReply reply;
  reply.hr = dispatch->Invoke(request.member, request.iid, request.lcid, request.flags, &params,
                              &reply.result, &excep, &arg_err);
  // Taken directly after Invoke and on the same thread, since the error slot belongs to the
  // thread.
  reply.error = ErrorAfter(reply.hr);
  reply.out_values = OutValues(request, values);
  if (reply.hr == com::DISP_E_EXCEPTION) {
    reply.excep = ExcepInfoData{excep.wCode,        excep.bstrSource,    excep.bstrDescription,
                                excep.bstrHelpFile, excep.dwHelpContext, excep.scode};
  }
  // The position Invoke names is one in its own order; the client counts in declaration order.
  if (reply.hr == com::DISP_E_TYPEMISMATCH || reply.hr == com::DISP_E_PARAMNOTFOUND) {
    for (std::size_t i = 0; i < count; ++i) {
      // Undoes the mapping by searching for the argument that was put there. In the example of
      // four with one named, a reported position of 3 becomes argument 1.
      if (position(i) == arg_err) reply.arg_err = static_cast<std::uint32_t>(i);
    }
  }
  return reply;
}

GetIDsOfNamesReply ComConnectionHandler::GetIDsOfNames(const GetIDsOfNamesRequest& request) {
  GetIDsOfNamesReply reply;
  Held* held = Find(request.object);
  com::ComPtr<com::IDispatch> dispatch;
  if (held == nullptr) {
    reply.hr = kRpcInvalidObject;
  } else if (com::Failed(held->object->QueryInterface(com::IID_IDispatch, dispatch.PutVoid()))) {
    reply.hr = com::E_NOINTERFACE;
  } else {
    // Gives the object one slot per name to write to; a slot it leaves alone reads as
    // DISPID_UNKNOWN.
    reply.dispids.assign(request.names.size(), com::DISPID_UNKNOWN);
    reply.hr = dispatch->GetIDsOfNames(request.iid, request.names.data(),
                                       static_cast<std::uint32_t>(request.names.size()),
                                       request.lcid, reply.dispids.data());
  }
  return reply;
}

QueryInterfaceReply ComConnectionHandler::QueryInterface(const QueryInterfaceRequest& request) {
  QueryInterfaceReply reply;
  Held* held = Find(request.object);
  if (held == nullptr) {
    reply.hr = kRpcInvalidObject;
    return reply;
  }
  void* answer = nullptr;
  reply.hr = held->object->QueryInterface(request.iid, &answer);
  if (com::Failed(reply.hr) || answer == nullptr) {
    if (com::Succeeded(reply.hr)) reply.hr = com::E_NOINTERFACE;
    return reply;
  }
  com::ComPtr<com::IUnknown> object;
  object.Attach(static_cast<com::IUnknown*>(answer));
  // The answer gets its own id and count, independent of the id it was asked from. Releasing
  // either one leaves the other usable.
  reply.object = Hold(std::move(object), request.iid);
  return reply;
}

AddRefReply ComConnectionHandler::AddRef(const AddRefRequest& request) {
  AddRefReply reply;
  Held* held = Find(request.object);
  if (held == nullptr) {
    reply.hr = kRpcInvalidObject;
    return reply;
  }
  // Counts only the client's references on this id. The object itself keeps the single reference
  // in the Held entry, so no call reaches it.
  reply.count = ++held->refs;
  return reply;
}

ReleaseReply ComConnectionHandler::Release(const ReleaseRequest& request) {
  ReleaseReply reply;
  Held* held = Find(request.object);
  if (held == nullptr) {
    reply.hr = kRpcInvalidObject;
    return reply;
  }
  reply.count = --held->refs;
  // Erasing the entry drops the connection's pointer and makes held dangle, which is why the count
  // is copied to the reply first. Later requests with this id get kRpcInvalidObject.
  if (reply.count == 0) held_.erase(request.object);
  return reply;
}

LockServerReply ComConnectionHandler::LockServer(const LockServerRequest& request) {
  LockServerReply reply;
  com::GUID clsid;
  reply.hr = Admit(request.cls, &clsid);
  if (com::Failed(reply.hr)) return reply;
  auto held = locks_.find(clsid);
  if (!request.lock) {
    // A connection gives back only the locks it took.
    if (held == locks_.end()) {
      reply.hr = com::E_UNEXPECTED;
      return reply;
    }
    // Unlocks through the pointer stored when the lock was taken, without asking the server for
    // the class object again.
    reply.hr = held->second.first->LockServer(false);
    if (--held->second.second == 0) locks_.erase(held);
    return reply;
  }
  com::ComPtr<com::IClassFactory> factory = server_.UseClassObject(clsid);
  if (!factory) {
    reply.hr = CO_E_SERVER_STOPPING;
    return reply;
  }
  // Keeps the server counted as in use until the lock itself has been taken.
  const UseOfClassObject use(server_);
  reply.hr = factory->LockServer(true);
  if (com::Succeeded(reply.hr)) {
    // The entry is made only after the lock succeeded, so a failed one leaves nothing for OnClose
    // to undo. A new entry starts at zero and becomes 1; locking the same class again makes it 2.
    auto& lock = locks_[clsid];
    lock.first = factory;
    ++lock.second;
  }
  return reply;
}

}  // namespace remoting
