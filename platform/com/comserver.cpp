// The COM server object: start-up registration, the object count and the class object table.
#include "platform/com/comserver.h"

#include <algorithm>

#include "platform/com/exception.h"

namespace com {

// Only the pointer is stored here. The derived part is not built yet, so the list must not be
// walked for virtual calls until construction is complete.
TComObjectFactory::TComObjectFactory(TComServer& server, const GUID& class_id,
                                     Instancing instancing, ThreadingModel threading_model)
    : server_(server),
      class_id_(class_id),
      instancing_(instancing),
      threading_model_(threading_model) {
  server_.AddFactory(this);
}

TComObjectFactory::~TComObjectFactory() {
  // The number is held in 64 bits, so -1 cannot collide with any 32-bit registration number. A
  // factory that was never registered skips the revocation.
  if (class_object_number_ != -1) {
    server_.RevokeClassObject(static_cast<std::uint32_t>(class_object_number_));
  }
  server_.RemoveFactory(this);
}

void TComObjectFactory::RegisterClassObject() {
  const std::uint32_t use =
      instancing_ == Instancing::kSingleUse ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE;
  std::uint32_t number = 0;
  // Suspended, so that no activation finds this class before Initialize has registered the others
  // too.
  const HRESULT hr = server_.RegisterClassObject(class_id_, this, CLSCTX_LOCAL_SERVER,
                                                 use | REGCLS_SUSPENDED, &number);
  if (Failed(hr)) throw EOleSysError(hr);
  // Reached only on success; after a failure the number stays -1 and the destructor has nothing to
  // revoke.
  class_object_number_ = number;
}

// Hands out the pointer without AddRef, since references do not control this object's lifetime.
HRESULT TComObjectFactory::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT TComObjectFactory::LockServer(bool lock) {
  if (lock) {
    locks_.fetch_add(1);
    server_.CountObject(true);
    return S_OK;
  }
  // Takes one lock back only if one is held. A failed exchange reloads `held`, so the zero test is
  // repeated: when two threads unlock a count of 1, one swaps it to 0 and the other then reads 0
  // and gets E_UNEXPECTED. A plain decrement would reach -1 and upset the object count as well.
  std::int32_t held = locks_.load();
  do {
    if (held == 0) return E_UNEXPECTED;
  } while (!locks_.compare_exchange_weak(held, held - 1));
  server_.CountObject(false);
  return S_OK;
}

std::string TComServer::ServerName() const {
  if (!type_lib_) return {};
  return type_lib_->Data().name;
}

void TComServer::UpdateRegistry(bool do_register) {
  if (type_lib_registration_) type_lib_registration_(do_register);
  for (TComObjectFactory* factory : factories_) {
    if (factory->GetInstancing() != Instancing::kInternal) factory->UpdateRegistry(do_register);
  }
}

bool TComServer::Initialize() {
  try {
    UpdateRegistry(start_mode_ != StartMode::kUnregister);
  } catch (const EOleRegistrationError&) {
    // A refused entry ends the registration there; only a start that exists to register fails.
    if (start_mode_ == StartMode::kRegister) throw;
  }
  if (start_mode_ == StartMode::kRegister || start_mode_ == StartMode::kUnregister) return false;
  // All class objects are entered suspended and then resumed in one step. If one registration
  // throws, those entered before it stay suspended and are not handed out.
  for (TComObjectFactory* factory : factories_) {
    if (factory->GetInstancing() != Instancing::kInternal) factory->RegisterClassObject();
  }
  ResumeClassObjects();
  return true;
}

std::int32_t TComServer::CountObject(bool created) {
  // The new count is derived from the atomic operation itself and not from a second load. When two
  // threads release the last two objects, one gets 1 and the other 0, so only one of them goes on
  // to LastReleased.
  const std::int32_t count =
      created ? object_count_.fetch_add(1) + 1 : object_count_.fetch_sub(1) - 1;
  if (!created && count == 0) LastReleased();
  return count;
}

void TComServer::LastReleased() {
  if (start_mode_ != StartMode::kAutomation) return;
  QuitRequest quit;
  {
    dorva::MutexLock lock(mutex_);
    // UseClassObject counts under this lock: a count still at zero here means that no
    // activation or lock can begin any more.
    if (process_released_ || object_count_.load() != 0) return;
    // Like the release of the last server-process reference: no further activations reach
    // this process, which is about to end.
    process_released_ = true;
    quit = quit_request_;
  }
  // Called on a copy and after the mutex is free, so the request may use the class object table
  // without blocking on it.
  if (quit) quit();
}

HRESULT TComServer::RegisterClassObject(const GUID& class_id, IClassFactory* factory,
                                        std::uint32_t context, std::uint32_t flags,
                                        std::uint32_t* number) {
  if (factory == nullptr || number == nullptr) return E_INVALIDARG;
  dorva::MutexLock lock(mutex_);
  // A suspended entry counts as a duplicate too.
  for (const auto& [unused, registered] : class_objects_) {
    if (registered.class_id == class_id) return CO_E_OBJISREG;
  }
  *number = next_number_++;
  // The suspended state is taken from the flags: REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED is 5, which
  // has bit 4 set, so the entry starts hidden.
  class_objects_.emplace(*number, ClassObject{class_id, ComPtr<IClassFactory>(factory), context,
                                              flags, (flags & REGCLS_SUSPENDED) != 0});
  return S_OK;
}

void TComServer::ResumeClassObjects() {
  dorva::MutexLock lock(mutex_);
  for (auto& [unused, registered] : class_objects_) registered.suspended = false;
}

HRESULT TComServer::RevokeClassObject(std::uint32_t number) {
  // Declared outside the locked block so that the table's reference is released only after the
  // mutex is free; the factory's Release then never runs under the lock.
  ComPtr<IClassFactory> revoked;
  {
    dorva::MutexLock lock(mutex_);
    auto it = class_objects_.find(number);
    if (it == class_objects_.end()) return E_INVALIDARG;
    revoked = std::move(it->second.factory);
    class_objects_.erase(it);
  }
  return S_OK;
}

ComPtr<IClassFactory> TComServer::GetClassObject(const GUID& class_id) const {
  dorva::MutexLock lock(mutex_);
  return FindClassObject(class_id);
}

ComPtr<IClassFactory> TComServer::UseClassObject(const GUID& class_id) {
  dorva::MutexLock lock(mutex_);
  ComPtr<IClassFactory> found = FindClassObject(class_id);
  // Counted under the mutex that LastReleased holds for its own check. Either this count comes
  // first and the release backs off, or the release comes first and the lookup above finds
  // nothing.
  if (found) object_count_.fetch_add(1);
  return found;
}

ComPtr<IClassFactory> TComServer::FindClassObject(const GUID& class_id) const {
  if (process_released_) return nullptr;
  for (const auto& [unused, registered] : class_objects_) {
    if (registered.class_id == class_id && !registered.suspended) return registered.factory;
  }
  return nullptr;
}

void TComServer::AddFactory(TComObjectFactory* factory) {
  DORVA_ASSERT(OnSetUpThread());
  // Inserting at the front makes factories created as A, B, C run as C, B, A in UpdateRegistry and
  // Initialize.
  factories_.insert(factories_.begin(), factory);
}

void TComServer::RemoveFactory(TComObjectFactory* factory) {
  DORVA_ASSERT(OnSetUpThread());
  factories_.erase(std::remove(factories_.begin(), factories_.end(), factory), factories_.end());
}

bool TComServer::OnSetUpThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id first;
  // The first caller finds an empty id, stores its own and gets true. Later the exchange fails and
  // writes the stored id into `first`, so the same thread still gets true and any other thread
  // false.
  return set_up_thread_.compare_exchange_strong(first, self) || first == self;
}

TComServer& ComServer() {
  // Built on first use, so a static factory constructed with this server is destroyed before it,
  // as its destructor requires.
  static TComServer server;
  return server;
}

}  // namespace com
