/*
 * Tests the dorva class factory from its type library settings through registration to activation
 * and the end of its objects. A Server fixture joins a real com::TComServer and factory to
 * settings and a registry store of its own, and its creator is wrapped so that a CreationLog
 * records attempts and threads and can inject failures. BoxRecorder answers message boxes in place
 * of a user. Object destruction happens on another thread, so the tests take the apartment from
 * the proxy, drop the reference and wait for that thread before they look at counts or at the log.
 */
#include "remote/factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/errorinfo.h"
#include "platform/com/exception.h"
#include "platform/registry/hive.h"
#include "platform/registry/typelib_reg.h"
#include "platform/settings/settings.h"
#include "platform/ui/message_box.h"
#include "remote/dorva_proxy.h"
#include "remote/registration.h"
#include "tests/support/temp_folder.h"

namespace remote {
namespace {

using com::HRESULT;
using pro_dorva_TLB::Idorva;

const std::string kClassId = "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";
// Built from kClassId, so it must stay below it: constants of one source file are initialized from
// top to bottom.
const std::string kClassKey = "CLSID\\" + kClassId;
const std::string kLibId = "{89F90985-7531-4A22-87A6-327629E22A3F}";
const std::string kCategoryKey = "Component Categories\\{13E85B3C-9508-11D2-AB63-00C04FA35CFA}";

// One registry entry of the registration, in the order they are written.
struct Entry {
  std::string key;
  std::string value_name;
  std::string text;
};

// The order is part of the expectation, since the tests address entries by index. Index 0 is the
// type library, written by the server's own step, and the rest come from the factory's
// UpdateRegistry. The class key appears several times with different value names, so an entry is
// identified by key and value name together.
std::vector<Entry> ExpectedEntries() {
  const std::string exe = ExecutablePath();
  return {
      {"TypeLib\\" + kLibId + "\\1.0\\409\\win32", "", exe},
      {kClassKey, "", "dorva Object"},
      {kClassKey + "\\LocalServer32", "", exe},
      {"pro_dorva.dorva", "", "dorva Object"},
      {"pro_dorva.dorva\\Clsid", "", kClassId},
      {kClassKey + "\\ProgID", "", "pro_dorva.dorva"},
      {kClassKey + "\\Version", "", "1.0"},
      {kClassKey + "\\TypeLib", "", kLibId},
      {kCategoryKey, "409", "Borland DataSnap Application Servers"},
      {kClassKey + "\\Implemented Categories\\{13E85B3C-9508-11D2-AB63-00C04FA35CFA}", "", ""},
      {"AppID\\" + kClassId, "", "dorva Object"},
      {kClassKey, "AppID", kClassId},
      {kClassKey, "Sockets", "1"},
      {kClassKey, "Web", "1"},
  };
}

// Null stands for a missing key as well as for a missing value. The result points into the hive,
// which must outlive it.
const registry::NamedValue* FindEntry(const registry::Hive& hive, const Entry& entry) {
  const registry::Key* key = hive.Find(entry.key);
  return key == nullptr ? nullptr : key->FindValue(entry.value_name);
}

// Records where modules are made and destroyed, and can make the next creations fail.
struct CreationLog {
  // Guards the fields below, which are written on the apartment threads while a test may be
  // reading them.
  std::mutex mutex;
  std::vector<std::thread::id> created_on, destroyed_on;
  int attempts = 0;
  // For each attempt, how many attempts its thread had seen (1 on a thread of its own).
  std::vector<int> attempts_on_thread;
  std::vector<std::string> failures;  // messages of the next creations that fail, in order
};

// Keeps the name, interfaces and registration step of the real component class and replaces only
// its creator, which ends in the real CreateObject unless a failure is queued.
ComponentClass LoggedTdorva(const std::shared_ptr<CreationLog>& log) {
  ComponentClass component = TdorvaComponentClass();
  component.create = [log](const settings::Settings& settings, TVCLAutoObject::CreationHook hook,
                           const com::GUID& iid, void** object) -> HRESULT {
    // One counter for each thread: a fresh thread starts at 0 and logs 1, so a 2 in the log would
    // show that two activations shared a thread.
    thread_local int attempts_here = 0;
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      ++log->attempts;
      log->attempts_on_thread.push_back(++attempts_here);
      if (!log->failures.empty()) {
        const std::string message = log->failures.front();
        log->failures.erase(log->failures.begin());
        // Thrown before the wrapper is made, so a failed attempt is counted in attempts but leaves
        // nothing in created_on or destroyed_on. The message was copied first because erasing it
        // from the queue destroys the original.
        throw com::EDatabaseError(message);
      }
    }
    // Holds the log by shared pointer, because the hook is called again when the object is
    // destroyed, on the object's thread. The hook's argument picks the list: true for creation,
    // false for destruction.
    auto logged = [log, hook](bool created) {
      {
        std::lock_guard<std::mutex> lock(log->mutex);
        (created ? log->created_on : log->destroyed_on).push_back(std::this_thread::get_id());
      }
      // Called after the log's mutex is released, so the server's counting, which may request a
      // quit, does not run under that lock.
      hook(created);
    };
    return TVCLAutoObject::CreateObject(settings, logged, iid, object);
  };
  return component;
}

// A server with its own settings file, registry store and dorva factory.
class Server {
 public:
  explicit Server(com::StartMode mode, std::shared_ptr<CreationLog> log = nullptr)
      : log_(log ? log : std::make_shared<CreationLog>()) {
    const std::string ini = folder_.File("pro_dorva.ini");
    testsupport::WriteFile(ini, "[registry]\nStore = registry.db\n");
    settings_ = settings::Settings::LoadFile(ini);
    server_.SetStartMode(mode);
    // Only counts the requests, so a test can see that the server wanted to end while the test
    // process goes on.
    server_.SetQuitRequest([this] { ++quits_; });
    // Must come before the factory is made, because the factory's constructor reads the server's
    // type library and throws without one.
    PrepareComServer(server_, settings_);
    factory_ = std::make_unique<TComponentFactory>(
        server_, LoggedTdorva(log_), pro_dorva_TLB::CLASS_dorva, com::Instancing::kMultipleUse,
        com::ThreadingModel::kApartment, settings_);
  }
  // Members are destroyed in reverse order, which would take quits_ before the factory. The
  // explicit reset removes the factory while the server, the settings and the counter that the
  // quit request uses all still exist.
  ~Server() { factory_.reset(); }

  com::TComServer& com_server() { return server_; }
  TComponentFactory& factory() { return *factory_; }
  registry::Store& store() { return factory_->Registry().Store(); }
  CreationLog& log() { return *log_; }
  int quits() const { return quits_; }

  // An activation for Idorva as a client gets it.
  HRESULT Activate(com::ComPtr<Idorva>* out) {
    return factory_->CreateInstance(nullptr, pro_dorva_TLB::IID_Idorva, out->PutVoid());
  }

 private:
  testsupport::TempFolder folder_;
  std::shared_ptr<CreationLog> log_;
  settings::Settings settings_;
  com::TComServer server_;
  std::unique_ptr<TComponentFactory> factory_;
  std::atomic<int> quits_{0};
};

// Works on the DorvaProxy that an activation hands out; another implementation of Idorva would
// make the cast null. Call it before the reference is dropped: the shared pointer it returns keeps
// the apartment reachable for WaitFinished after the proxy has gone.
std::shared_ptr<com::Apartment> ApartmentOf(Idorva* object) {
  return dynamic_cast<DorvaProxy*>(object)->apartment();
}

// The boxes shown while it exists.
class BoxRecorder {
 public:
  BoxRecorder() {
    // The hook is one global setting, so only one recorder can be in use at a time. It answers OK
    // at once, so the creating thread does not wait for a user.
    ui::SetMessageHookForTesting([this](const ui::MessageRequest& request) {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(request);
      if (on_box_) on_box_();
      return ui::Answer::kOk;
    });
  }
  ~BoxRecorder() { ui::SetMessageHookForTesting(nullptr); }
  std::vector<ui::MessageRequest> boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  // Runs on the thread that shows the box and with mutex_ held, so it must not call boxes(). Set
  // it before the activation that shows the box.
  std::function<void()> on_box_;

 private:
  std::mutex mutex_;
  std::vector<ui::MessageRequest> boxes_;
};

TEST(FactorySettings, ComeFromTheTypeLibrary) {
  Server server(com::StartMode::kStandalone);
  const TComponentFactory& factory = server.factory();
  EXPECT_EQ(factory.ClassName(), "dorva");
  EXPECT_EQ(factory.Description(), "dorva Object");
  EXPECT_EQ(factory.ProgID(), "pro_dorva.dorva");
  EXPECT_EQ(factory.ErrorIID(), pro_dorva_TLB::IID_Idorva);
  EXPECT_EQ(factory.EventIID(), com::GUID_NULL);
  EXPECT_TRUE(factory.ShowErrors());
  // Initialize has not been called, so the class object is not registered yet and its number is
  // still -1.
  EXPECT_EQ(factory.ClassObjectNumber(), -1);
  ASSERT_NE(factory.DispatchTypeInfo(), nullptr);
  EXPECT_EQ(factory.DispatchTypeInfo()->Desc().name, "Idorva");
}

TEST(FactorySettings, BrokenTypeInformationIsRefusedWithTheClassName) {
  Server server(com::StartMode::kStandalone);
  struct Case {
    const char* name;
    com::GUID class_id;
    std::vector<com::GUID> interfaces;
    std::string message;
  };
  // The first case passes an interface identifier as the class identifier, so the library has no
  // type information for it as a class. The second finds the class, but the module's list lacks
  // Idorva, the default interface.
  const Case cases[] = {
      {"class not in the library",
       pro_dorva_TLB::IID_IAppServer,
       {pro_dorva_TLB::IID_Idorva},
       "Type information missing for class Tdorva"},
      {"module lacks the default interface",
       pro_dorva_TLB::CLASS_dorva,
       {pro_dorva_TLB::IID_IAppServer},
       "Dispatch interface missing from class Tdorva"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentClass component = TdorvaComponentClass();
    component.interfaces = c.interfaces;
    const size_t factories = server.com_server().Factories().size();
    try {
      TComponentFactory broken(server.com_server(), component, c.class_id,
                               com::Instancing::kMultipleUse, com::ThreadingModel::kApartment,
                               settings::Settings());
      ADD_FAILURE() << "made";
    } catch (const com::EOleError& error) {
      EXPECT_STREQ(error.ClassName(), "EOleError");
      EXPECT_EQ(error.Message(), c.message);
    }
    // The base class is already constructed when the constructor's body throws, so this shows that
    // its destruction takes the half-made factory out of the server's list.
    EXPECT_EQ(server.com_server().Factories().size(), factories) << "left the list again";
  }
}

TEST(Registration, WritesEveryEntryAndNothingElseUnderTheClassKeyAndTwiceIsOnce) {
  Server server(com::StartMode::kRegister);
  // False tells the program to end instead of serving: in register mode the start only writes the
  // entries.
  EXPECT_FALSE(server.com_server().Initialize());
  const registry::Hive once = server.store().Load();
  for (const Entry& entry : ExpectedEntries()) {
    SCOPED_TRACE(entry.key + " / " + entry.value_name);
    const registry::NamedValue* value = FindEntry(once, entry);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text, entry.text);
  }
  const registry::Key* class_key = once.Find(kClassKey);
  ASSERT_NE(class_key, nullptr);
  // Compares the whole list of values, so an unexpected extra value under the class key fails the
  // test as well as a missing one.
  EXPECT_EQ(class_key->values,
            (std::vector<registry::NamedValue>{
                {"", "dorva Object"}, {"AppID", kClassId}, {"Sockets", "1"}, {"Web", "1"}}));
  EXPECT_EQ(once.SubKeyNames(kClassKey),
            (std::vector<std::string>{"Implemented Categories", "LocalServer32", "ProgID",
                                      "TypeLib", "Version"}));
  EXPECT_EQ(server.factory().ClassObjectNumber(), -1) << "register mode ends before serving";

  server.com_server().UpdateRegistry(true);
  // Compares complete hives, so a second registration must neither add, duplicate nor change an
  // entry.
  EXPECT_EQ(server.store().Load(), once);
}

TEST(Registration, UnregisteringLeavesOnlyTheCategory) {
  Server server(com::StartMode::kUnregister);
  // Registers first, so that the start in unregister mode has entries to remove.
  server.com_server().UpdateRegistry(true);
  EXPECT_FALSE(server.com_server().Initialize());
  const registry::Hive left = server.store().Load();
  std::vector<std::string> keys;
  for (const registry::Key* key : left.Keys()) {
    keys.push_back(key->path);
    // The category is the one key allowed to keep values; the other keys left over must be empty.
    if (key->path != kCategoryKey) {
      EXPECT_TRUE(key->values.empty()) << key->path;
    }
  }
  // The roots stay as the system has them; of the server's own entries only the category.
  EXPECT_EQ(keys, (std::vector<std::string>{"AppID", "CLSID", "Component Categories", kCategoryKey,
                                            "TypeLib"}));
}

TEST(Registration, ARefusedEntryStopsTheChainThere) {
  const std::vector<Entry> entries = ExpectedEntries();
  // Entry 1 is the type library; each later one is refused in turn.
  for (size_t refused = 1; refused < entries.size(); ++refused) {
    SCOPED_TRACE("refused entry " + std::to_string(refused + 1) + ": " + entries[refused].key +
                 " / " + entries[refused].value_name);
    Server server(com::StartMode::kRegister);
    // The refusal names the value as well as the key. A refused "AppID" value therefore still lets
    // the class key's default value, written much earlier, go through.
    server.factory().Registry().RefuseEntryForTesting(entries[refused].key,
                                                      entries[refused].value_name);
    EXPECT_THROW(server.com_server().Initialize(), com::EOleRegistrationError);
    const registry::Hive hive = server.store().Load();
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(FindEntry(hive, entries[i]) != nullptr, i < refused)
          << "entry " << i + 1 << ": " << entries[i].key << " / " << entries[i].value_name;
    }
  }
}

TEST(Registration, StandaloneStartPassesOverAProtectedClassKeyButNeverAFailedTypeLibrary) {
  const std::vector<Entry> entries = ExpectedEntries();
  {
    Server server(com::StartMode::kStandalone);
    // The first entry of the factory's chain is written under this key, so the chain stops at
    // once. Entries outside the key, such as the ProgID, are missing too, although they are not
    // protected themselves.
    server.store().Protect(kClassKey);
    EXPECT_TRUE(server.com_server().Initialize());
    const registry::Hive hive = server.store().Load();
    EXPECT_NE(FindEntry(hive, entries[0]), nullptr) << "the type library is registered";
    for (size_t i = 1; i < entries.size(); ++i) {
      EXPECT_EQ(FindEntry(hive, entries[i]), nullptr) << "entry " << i + 1;
    }
    // A standalone server goes on to register its class object although the factory's entries
    // could not be written.
    EXPECT_NE(server.factory().ClassObjectNumber(), -1);
    EXPECT_TRUE(server.com_server().GetClassObject(pro_dorva_TLB::CLASS_dorva));
  }
  // Both modes that serve clients must refuse to start without a registered type library. It comes
  // first, so its failure leaves none of the expected entries behind and no class object to
  // connect to.
  for (com::StartMode mode : {com::StartMode::kStandalone, com::StartMode::kAutomation}) {
    Server server(mode);
    server.store().Protect("TypeLib");
    try {
      server.com_server().Initialize();
      ADD_FAILURE() << "started";
    } catch (const com::EOleSysError& error) {
      EXPECT_EQ(error.ErrorCode(), registry::TYPE_E_REGISTRYACCESS);
    }
    const registry::Hive hive = server.store().Load();
    for (const Entry& entry : entries) EXPECT_EQ(FindEntry(hive, entry), nullptr) << entry.key;
    EXPECT_FALSE(server.com_server().GetClassObject(pro_dorva_TLB::CLASS_dorva));
  }
}

TEST(Activation, ObjectLivesOnItsOwnThreadAndItsReleaseEndsOnlyThatThread) {
  Server server(com::StartMode::kStandalone);
  com::ComPtr<Idorva> first, second;
  // Two clients at once; each waits for its own module.
  HRESULT first_result = com::E_FAIL, second_result = com::E_FAIL;
  // Holds both threads until the second one arrives, so that the two activations overlap as far as
  // possible.
  std::latch go(2);
  std::thread a([&] {
    go.arrive_and_wait();
    first_result = server.Activate(&first);
  });
  std::thread b([&] {
    go.arrive_and_wait();
    second_result = server.Activate(&second);
  });
  // The joins also make the results and pointers written by the two threads visible here.
  a.join();
  b.join();
  ASSERT_EQ(first_result, com::S_OK);
  ASSERT_EQ(second_result, com::S_OK);
  EXPECT_EQ(server.com_server().ObjectCount(), 2) << "two objects, no activation left";

  std::shared_ptr<com::Apartment> first_apartment = ApartmentOf(first.Get());
  std::shared_ptr<com::Apartment> second_apartment = ApartmentOf(second.Get());
  EXPECT_NE(first_apartment->ThreadId(), second_apartment->ThreadId());
  {
    std::lock_guard<std::mutex> lock(server.log().mutex);
    ASSERT_EQ(server.log().created_on.size(), 2u);
    // Which client's module was created first is open, so each recorded thread may match either
    // apartment.
    for (std::thread::id id : server.log().created_on) {
      EXPECT_TRUE(id == first_apartment->ThreadId() || id == second_apartment->ThreadId());
    }
  }

  first.Reset();
  // The reset only starts the end of the object, which is destroyed on its own thread; without
  // this wait the checks below could run too early.
  first_apartment->WaitFinished();
  {
    std::lock_guard<std::mutex> lock(server.log().mutex);
    ASSERT_EQ(server.log().destroyed_on.size(), 1u);
    EXPECT_EQ(server.log().destroyed_on[0], first_apartment->ThreadId());
  }
  EXPECT_EQ(server.com_server().ObjectCount(), 1);

  // The other object goes on serving on its thread.
  com::Variant names;
  // The call is made on this thread and served on the second object's thread, which shows that the
  // end of the first apartment did not touch the other.
  EXPECT_EQ(second->AS_GetProviderNames(&names), com::S_OK);
  EXPECT_FALSE(names.IsEmpty());
  EXPECT_FALSE(second_apartment->Finished());
  second.Reset();
  second_apartment->WaitFinished();
  EXPECT_EQ(server.com_server().ObjectCount(), 0);
  EXPECT_EQ(server.quits(), 0) << "a standalone server goes on at a count of zero";
}

TEST(Activation, RefusedRequestsCreateNoModule) {
  Server server(com::StartMode::kStandalone);
  com::ComPtr<Idorva> outer_object;
  // Provides a real object to serve as the outer one, and makes the first and so far only creation
  // attempt.
  ASSERT_EQ(server.Activate(&outer_object), com::S_OK);
  const int made = server.log().attempts;

  struct Case {
    const char* name;
    bool aggregated;
    com::GUID iid;
    bool with_place;
    HRESULT expected;
    bool module_made;
  };
  // Aggregation and a missing place are refused before the creator is called. A missing interface
  // only comes to light when the new object is asked for it, so that case does make a module.
  const Case cases[] = {
      {"aggregation for Idorva", true, pro_dorva_TLB::IID_Idorva, true, com::CLASS_E_NOAGGREGATION,
       false},
      {"aggregation for IUnknown", true, com::IID_IUnknown, true, com::CLASS_E_NOAGGREGATION,
       false},
      {"no place for the result", false, pro_dorva_TLB::IID_Idorva, false, com::E_POINTER, false},
      {"an interface the object lacks", false, com::IID_ITypeInfo, true, com::E_NOINTERFACE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value other than null, so that the null checked afterwards must have been written by
    // CreateInstance.
    void* object = reinterpret_cast<void*>(0x1);
    const int attempts_before = server.log().attempts;
    EXPECT_EQ(server.factory().CreateInstance(c.aggregated ? outer_object.Get() : nullptr, c.iid,
                                              c.with_place ? &object : nullptr),
              c.expected);
    if (c.with_place) {
      EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(server.log().attempts - attempts_before, c.module_made ? 1 : 0);
    com::ComPtr<com::IErrorInfo> info;
    // S_FALSE means that this thread has no error information.
    EXPECT_EQ(com::GetErrorInfo(0, info.Put()), com::S_FALSE);
  }
  EXPECT_EQ(made, 1);
  // The object without the interface was destroyed at once; only the first one is alive.
  std::shared_ptr<com::Apartment> apartment = ApartmentOf(outer_object.Get());
  outer_object.Reset();
  apartment->WaitFinished();
  EXPECT_EQ(server.com_server().ObjectCount(), 0);
  std::lock_guard<std::mutex> lock(server.log().mutex);
  std::vector<std::thread::id> created = server.log().created_on;
  std::vector<std::thread::id> destroyed = server.log().destroyed_on;
  // The first object is created first but destroyed last, so the two lists can hold the same
  // threads in a different order.
  std::sort(created.begin(), created.end());
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(created, destroyed) << "each module destroyed on the thread that made it";
}

TEST(Activation, FailedModuleShowsTheNoticeFailsUnexpectedAndTheNextOneSucceeds) {
  struct Case {
    std::string message;
    std::string notice;
  };
  // A letter or a slash at the end gets a full stop, while a text already ending in a full stop,
  // one ending in a closing bracket and an empty one stay as they are.
  const Case cases[] = {
      {"Unable to connect to database ksm", "Unable to connect to database ksm."},
      {"Unknown user name or password/", "Unknown user name or password/."},
      {"Connection lost.", "Connection lost."},
      {"접속 오류 (ksm)", "접속 오류 (ksm)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Server server(com::StartMode::kStandalone);
    // One queued message makes one attempt fail, so the second activation below succeeds.
    server.log().failures.push_back(c.message);
    BoxRecorder recorder;
    int count_during_box = -1;
    std::thread::id box_thread;
    // Runs on the object's thread and writes plain variables; they are read only after Activate
    // has returned, and a failed activation waits for that thread to end.
    recorder.on_box_ = [&] {
      count_during_box = server.com_server().ObjectCount();
      box_thread = std::this_thread::get_id();
    };
    // A stale error of the caller's own must not pass for the failure's.
    com::ComPtr<com::ICreateErrorInfo> stale;
    com::CreateErrorInfo(stale.Put());
    com::ComPtr<com::IErrorInfo> stale_info;
    stale.As(com::IID_IErrorInfo, &stale_info);
    com::SetErrorInfo(0, stale_info.Get());

    com::ComPtr<Idorva> object;
    EXPECT_EQ(server.Activate(&object), com::E_UNEXPECTED);
    EXPECT_FALSE(object);
    com::ComPtr<com::IErrorInfo> info;
    EXPECT_EQ(com::GetErrorInfo(0, info.Put()), com::S_FALSE) << "no error information";

    const std::vector<ui::MessageRequest> boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "DAX Error");
    EXPECT_EQ(boxes[0].text, c.notice);
    EXPECT_EQ(boxes[0].buttons, ui::Buttons::kOk);
    EXPECT_EQ(boxes[0].icon, ui::Icon::kStop);
    // The 1 is the activation's own count: the injected failure comes before any object could be
    // counted.
    EXPECT_EQ(count_during_box, 1) << "shown while the activation still waits";
    EXPECT_NE(box_thread, std::this_thread::get_id());
    EXPECT_EQ(server.com_server().ObjectCount(), 0) << "no count left behind";

    ASSERT_EQ(server.Activate(&object), com::S_OK);
    // Two attempts, each the first on its thread; a reused thread would give {1, 2}.
    EXPECT_EQ(server.log().attempts_on_thread, (std::vector<int>{1, 1})) << "a new thread";
    std::shared_ptr<com::Apartment> apartment = ApartmentOf(object.Get());
    object.Reset();
    apartment->WaitFinished();
  }
}

TEST(Activation, AutomationServerEndsWhenItsCountFallsToZero) {
  {
    // A lock keeps the server alive with no object; the unlock ends it.
    Server server(com::StartMode::kAutomation);
    ASSERT_TRUE(server.com_server().Initialize());
    // Raises the same count that objects and activations use, which is why the server outlasts the
    // object below: once that is gone, the count is back at 1.
    EXPECT_EQ(server.factory().LockServer(true), com::S_OK);
    com::ComPtr<Idorva> object;
    ASSERT_EQ(server.Activate(&object), com::S_OK);
    std::shared_ptr<com::Apartment> apartment = ApartmentOf(object.Get());
    object.Reset();
    apartment->WaitFinished();
    EXPECT_EQ(server.com_server().ObjectCount(), 1);
    EXPECT_EQ(server.quits(), 0);
    EXPECT_EQ(server.factory().LockServer(false), com::S_OK);
    // The quit is requested at the moment the unlock takes the count from 1 to 0, and just once.
    EXPECT_EQ(server.quits(), 1);
    EXPECT_FALSE(server.com_server().GetClassObject(pro_dorva_TLB::CLASS_dorva));
  }
  {
    // A failed activation with no other object and no lock ends it too.
    Server server(com::StartMode::kAutomation);
    ASSERT_TRUE(server.com_server().Initialize());
    server.log().failures.push_back("Unable to connect");
    // Takes the "DAX Error" notice of the failed creation, so no real box opens.
    BoxRecorder recorder;
    com::ComPtr<Idorva> object;
    EXPECT_EQ(server.Activate(&object), com::E_UNEXPECTED);
    EXPECT_EQ(server.com_server().ObjectCount(), 0);
    // The activation's own count goes from 0 to 1 and back, and that fall to zero is enough to
    // request the quit although no object ever existed.
    EXPECT_EQ(server.quits(), 1);
  }
}

}  // namespace
}  // namespace remote
