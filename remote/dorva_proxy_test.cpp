/*
 * Checks DorvaProxy against a fake object that lives on an apartment thread of its own. StartFake
 * creates the FakeDorva on that thread and returns the proxy which Marshal made for it; calls
 * through the proxy then leave their traces in a Journal owned by the test. The Journal is on the
 * test's stack while the object dies on another thread, so a test keeps the apartment, drops its
 * last proxy reference and waits for the apartment to finish before it returns.
 */
#include "remote/dorva_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/errorinfo.h"

namespace remote {
namespace {

using com::HRESULT;
using pro_dorva_TLB::Idorva;

// What the object saw: on which threads its entries ran, whether two ever overlapped, and where
// it was destroyed.
struct Journal {
  // The number of entries inside Note at this moment. This and the two flags are atomic because
  // Note touches them without the mutex.
  std::atomic<int> in_flight{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> off_thread{false};
  // Written on the apartment thread before the object is created, and afterwards only read, so
  // Note can compare against it without a lock.
  std::thread::id home;
  // Guards the fields declared below it, which the object's thread writes and the test's thread
  // reads.
  std::mutex mutex;
  bool destroyed = false;
  std::thread::id destroyed_on;
  std::vector<com::WideString> dates;  // misu_ilja's dates in the order they ran
};

// An Idorva object whose entries only note their call; misu_ilja fails for an empty date.
class FakeDorva final : public Idorva, public com::ISupportErrorInfo {
 public:
  explicit FakeDorva(Journal& journal) : journal_(journal) {}

  HRESULT QueryInterface(const com::GUID& iid, void** object) override {
    *object = nullptr;
    // This interface is a separate base class with its own pointer, hence its own cast; the other
    // four share the Idorva pointer.
    if (iid == com::IID_ISupportErrorInfo) {
      *object = static_cast<com::ISupportErrorInfo*>(this);
    } else if (iid == com::IID_IUnknown || iid == com::IID_IDispatch ||
               iid == pro_dorva_TLB::IID_IAppServer || iid == pro_dorva_TLB::IID_Idorva) {
      *object = static_cast<Idorva*>(this);
    } else {
      // IProvideClassInfo ends here, which lets a test see how the proxy treats an interface that
      // it implements but its object lacks.
      return com::E_NOINTERFACE;
    }
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return refs_.Increment(); }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.Decrement();
    if (left == 0) {
      // The mutex belongs to the Journal and not to the object, so it can stay locked across
      // `delete this`.
      std::lock_guard<std::mutex> lock(journal_.mutex);
      journal_.destroyed = true;
      journal_.destroyed_on = std::this_thread::get_id();
      delete this;
    }
    return left;
  }
  HRESULT GetTypeInfoCount(std::uint32_t*) override { return Note(); }
  HRESULT GetTypeInfo(std::uint32_t, com::LCID, com::ITypeInfo**) override { return Note(); }
  HRESULT GetIDsOfNames(const com::GUID&, const com::WideString*, std::uint32_t, com::LCID,
                        com::DISPID*) override {
    return Note();
  }
  HRESULT Invoke(com::DISPID, const com::GUID&, com::LCID, std::uint16_t, com::DISPPARAMS*,
                 com::Variant*, com::EXCEPINFO*, std::uint32_t*) override {
    return Note();
  }
  HRESULT AS_ApplyUpdates(const com::WideString&, const com::Variant&, std::int32_t, std::int32_t*,
                          com::Variant*, com::Variant*) override {
    return Note();
  }
  HRESULT AS_GetRecords(const com::WideString&, std::int32_t, std::int32_t*, std::int32_t,
                        const com::WideString&, com::Variant*, com::Variant*,
                        com::Variant*) override {
    return Note();
  }
  HRESULT AS_DataRequest(const com::WideString&, const com::Variant&, com::Variant*) override {
    return Note();
  }
  // Returns a fixed value, so a client can see that a result written on the object's thread
  // reaches its own variable.
  HRESULT AS_GetProviderNames(com::Variant* result) override {
    *result = com::Variant::Bstr(u"DSP2");
    return Note();
  }
  HRESULT AS_GetParams(const com::WideString&, com::Variant*, com::Variant*) override {
    return Note();
  }
  HRESULT AS_RowRequest(const com::WideString&, const com::Variant&, std::int32_t, com::Variant*,
                        com::Variant*) override {
    return Note();
  }
  HRESULT AS_Execute(const com::WideString&, const com::WideString&, com::Variant*,
                     com::Variant*) override {
    return Note();
  }
  // The call is noted and its date stored before the date is checked, so a failing call leaves its
  // trace too.
  HRESULT misu_ilja(const com::WideString& ilja, com::Variant*) override {
    const HRESULT hr = Note();
    {
      std::lock_guard<std::mutex> lock(journal_.mutex);
      journal_.dates.push_back(ilja);
    }
    if (!ilja.empty()) return hr;
    com::ComPtr<com::ICreateErrorInfo> create;
    com::CreateErrorInfo(create.Put());
    create->SetDescription(u"'' is not a valid date");
    com::ComPtr<com::IErrorInfo> info;
    create.As(com::IID_IErrorInfo, &info);
    // Sets the error information on the object's thread; a client on another thread can see it
    // only if the proxy's call carries it across.
    com::SetErrorInfo(0, info.Get());
    return com::E_UNEXPECTED;
  }
  HRESULT mast_select(const com::WideString&, const com::WideString&, com::Variant*) override {
    return Note();
  }
  HRESULT InterfaceSupportsErrorInfo(const com::GUID& iid) override {
    return iid == pro_dorva_TLB::IID_Idorva ? com::S_OK : com::S_FALSE;
  }

 private:
  // fetch_add returns the value before the addition. With one call at a time that is 0; if a
  // second entry came in while the first was still here, it would get 1 and set `overlapped`.
  HRESULT Note() {
    if (journal_.in_flight.fetch_add(1) != 0) journal_.overlapped = true;
    if (std::this_thread::get_id() != journal_.home) journal_.off_thread = true;
    // Gives other threads a chance to run while the counter is raised, so calls that were not
    // serialized would be more likely to be caught.
    std::this_thread::yield();
    journal_.in_flight.fetch_sub(1);
    return com::S_OK;
  }

  com::RefCount refs_{1};
  // Only a reference: the Journal must outlive the object, whose Release still writes to it on the
  // apartment's thread.
  Journal& journal_;
};

// A FakeDorva on an apartment thread of its own, reached through a proxy.
com::ComPtr<Idorva> StartFake(Journal& journal) {
  // The first function creates the object on the new thread, and Marshal then wraps it for use
  // from outside.
  auto hand_over = com::TApartmentThread::Start(
      [&journal](com::IUnknown** object) {
        // This runs on the apartment's thread, so it records the thread on which the object's
        // entries are expected.
        journal.home = std::this_thread::get_id();
        *object = static_cast<Idorva*>(new FakeDorva(journal));
        return com::S_OK;
      },
      &DorvaProxy::Marshal);
  // Blocks until the new thread has handed over, so the result and the stream are read after they
  // have been set.
  hand_over->Wait();
  EXPECT_EQ(hand_over->Result(), com::S_OK);
  com::ComPtr<Idorva> proxy;
  EXPECT_EQ(hand_over->TakeStream()->QueryInterface(pro_dorva_TLB::IID_Idorva, proxy.PutVoid()),
            com::S_OK);
  return proxy;
}

// Two clients send 100 rounds of three calls each through one proxy, and the Journal then shows
// where, in what order and whether overlapping they ran.
TEST(DorvaProxy, CallsOfTwoClientThreadsRunOneAtATimeOnTheObjectsThread) {
  Journal journal;
  com::ComPtr<Idorva> proxy = StartFake(journal);
  // The apartment is fetched now because the proxy is gone by the time the test waits for the
  // thread to end.
  std::shared_ptr<com::Apartment> apartment = dynamic_cast<DorvaProxy*>(proxy.Get())->apartment();

  constexpr int kCalls = 100;
  // Holds both clients until the other has arrived, so that their loops start together and really
  // compete.
  std::latch go(2);
  auto client = [&](char16_t tag) {
    // It is dropped when the client function returns, so after both joins `proxy` holds the last
    // reference.
    com::ComPtr<Idorva> mine = proxy;  // the client's own reference
    go.arrive_and_wait();
    for (int i = 0; i < kCalls; ++i) {
      com::Variant names, data;
      EXPECT_EQ(mine->AS_GetProviderNames(&names), com::S_OK);
      EXPECT_EQ(names.AsBstr(), u"DSP2");
      // The date is the client's letter and the last digit of the round: client a sends a7 in
      // round 37, which lets the check below find the sender and the expected place.
      EXPECT_EQ(
          mine->misu_ilja(com::WideString(1, tag) + static_cast<char16_t>(u'0' + i % 10), &data),
          com::S_OK);
      EXPECT_EQ(mine->AS_Execute(u"DSP3", u"", nullptr, nullptr), com::S_OK);
    }
  };
  std::thread first(client, u'a'), second(client, u'b');
  first.join();
  second.join();
  EXPECT_FALSE(journal.overlapped);
  EXPECT_FALSE(journal.off_thread);
  {
    // Each client's calls ran in its own order.
    std::lock_guard<std::mutex> lock(journal.mutex);
    // How many dates of each client have been seen so far; the next one must end in that number
    // modulo 10. The two clients may interleave in any way.
    std::vector<int> next(2, 0);
    for (const com::WideString& date : journal.dates) {
      const int index = date[0] == u'a' ? 0 : 1;
      EXPECT_EQ(date[1], static_cast<char16_t>(u'0' + next[index]++ % 10));
    }
    // Each client must reach exactly 100, so no call was lost and none ran twice.
    EXPECT_EQ(next, (std::vector<int>{kCalls, kCalls}));
  }

  // The last proxy reference goes here, which sends the object's reference back to its thread; the
  // Journal's destruction fields are read only after the wait.
  proxy.Reset();
  apartment->WaitFinished();
  std::lock_guard<std::mutex> lock(journal.mutex);
  EXPECT_TRUE(journal.destroyed);
  // The test's thread dropped the last client reference, yet the destructor must have run on the
  // object's own thread.
  EXPECT_EQ(journal.destroyed_on, journal.home);
}

// The fake sets its error information on its own thread, and this test reads it on another.
TEST(DorvaProxy, FailureComesBackWithItsErrorInformationOnTheCallersThread) {
  Journal journal;
  com::ComPtr<Idorva> proxy = StartFake(journal);
  com::Variant data;
  EXPECT_EQ(proxy->misu_ilja(u"", &data), com::E_UNEXPECTED);
  com::ComPtr<com::IErrorInfo> info;
  ASSERT_EQ(com::GetErrorInfo(0, info.Put()), com::S_OK);
  com::WideString description;
  info->GetDescription(&description);
  EXPECT_EQ(description, u"'' is not a valid date");

  EXPECT_EQ(proxy->misu_ilja(u"2024-01-31", &data), com::S_OK);
  // The earlier failure's information was already taken by the first GetErrorInfo, so S_FALSE
  // shows that the successful call brought none of its own.
  EXPECT_EQ(com::GetErrorInfo(0, info.Put()), com::S_FALSE);

  std::shared_ptr<com::Apartment> apartment = dynamic_cast<DorvaProxy*>(proxy.Get())->apartment();
  proxy.Reset();
  // The Journal is a local of this test, so returning before the object is destroyed would leave
  // it writing to a dead stack frame.
  apartment->WaitFinished();
}

TEST(DorvaProxy, OneIdentityAndOnlyTheInterfacesTheObjectHas) {
  Journal journal;
  com::ComPtr<Idorva> proxy = StartFake(journal);
  struct Case {
    const char* name;
    com::GUID iid;
    bool answered;
  };
  // The two refusals come about differently: IProvideClassInfo is implemented by the proxy but
  // refused when the object is asked, while ITypeInfo is turned down by the proxy without asking.
  const Case cases[] = {
      {"IUnknown", com::IID_IUnknown, true},
      {"IDispatch", com::IID_IDispatch, true},
      {"IAppServer", pro_dorva_TLB::IID_IAppServer, true},
      {"ISupportErrorInfo", com::IID_ISupportErrorInfo, true},
      {"IProvideClassInfo (the object lacks it)", com::IID_IProvideClassInfo, false},
      {"ITypeInfo", com::IID_ITypeInfo, false},
  };
  com::ComPtr<com::IUnknown> identity;
  ASSERT_EQ(proxy.As(com::IID_IUnknown, &identity), com::S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    com::ComPtr<com::IUnknown> answer;
    EXPECT_EQ(proxy->QueryInterface(c.iid, answer.PutVoid()),
              c.answered ? com::S_OK : com::E_NOINTERFACE);
    // A refused query leaves `answer` null, so there is nothing to ask for an identity.
    if (!c.answered) continue;
    com::ComPtr<com::IUnknown> its_identity;
    ASSERT_EQ(answer.As(com::IID_IUnknown, &its_identity), com::S_OK);
    // Asking any answered interface for IUnknown must lead back to one pointer, also from
    // ISupportErrorInfo, which is a different base of the proxy.
    EXPECT_EQ(its_identity.Get(), identity.Get());
  }
  com::ComPtr<com::ISupportErrorInfo> support;
  ASSERT_EQ(proxy.As(com::IID_ISupportErrorInfo, &support), com::S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(pro_dorva_TLB::IID_Idorva), com::S_OK);

  // Every reference of the client is the proxy's; the object lives until the last one goes.
  std::shared_ptr<com::Apartment> apartment = dynamic_cast<DorvaProxy*>(proxy.Get())->apartment();
  proxy.Reset();
  identity.Reset();
  // `support` still counts on the same proxy, so the object has not been given back and its thread
  // must still be running.
  EXPECT_FALSE(apartment->Finished());
  support.Reset();
  apartment->WaitFinished();
}

}  // namespace
}  // namespace remote
