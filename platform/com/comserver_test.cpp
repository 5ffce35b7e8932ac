#include "platform/com/comserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/exception.h"

namespace com {
namespace {

constexpr GUID kClassA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kClassB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// A factory that records its registration steps in a shared journal and can be told to fail.
class JournalFactory final : public TComObjectFactory {
 public:
  JournalFactory(TComServer& server, const GUID& class_id, Instancing instancing, std::string name,
                 std::vector<std::string>& journal)
      : TComObjectFactory(server, class_id, instancing, ThreadingModel::kApartment),
        name_(std::move(name)),
        journal_(journal) {}

  void UpdateRegistry(bool do_register) override {
    journal_.push_back(name_ + (do_register ? " register" : " unregister"));
    if (fail_) fail_();
  }
  HRESULT CreateInstance(IUnknown*, const GUID&, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }

  std::function<void()> fail_;

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

struct ServerWithFactories {
  explicit ServerWithFactories(StartMode mode) {
    server.SetStartMode(mode);
    server.SetTypeLibRegistration([this](bool do_register) {
      journal.push_back(do_register ? "library register" : "library unregister");
    });
    first = std::make_unique<JournalFactory>(server, kClassA, Instancing::kMultipleUse, "first",
                                             journal);
    internal = std::make_unique<JournalFactory>(server, kClassB, Instancing::kInternal, "internal",
                                                journal);
    last = std::make_unique<JournalFactory>(server, kClassB, Instancing::kMultipleUse, "last",
                                            journal);
  }

  TComServer server;
  std::vector<std::string> journal;
  std::unique_ptr<JournalFactory> first, internal, last;
};

TEST(ComServer, RegistrationRunsTheLibraryThenEachPublicFactoryInListOrder) {
  for (bool do_register : {true, false}) {
    ServerWithFactories s(StartMode::kStandalone);
    s.server.UpdateRegistry(do_register);
    const std::string step = do_register ? " register" : " unregister";
    // The factory made last stands at the head of the list; the internal one is never asked.
    EXPECT_EQ(s.journal,
              (std::vector<std::string>{"library" + step, "last" + step, "first" + step}));
  }
}

TEST(ComServer, InitializeByStartModeAndRegistrationFailure) {
  enum class Failure { kNone, kRefusedEntry, kLibrary };
  struct Case {
    StartMode mode;
    Failure failure;
    bool throws;
    bool serves;
    const char* first_step;
  };
  const Case cases[] = {
      {StartMode::kStandalone, Failure::kNone, false, true, "library register"},
      {StartMode::kAutomation, Failure::kNone, false, true, "library register"},
      {StartMode::kRegister, Failure::kNone, false, false, "library register"},
      {StartMode::kUnregister, Failure::kNone, false, false, "library unregister"},
      // A refused entry is passed over, except by a start that exists to register.
      {StartMode::kStandalone, Failure::kRefusedEntry, false, true, "library register"},
      {StartMode::kAutomation, Failure::kRefusedEntry, false, true, "library register"},
      {StartMode::kRegister, Failure::kRefusedEntry, true, false, "library register"},
      // Any other failure ends every start.
      {StartMode::kStandalone, Failure::kLibrary, true, false, "library register"},
      {StartMode::kUnregister, Failure::kLibrary, true, false, "library unregister"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " failure "
                                    << static_cast<int>(c.failure));
    ServerWithFactories s(c.mode);
    if (c.failure == Failure::kRefusedEntry) {
      s.last->fail_ = [] { throw EOleRegistrationError("Error creating system registry entry"); };
    } else if (c.failure == Failure::kLibrary) {
      s.last->fail_ = [] { throw EOleSysError(TYPE_E_CANTLOADLIBRARY); };
    }
    bool served = false;
    if (c.throws) {
      EXPECT_THROW(s.server.Initialize(), EOleError);
    } else {
      served = s.server.Initialize();
    }
    EXPECT_EQ(served, c.serves);
    ASSERT_FALSE(s.journal.empty());
    EXPECT_EQ(s.journal.front(), c.first_step);
    // The failure stops the registration at that factory.
    EXPECT_EQ(s.journal.size(), c.failure == Failure::kNone ? 3u : 2u);
    EXPECT_EQ(static_cast<bool>(s.server.GetClassObject(kClassA)), c.serves);
    EXPECT_EQ(s.first->ClassObjectNumber() != -1, c.serves);
    EXPECT_EQ(s.internal->ClassObjectNumber(), -1);
  }
}

TEST(ComServer, ClassObjectIsFoundOnlyWhileResumedAndRegistered) {
  ServerWithFactories s(StartMode::kStandalone);
  s.first->RegisterClassObject();
  EXPECT_FALSE(s.server.GetClassObject(kClassA)) << "suspended until resumed";
  s.server.ResumeClassObjects();
  ComPtr<IClassFactory> found = s.server.GetClassObject(kClassA);
  EXPECT_EQ(found.Get(), static_cast<IClassFactory*>(s.first.get()));
  found.Reset();
  EXPECT_FALSE(s.server.GetClassObject(kClassB));

  std::uint32_t number = 0;
  EXPECT_EQ(s.server.RegisterClassObject(kClassA, s.last.get(), CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &number),
            CO_E_OBJISREG);
  EXPECT_EQ(s.server.RevokeClassObject(12345), E_INVALIDARG);

  // A factory that goes withdraws its class object and leaves the list.
  s.first.reset();
  EXPECT_FALSE(s.server.GetClassObject(kClassA));
  EXPECT_EQ(s.server.Factories().size(), 2u);
}

TEST(ComServer, LastReleaseQuitsOnlyAServerStartedByCom) {
  for (StartMode mode : {StartMode::kAutomation, StartMode::kStandalone}) {
    const bool automation = mode == StartMode::kAutomation;
    SCOPED_TRACE(automation ? "automation" : "standalone");
    ServerWithFactories s(mode);
    int quits = 0;
    s.server.SetQuitRequest([&] { ++quits; });
    ASSERT_TRUE(s.server.Initialize());

    // A lock keeps the count above zero with no object; an object comes and goes meanwhile.
    EXPECT_EQ(s.first->LockServer(true), S_OK);
    EXPECT_EQ(s.server.CountObject(true), 2);
    EXPECT_EQ(s.server.CountObject(false), 1);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(s.first->LockServer(false), S_OK);
    EXPECT_EQ(s.server.ObjectCount(), 0);
    EXPECT_EQ(quits, automation ? 1 : 0);
    // A released server process hands out no class object; a standalone one goes on.
    EXPECT_EQ(static_cast<bool>(s.server.GetClassObject(kClassA)), !automation);

    // An unlock without a lock changes nothing.
    EXPECT_EQ(s.first->LockServer(false), E_UNEXPECTED);
    EXPECT_EQ(s.server.ObjectCount(), 0);
    EXPECT_EQ(quits, automation ? 1 : 0);
  }
}

// A use of the class object (a client's activation or lock) counts from the moment it finds
// the class object: a use that began after the count reached zero keeps the server, and once
// the server is released no use begins.
TEST(ComServer, AUseOfTheClassObjectKeepsTheServerUntilItIsDone) {
  ServerWithFactories s(StartMode::kAutomation);
  int quits = 0;
  s.server.SetQuitRequest([&] { ++quits; });
  ASSERT_TRUE(s.server.Initialize());
  ComPtr<IClassFactory> used = s.server.UseClassObject(kClassA);
  EXPECT_EQ(used.Get(), static_cast<IClassFactory*>(s.first.get()));
  EXPECT_EQ(s.server.ObjectCount(), 1);
  // What the last release of another object finds while the use goes on: nothing to end.
  s.server.LastReleased();
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(s.server.CountObject(false), 0);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(s.server.UseClassObject(kClassA));
  EXPECT_EQ(s.server.ObjectCount(), 0);
  // A released server is released once.
  s.server.LastReleased();
  EXPECT_EQ(quits, 1);
}

// The end of a server that COM started and no client reached: the same release, while nothing
// is counted.
TEST(ComServer, AnAutomationServerThatNoUseReachedIsReleasedOnRequest) {
  ServerWithFactories s(StartMode::kAutomation);
  int quits = 0;
  s.server.SetQuitRequest([&] { ++quits; });
  ASSERT_TRUE(s.server.Initialize());
  s.server.LastReleased();
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(s.server.GetClassObject(kClassA));
}

// Uses that begin on many threads while the last object goes: no use that found the class
// object sees the server released before it is done.
TEST(ComServer, NoUseThatFoundTheClassObjectSeesTheServerReleased) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    ServerWithFactories s(StartMode::kAutomation);
    std::atomic<int> quits{0};
    s.server.SetQuitRequest([&] { ++quits; });
    ASSERT_TRUE(s.server.Initialize());
    s.server.CountObject(true);  // the last object of an earlier client
    std::atomic<int> released_while_used{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        for (int use = 0; use < 50; ++use) {
          if (!s.server.UseClassObject(kClassA)) return;
          if (quits.load() != 0) ++released_while_used;
          s.server.CountObject(false);
        }
      });
    }
    s.server.CountObject(false);
    for (std::thread& t : clients) t.join();
    ASSERT_EQ(released_while_used.load(), 0) << "attempt " << attempt;
    // Every use gave its count back; the last one to do so released the server, once.
    EXPECT_EQ(s.server.ObjectCount(), 0);
    EXPECT_EQ(quits.load(), 1);
  }
}

// The start-up settings belong to the thread that makes the first of them: one made on another
// thread breaks the server's invariant, whichever setting it is.
TEST(ComServerDeathTest, AStartUpSettingOnAnotherThreadThanTheFirstAborts) {
  const std::function<void(TComServer&)> settings[] = {
      [](TComServer& s) { s.SetStartMode(StartMode::kAutomation); },
      [](TComServer& s) { s.SetQuitRequest(nullptr); },
      [](TComServer& s) { s.SetTypeLibRegistration(nullptr); },
  };
  for (const auto& setting : settings) {
    TComServer server;
    server.SetStartMode(StartMode::kStandalone);
    setting(server);  // the same thread again is fine
    EXPECT_DEATH(std::thread([&] { setting(server); }).join(),
                 "invariant does not hold: OnSetUpThread\\(\\)");
  }
}

}  // namespace
}  // namespace com
