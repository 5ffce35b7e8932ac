// IUnknown, the root of every interface; ComPtr, the smart pointer that holds one reference;
// RefCount, the atomic counter behind AddRef and Release; and RefCounted, the AddRef and Release
// of an object that deletes itself.
// Interfaces are abstract classes whose virtual functions are, in order, the entries of the
// method table; they have no virtual destructor so that entry N is the Nth virtual function.
// An object is destroyed by its own Release, never by delete through an interface.
// A ComPtr is used by one thread at a time; RefCount may be changed from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace com {

struct IUnknown {
  // S_OK and *object set with one reference added, or E_NOINTERFACE and *object null.
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  // Both return the new reference count.
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The class object's interface: makes new objects of one class.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The shared reference count of one object. Increments are relaxed; the decrement that reaches
// 0 synchronises with every earlier release, so the object may be destroyed after it.
class RefCount {
 public:
  explicit RefCount(std::uint32_t initial = 0) : count_(initial) {}
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  std::uint32_t Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  std::uint32_t Value() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> count_;
};

// The AddRef and Release of an object that its last Release destroys: the object's class
// derives from RefCounted<itself, its interfaces...>, the interfaces in the order of its bases
// (the first holds the identity's method table), and the one count serves all of them. The
// object starts with one reference, its creator's. Its destructor may stay private to keep
// everyone else from destroying it, with RefCounted named a friend.
template <class Object, class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  std::uint32_t AddRef() override { return refs_.Increment(); }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.Decrement();
    if (left == 0) delete static_cast<Object*>(this);
    return left;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;

 private:
  RefCount refs_{1};
};

// Holds one reference to an interface: AddRef on copy, Release on destruction or Reset.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference of its own; use Attach to take over one the caller owns.
  explicit ComPtr(T* pointer) : pointer_(pointer) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Takes over a reference the caller owns (no AddRef); releases the one held before.
  void Attach(T* pointer) {
    Reset();
    pointer_ = pointer;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(pointer_, nullptr); }
  void Reset() {
    if (T* old = Detach()) old->Release();
  }
  // For [out] interface parameters: releases what is held and returns the empty slot.
  T** Put() {
    Reset();
    return &pointer_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // QueryInterface into another ComPtr.
  template <class U>
  HRESULT As(const GUID& iid, ComPtr<U>* out) const {
    if (!pointer_) return E_POINTER;
    return pointer_->QueryInterface(iid, out->PutVoid());
  }

  void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

 private:
  T* pointer_ = nullptr;
};

}  // namespace com
