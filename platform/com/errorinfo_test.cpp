/*
 * Checks the error object and the per-thread slot through their public functions. Most tests get a
 * filled object from MakeError, put it in the slot and look at what comes back; the reference test
 * uses CountedError instead, whose destructions can be counted. The slot outlives a single test
 * when tests share a thread, so a test that leaves an object there affects what a later one finds.
 */
#include "platform/com/errorinfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace com {
namespace {

constexpr GUID kInterface = {
    0xB08C206C, 0x4F07, 0x49AA, {0xB8, 0xAB, 0x17, 0x80, 0x6B, 0x38, 0x95, 0xB4}};

// A filled error object as a failing method leaves it, handed over as IErrorInfo.
ComPtr<IErrorInfo> MakeError(const WideString& description) {
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(CreateErrorInfo(create.Put()), S_OK);
  create->SetGUID(kInterface);
  create->SetSource(u"server.object");
  create->SetDescription(description);
  create->SetHelpContext(42);
  ComPtr<IErrorInfo> info;
  // As gives info a reference of its own, so the object survives when create goes out of scope at
  // the return.
  EXPECT_EQ(create.As(IID_IErrorInfo, &info), S_OK);
  return info;
}

TEST(ErrorObject, ReadsBackWhatWasSet) {
  ComPtr<IErrorInfo> info = MakeError(u"기간 오류");
  GUID guid;
  // help_file starts with a text because MakeError never sets one: the later comparison with an
  // empty text then proves that the getter overwrites its output.
  WideString source, description, help_file = u"stale";
  std::uint32_t context = 0;
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(info->GetSource(&source), S_OK);
  EXPECT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(info->GetHelpFile(&help_file), S_OK);
  EXPECT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(guid, kInterface);
  EXPECT_EQ(source, u"server.object");
  EXPECT_EQ(description, u"기간 오류");
  EXPECT_EQ(help_file, u"");
  EXPECT_EQ(context, 42u);
  EXPECT_EQ(info->GetDescription(nullptr), E_POINTER);
}

TEST(ErrorObject, AnswersItsInterfacesWithOneIdentity) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  ComPtr<IUnknown> from_info, from_create;
  ComPtr<ICreateErrorInfo> create;
  EXPECT_EQ(info.As(IID_IUnknown, &from_info), S_OK);
  EXPECT_EQ(info.As(IID_ICreateErrorInfo, &create), S_OK);
  EXPECT_EQ(create.As(IID_IUnknown, &from_create), S_OK);
  // Both interfaces must lead to the same IUnknown pointer, although they are different bases of
  // the object.
  EXPECT_EQ(from_info.Get(), from_create.Get());

  // A non-null start value shows that a refused query itself sets the output to null.
  void* other = &info;
  EXPECT_EQ(info->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(ThreadErrorInfo, GetHandsOverAndClears) {
  ComPtr<IErrorInfo> info = MakeError(u"first");
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
  ComPtr<IErrorInfo> taken;
  EXPECT_EQ(GetErrorInfo(0, taken.Put()), S_OK);
  // The same pointer comes back: the slot passes on the object, not a copy of it.
  EXPECT_EQ(taken.Get(), info.Get());
  // The slot is empty after a Get.
  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.Put()), S_FALSE);
  EXPECT_EQ(again.Get(), nullptr);
}

TEST(ThreadErrorInfo, SetReplacesAndNullClears) {
  ComPtr<IErrorInfo> first = MakeError(u"first");
  ComPtr<IErrorInfo> second = MakeError(u"second");
  SetErrorInfo(0, first.Get());
  SetErrorInfo(0, second.Get());
  ComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, taken.Put()), S_OK);
  WideString description;
  taken->GetDescription(&description);
  EXPECT_EQ(description, u"second");

  // The Get above emptied the slot, so it is filled again to give the null call something to
  // clear.
  SetErrorInfo(0, first.Get());
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, taken.Put()), S_FALSE);
}

TEST(ThreadErrorInfo, ReservedMustBeZeroAndOutMustBeGiven) {
  ComPtr<IErrorInfo> info = MakeError(u"x");
  EXPECT_EQ(SetErrorInfo(1, info.Get()), E_INVALIDARG);
  ComPtr<IErrorInfo> taken;
  EXPECT_EQ(GetErrorInfo(1, taken.Put()), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
  EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

TEST(ThreadErrorInfo, BelongsToTheThreadThatSetIt) {
  ComPtr<IErrorInfo> info = MakeError(u"mine");
  SetErrorInfo(0, info.Get());
  // Starts as S_OK so that the expected S_FALSE can only come from the call inside the other
  // thread.
  HRESULT seen_elsewhere = S_OK;
  std::thread([&] {
    ComPtr<IErrorInfo> other;
    seen_elsewhere = GetErrorInfo(0, other.Put());
    // What another thread sets does not reach this one either.
    SetErrorInfo(0, MakeError(u"theirs").Get());
  }).join();
  // The join has finished the other thread, so its write to seen_elsewhere can be read here
  // without a lock.
  EXPECT_EQ(seen_elsewhere, S_FALSE);
  ComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, taken.Put()), S_OK);
  EXPECT_EQ(taken.Get(), info.Get());
}

// Counts its own destruction, to check that the slot holds and releases exactly one reference.
class CountedError final : public IErrorInfo {
 public:
  // The count starts at 1, and that reference belongs to whoever called new. destroyed must
  // outlive the object, since the last Release writes through it.
  explicit CountedError(int* destroyed) : destroyed_(destroyed) {}
  HRESULT QueryInterface(const GUID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return count_.Increment(); }
  std::uint32_t Release() override {
    // The remaining count is kept in a local because count_ no longer exists after delete this.
    std::uint32_t left = count_.Decrement();
    if (left == 0) {
      ++*destroyed_;
      delete this;
    }
    return left;
  }
  HRESULT GetGUID(GUID*) override { return S_OK; }
  HRESULT GetSource(WideString*) override { return S_OK; }
  HRESULT GetDescription(WideString*) override { return S_OK; }
  HRESULT GetHelpFile(WideString*) override { return S_OK; }
  HRESULT GetHelpContext(std::uint32_t*) override { return S_OK; }

 private:
  // Private, so that tests must create the object with new and end it through Release; a stack
  // object would break the delete in Release.
  ~CountedError() = default;
  RefCount count_{1};
  int* destroyed_;
};

TEST(ThreadErrorInfo, HoldsOneReferenceUntilReplacedOrThreadEnds) {
  int destroyed = 0;
  auto* replaced = new CountedError(&destroyed);
  SetErrorInfo(0, replaced);
  // The count goes from 1 at creation to 2 in SetErrorInfo and back to 1 here. Clearing the slot
  // then takes it to 0, which raises destroyed to 1.
  replaced->Release();  // the slot's reference keeps it alive
  EXPECT_EQ(destroyed, 0);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(destroyed, 1);

  // Nothing clears the slot in this thread. Its thread_local is destroyed as the thread ends,
  // before join returns, and that drops the last reference: destroyed goes from 1 to 2.
  std::thread([&] {
    auto* left_behind = new CountedError(&destroyed);
    SetErrorInfo(0, left_behind);
    left_behind->Release();
  }).join();
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace com
