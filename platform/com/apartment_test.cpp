/*
 * Runs TApartmentThread against a probe object and checks which thread creates, calls and destroys
 * it, and how the apartment ends. Start is given two steps, one that makes the object and one that
 * wraps it in a stream reference; the test waits on the hand-over, then takes the result, the
 * apartment and the stream from it. Holding the stream keeps the loop running, so the tests that
 * got one reset it before they wait for a normal end. Results written on the apartment thread are
 * read here only after a Call has returned, a thread was joined or WaitFinished came back.
 */
#include "platform/com/apartment.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/com/errorinfo.h"

namespace com {
namespace {

// An object that tells where it was destroyed and whether two calls ever overlapped.
struct Probe final : IUnknown {
  // Shared with the test because it must outlive the Probe. The test reads it after the object is
  // gone, and Release still holds the mutex while the Probe drops its own reference, so another
  // owner has to exist at that moment.
  struct Log {
    std::mutex mutex;
    std::thread::id destroyed_on;
    bool destroyed = false;
  };

  explicit Probe(std::shared_ptr<Log> log) : log(std::move(log)) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
  }
  std::uint32_t AddRef() override { return refs.Increment(); }
  std::uint32_t Release() override {
    // Kept in a local because the members are gone once the object has deleted itself.
    const std::uint32_t left = refs.Decrement();
    if (left == 0) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->destroyed_on = std::this_thread::get_id();
      log->destroyed = true;
      delete this;
    }
    return left;
  }

  // Starts at one: the creator's reference, which passes to whoever receives the object.
  RefCount refs{1};
  std::shared_ptr<Log> log;
};

// The requester's reference: holds one reference to the object and gives it back on the
// object's thread when it goes.
struct StreamRef final : IUnknown {
  StreamRef(std::shared_ptr<Apartment> apartment, IUnknown* object)
      : apartment(std::move(apartment)), object(object) {
    object->AddRef();
  }
  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  std::uint32_t AddRef() override { return refs.Increment(); }
  std::uint32_t Release() override {
    const std::uint32_t left = refs.Decrement();
    if (left == 0) {
      // The task may run after this StreamRef has been deleted, so it captures the bare object
      // pointer and not `this`. The same function serves as task and as drop handler: whether the
      // loop runs the task or discards it, the reference is given back.
      IUnknown* held = object;
      auto release = [held] { held->Release(); };
      // After the loop the thread no longer touches the object: give it back here.
      if (!apartment->Post(release, release)) release();
      delete this;
    }
    return left;
  }

  RefCount refs{1};
  std::shared_ptr<Apartment> apartment;
  IUnknown* object;
};

struct Started {
  std::shared_ptr<TApartmentThread::HandOver> hand_over;
  std::shared_ptr<Probe::Log> log = std::make_shared<Probe::Log>();
};

// Returns only after Wait, so the result, the apartment and the stream can be read at once. The
// returned log is the same one the Probe writes to.
Started StartProbe(HRESULT creation = S_OK) {
  Started started;
  auto log = started.log;
  started.hand_over = TApartmentThread::Start(
      [log, creation](IUnknown** object) {
        if (creation != S_OK) return creation;
        *object = new Probe(log);
        return S_OK;
      },
      [](const std::shared_ptr<Apartment>& apartment, IUnknown* object, IUnknown** stream) {
        *stream = new StreamRef(apartment, object);
        return S_OK;
      });
  started.hand_over->Wait();
  return started;
}

ComPtr<IErrorInfo> ErrorWith(const WideString& description) {
  ComPtr<ICreateErrorInfo> create;
  CreateErrorInfo(create.Put());
  create->SetDescription(description);
  ComPtr<IErrorInfo> info;
  create.As(IID_IErrorInfo, &info);
  return info;
}

// Reading takes the error away from the calling thread, so a second call in a row gives "(none)".
// The tests use that text to tell an absent error from one with a description.
WideString ThreadErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK) return u"(none)";
  WideString description;
  info->GetDescription(&description);
  return description;
}

TEST(ApartmentThread, ObjectLivesAndDiesOnItsOwnThreadUntilTheLastClientReferenceGoes) {
  Started started = StartProbe();
  ASSERT_EQ(started.hand_over->Result(), S_OK);
  std::shared_ptr<Apartment> apartment = started.hand_over->apartment();
  ComPtr<IUnknown> stream = started.hand_over->TakeStream();
  ASSERT_TRUE(stream);
  // The stream can be taken only once; the second take comes back empty.
  EXPECT_FALSE(started.hand_over->TakeStream());

  std::thread::id ran_on;
  // S_FALSE is a success code other than S_OK, so this shows that the function's own result comes
  // back unchanged.
  EXPECT_EQ(apartment->Call([&] {
    ran_on = std::this_thread::get_id();
    return S_FALSE;
  }),
            S_FALSE);
  EXPECT_EQ(ran_on, apartment->ThreadId());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(apartment->Finished());

  // Drops the last client reference. StreamRef posts the release to the apartment, the Probe dies
  // there and the loop ends; without this line WaitFinished would not return.
  stream.Reset();
  apartment->WaitFinished();
  std::lock_guard<std::mutex> lock(started.log->mutex);
  EXPECT_TRUE(started.log->destroyed);
  EXPECT_EQ(started.log->destroyed_on, apartment->ThreadId());
  EXPECT_FALSE(apartment->Post([] {}));
  EXPECT_EQ(apartment->Call([] { return S_OK; }), RPC_E_DISCONNECTED);
  // A later thread, which may well get the ended thread's identifier, is no apartment thread.
  std::thread later([&] {
    // Call runs the function directly when it takes the calling thread for the apartment's own. A
    // later thread mistaken for it would therefore run the failure below instead of being refused.
    EXPECT_EQ(apartment->Call([] {
      ADD_FAILURE() << "ran after the end";
      return S_OK;
    }),
              RPC_E_DISCONNECTED);
  });
  later.join();
}

// Each case fails at a different step, and the client must see the expected result, no stream and
// a finished thread. An exception and a success without an object both become E_UNEXPECTED; an
// ordinary failure code is passed on as it is.
TEST(ApartmentThread, FailedCreationSignalsWithItsResultAndEndsTheThread) {
  struct Case {
    const char* name;
    TApartmentThread::Creator create;
    TApartmentThread::Marshaller marshal;
    HRESULT expected;
  };
  auto log = std::make_shared<Probe::Log>();
  auto make_probe = [log](IUnknown** object) {
    *object = new Probe(log);
    return S_OK;
  };
  auto no_marshal = [](const std::shared_ptr<Apartment>&, IUnknown*, IUnknown**) {
    return E_NOINTERFACE;
  };
  auto never_called = [](const std::shared_ptr<Apartment>&, IUnknown*, IUnknown**) {
    ADD_FAILURE() << "marshalled after a failed creation";
    return S_OK;
  };
  const Case cases[] = {
      {"creation fails", [](IUnknown**) { return CLASS_E_NOAGGREGATION; }, never_called,
       CLASS_E_NOAGGREGATION},
      {"creation throws", [](IUnknown**) -> HRESULT { throw std::runtime_error("no module"); },
       never_called, E_UNEXPECTED},
      {"S_OK without an object", [](IUnknown**) { return S_OK; }, never_called, E_UNEXPECTED},
      {"marshalling fails", make_probe, no_marshal, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hand_over = TApartmentThread::Start(c.create, c.marshal);
    hand_over->Wait();
    EXPECT_EQ(hand_over->Result(), c.expected);
    EXPECT_FALSE(hand_over->TakeStream());
    // No stream exists to be released here, so the thread has to end by itself after the failure.
    hand_over->apartment()->WaitFinished();
  }
  // Only the marshalling case makes a Probe, so the flag can come from that case alone: its single
  // reference must be released although no client ever received it.
  std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_TRUE(log->destroyed) << "the object whose marshalling failed is gone";
}

TEST(ApartmentThread, RunsOnAStackOfTheSizeAskedFor) {
  // Zero asks for no particular size, so any measured size passes; 64 << 20 is 67108864 bytes,
  // which the real stack may exceed but not fall below.
  for (const std::size_t asked : {std::size_t{0}, std::size_t{64} << 20}) {
    SCOPED_TRACE(asked);
    std::size_t size = 0;
    auto measure = [&size](IUnknown**) {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
      }
      // Failing on purpose ends the thread straight after measuring, and the null marshaller is
      // never reached.
      return CLASS_E_NOAGGREGATION;
    };
    auto hand_over = TApartmentThread::Start(measure, nullptr, nullptr, asked);
    hand_over->Wait();
    // `size` is written on the apartment thread; waiting for its end makes the read below well
    // ordered.
    hand_over->apartment()->WaitFinished();
    if (asked == 0) {
      EXPECT_GT(size, 0u);
    } else {
      EXPECT_GE(size, asked);
    }
  }
}

TEST(ApartmentThread, CallsFromSeveralThreadsRunOneAtATimeInPostedOrderOfEachCaller) {
  Started started = StartProbe();
  std::shared_ptr<Apartment> apartment = started.hand_over->apartment();
  ComPtr<IUnknown> stream = started.hand_over->TakeStream();

  std::atomic<int> in_flight{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> off_thread{false};
  std::vector<std::vector<int>> seen(2);  // written on the apartment thread only
  constexpr int kCallsPerClient = 200;
  // Both clients start calling together, so that their calls really compete.
  std::latch go(2);
  auto client = [&](int index) {
    go.arrive_and_wait();
    for (int i = 0; i < kCallsPerClient; ++i) {
      apartment->Call([&, i] {
        // A value other than 0 before the increment means that another call was still inside. The
        // yield below widens the window in which an overlap would show.
        if (in_flight.fetch_add(1) != 0) overlapped = true;
        if (!apartment->IsCurrentThread()) off_thread = true;
        std::this_thread::yield();
        seen[index].push_back(i);
        in_flight.fetch_sub(1);
        return S_OK;
      });
    }
  };
  std::thread first(client, 0), second(client, 1);
  first.join();
  second.join();
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(off_thread);
  // Call blocks until its function has run, so each client's numbers must arrive as 0 to 199
  // without a gap, however the two clients interleave.
  for (const auto& calls : seen) {
    ASSERT_EQ(calls.size(), static_cast<size_t>(kCallsPerClient));
    for (int i = 0; i < kCallsPerClient; ++i) EXPECT_EQ(calls[i], i);
  }
  stream.Reset();
  apartment->WaitFinished();
}

TEST(ApartmentThread, ErrorInformationOfACallMovesToTheCallersThread) {
  Started started = StartProbe();
  std::shared_ptr<Apartment> apartment = started.hand_over->apartment();
  ComPtr<IUnknown> stream = started.hand_over->TakeStream();

  // The error is set on the apartment thread and read on this one, so Call has to carry it across
  // together with E_FAIL.
  EXPECT_EQ(apartment->Call([] {
    SetErrorInfo(0, ErrorWith(u"기간 오류").Get());
    return E_FAIL;
  }),
            E_FAIL);
  EXPECT_EQ(ThreadErrorDescription(), u"기간 오류");
  // Consumed on the apartment thread: the next call that sets none leaves none.
  EXPECT_EQ(apartment->Call([] { return ThreadErrorDescription() == u"(none)" ? S_OK : E_FAIL; }),
            S_OK);

  // A stale error of the caller's own is replaced by the call's (here: none).
  SetErrorInfo(0, ErrorWith(u"stale").Get());
  EXPECT_EQ(apartment->Call([] { return S_OK; }), S_OK);
  EXPECT_EQ(ThreadErrorDescription(), u"(none)");

  // A call from the apartment's own thread runs directly, and its error stays there.
  EXPECT_EQ(apartment->Call([&] {
    // Reading the description inside the outer call shows that the inner error stayed on this
    // thread. It also consumes it, so nothing is left to travel back with the outer result.
    HRESULT inner = apartment->Call([] {
      SetErrorInfo(0, ErrorWith(u"inner").Get());
      return E_FAIL;
    });
    return inner == E_FAIL && ThreadErrorDescription() == u"inner" ? S_OK : E_UNEXPECTED;
  }),
            S_OK);
  // An exception inside Call becomes its result and the caller gets E_UNEXPECTED, whereas one
  // thrown by a posted task ends the loop, as the next test shows.
  EXPECT_EQ(apartment->Call([]() -> HRESULT { throw std::runtime_error("lost"); }), E_UNEXPECTED);

  stream.Reset();
  apartment->WaitFinished();
}

TEST(ApartmentThread, QuitMessageOrAThrowingTaskEndsTheLoopAndQueuedCallsAreRefused) {
  for (bool by_quit : {true, false}) {
    SCOPED_TRACE(by_quit ? "quit message" : "throwing task");
    Started started = StartProbe();
    std::shared_ptr<Apartment> apartment = started.hand_over->apartment();
    ComPtr<IUnknown> stream = started.hand_over->TakeStream();

    // Hold the loop in a task until the end and the calls behind it are queued.
    std::latch release_loop(1);
    ASSERT_TRUE(apartment->Post([&] { release_loop.wait(); }));
    if (by_quit) {
      apartment->PostQuit();
    } else {
      ASSERT_TRUE(apartment->Post([] { throw std::runtime_error("task failed"); }));
    }
    bool dropped = false;
    // Post still accepts the task because the loop is held and has not yet seen its end. The task
    // must then be dropped, not run, and its drop handler called.
    ASSERT_TRUE(apartment->Post([] { ADD_FAILURE() << "ran after the end"; },
                                [&] { dropped = apartment->IsCurrentThread(); }));
    HRESULT queued_call = S_OK;
    // Call blocks until it is answered, so it needs a thread of its own while this one opens the
    // latch. Whether it is queued before or after the loop ends, the answer is the same
    // RPC_E_DISCONNECTED.
    std::thread caller([&] { queued_call = apartment->Call([] { return S_OK; }); });
    release_loop.count_down();
    caller.join();
    apartment->WaitFinished();
    EXPECT_EQ(queued_call, RPC_E_DISCONNECTED);
    EXPECT_TRUE(dropped) << "drop handlers run on the apartment thread";
    // The requester's reference outlives the loop; giving it back later is refused quietly.
    stream.Reset();
  }
}

}  // namespace
}  // namespace com
