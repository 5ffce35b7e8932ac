// TComServer: the process's COM server object. It keeps the start mode, the server's type
// library and the step that registers it, the list of class factories, the object count that
// ends a server started by COM, and the table of class objects that activations are looked up
// in. TComObjectFactory is the base of every class factory: it enters the server's list when it
// is made and leaves it (withdrawing its class object) when it goes.
//
// Threads: the start mode, the type library, the factory list and the quit request are set on
// the main thread while the process starts, before any activation; the setters check that
// they are all called on the thread of the first. CountObject, the class object table and
// LockServer may be used from any thread (the count is atomic, the table is guarded).
// Factories must be destroyed before their server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/check.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/typeinfo.h"
#include "platform/com/unknown.h"

namespace com {

enum class StartMode { kStandalone, kAutomation, kRegister, kUnregister };

// How many activations one registered class object serves; an internal factory is never
// registered and never made available.
enum class Instancing : int { kInternal = 0, kSingleUse = 1, kMultipleUse = 2 };
enum class ThreadingModel : int { kSingle = 0, kApartment = 1, kFree = 2, kBoth = 3, kNeutral = 4 };

// Class-object registration contexts and flags.
inline constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 4;
inline constexpr std::uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr std::uint32_t REGCLS_MULTIPLEUSE = 1;
inline constexpr std::uint32_t REGCLS_SUSPENDED = 4;

class TComServer;

class TComObjectFactory : public IClassFactory {
 public:
  // Enters the head of the server's factory list.
  TComObjectFactory(TComServer& server, const GUID& class_id, Instancing instancing,
                    ThreadingModel threading_model);
  // Withdraws the class object when it is registered and leaves the factory list.
  virtual ~TComObjectFactory();
  TComObjectFactory(const TComObjectFactory&) = delete;
  TComObjectFactory& operator=(const TComObjectFactory&) = delete;

  // Writes (true) or removes (false) the class's registry entries.
  virtual void UpdateRegistry(bool do_register) = 0;

  // Registers the class object for the local-server context, suspended, for multiple or single
  // use as the instancing says; a failure raises EOleSysError.
  void RegisterClassObject();

  // IUnknown: the factory lives as long as its owner; references never free it.
  HRESULT QueryInterface(const GUID& iid, void** object) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  // A lock counts like an object; an unlock without a lock changes nothing (E_UNEXPECTED).
  HRESULT LockServer(bool lock) override;

  TComServer& ComServer() const { return server_; }
  const GUID& ClassID() const { return class_id_; }
  Instancing GetInstancing() const { return instancing_; }
  ThreadingModel GetThreadingModel() const { return threading_model_; }
  // -1 until the class object is registered.
  std::int64_t ClassObjectNumber() const { return class_object_number_; }

 private:
  TComServer& server_;
  const GUID class_id_;
  const Instancing instancing_;
  const ThreadingModel threading_model_;
  std::int64_t class_object_number_ = -1;
  std::atomic<std::int32_t> locks_{0};
};

class TComServer {
 public:
  // Quit request to the main thread, installed by the application.
  using QuitRequest = std::function<void()>;
  // Registers (true) or unregisters (false) the server's type library.
  using TypeLibRegistration = std::function<void(bool do_register)>;

  TComServer() = default;
  ~TComServer() = default;
  TComServer(const TComServer&) = delete;
  TComServer& operator=(const TComServer&) = delete;

  void SetStartMode(StartMode mode) {
    DORVA_ASSERT(OnSetUpThread());
    start_mode_ = mode;
  }
  StartMode GetStartMode() const { return start_mode_; }

  // The server's type library (held until the server goes) and the step that registers it.
  void SetTypeLib(ITypeLib* library) {
    DORVA_ASSERT(OnSetUpThread());
    type_lib_ = ComPtr<ITypeLib>(library);
  }
  ITypeLib* TypeLib() const { return type_lib_.Get(); }
  void SetTypeLibRegistration(TypeLibRegistration registration) {
    DORVA_ASSERT(OnSetUpThread());
    type_lib_registration_ = std::move(registration);
  }
  // The type library's name; empty without a library.
  std::string ServerName() const;

  // Every factory of the process, the most recently made first.
  const std::vector<TComObjectFactory*>& Factories() const { return factories_; }

  // The type library first, then each factory whose instancing is not internal, in list order.
  // Exceptions pass through: a registry entry that cannot be written stops the registration.
  void UpdateRegistry(bool do_register);

  // The start-up's COM steps: writes the registration (removes it in unregister mode); a
  // refused registry entry (EOleRegistrationError) is passed over except in register mode,
  // every other failure passes through. Returns false in register and unregister mode, where
  // the process ends now; otherwise registers every class object and resumes them all.
  bool Initialize();

  // The object count: live objects, locks on class objects and activations in progress.
  // Returns the new count; a decrement that reaches 0 runs LastReleased.
  std::int32_t CountObject(bool created);
  std::int32_t ObjectCount() const { return object_count_.load(); }
  void SetQuitRequest(QuitRequest quit) {
    DORVA_ASSERT(OnSetUpThread());
    dorva::MutexLock lock(mutex_);
    quit_request_ = std::move(quit);
  }
  // In automation mode, when nothing is counted (no object, lock or activation), the server
  // process is released: its class objects are no longer handed out and the quit request goes
  // to the main thread, once. In every other mode, and while the count is above zero (a use of
  // the class object began after the count reached zero), nothing happens.
  void LastReleased();

  // The class object table. A registered class object is found only once it is resumed (a
  // class object registered without REGCLS_SUSPENDED is found at once) and until it is revoked.
  // Registration fails with CO_E_OBJISREG for a class that has a class object already.
  HRESULT RegisterClassObject(const GUID& class_id, IClassFactory* factory, std::uint32_t context,
                              std::uint32_t flags, std::uint32_t* number);
  void ResumeClassObjects();
  HRESULT RevokeClassObject(std::uint32_t number);
  // The running class object of a class, with one reference; null when there is none to hand
  // out (not registered, suspended, revoked, or the server process has been released).
  ComPtr<IClassFactory> GetClassObject(const GUID& class_id) const;
  // The same for a client's activation or lock, counted like a lock in the same step, so the
  // server process cannot be released between finding the class object and using it; the
  // caller takes the count back (CountObject(false)) when the activation or lock is done.
  // Nothing is counted when there is no class object to hand out.
  ComPtr<IClassFactory> UseClassObject(const GUID& class_id);

 private:
  friend class TComObjectFactory;
  void AddFactory(TComObjectFactory* factory);
  void RemoveFactory(TComObjectFactory* factory);
  // True on the thread of the first start-up setting (the main thread), or when there was none.
  bool OnSetUpThread();

  struct ClassObject {
    GUID class_id;
    ComPtr<IClassFactory> factory;
    std::uint32_t context;
    std::uint32_t flags;
    bool suspended;
  };

  StartMode start_mode_ = StartMode::kStandalone;
  // Finds a class object that may be handed out.
  ComPtr<IClassFactory> FindClassObject(const GUID& class_id) const REQUIRES(mutex_);

  ComPtr<ITypeLib> type_lib_;
  TypeLibRegistration type_lib_registration_;
  std::vector<TComObjectFactory*> factories_;
  std::atomic<std::int32_t> object_count_{0};
  std::atomic<std::thread::id> set_up_thread_{};

  mutable dorva::Mutex mutex_;
  QuitRequest quit_request_ GUARDED_BY(mutex_);
  std::map<std::uint32_t, ClassObject> class_objects_ GUARDED_BY(mutex_);
  std::uint32_t next_number_ GUARDED_BY(mutex_) = 1;
  bool process_released_ GUARDED_BY(mutex_) = false;
};

// The process's COM server object.
TComServer& ComServer();

}  // namespace com
