/*
 * Builds error objects and carries them from a failing method to its caller on the same thread.
 * The failing side fills an object through its setters, asks it for IErrorInfo and stores that
 * with SetErrorInfo; the calling side takes it out with GetErrorInfo, which empties the slot. One
 * mutex per object guards the fields, while the slot needs no lock because each thread has its
 * own.
 */
#include "platform/com/errorinfo.h"

#include <mutex>

namespace com {

namespace {

// One error object: written through ICreateErrorInfo, read through IErrorInfo. Its identity is
// the IErrorInfo base.
class ErrorObject final : public RefCounted<ErrorObject, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    // The object contains two IUnknown bases, so IUnknown is answered from one fixed base; clients
    // compare these pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (iid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  HRESULT GetGUID(GUID* guid) override { return Read(guid, guid_); }
  HRESULT GetSource(WideString* source) override { return Read(source, source_); }
  HRESULT GetDescription(WideString* text) override { return Read(text, description_); }
  HRESULT GetHelpFile(WideString* help_file) override { return Read(help_file, help_file_); }
  HRESULT GetHelpContext(std::uint32_t* context) override { return Read(context, help_context_); }

  HRESULT SetGUID(const GUID& guid) override { return Write(&guid_, guid); }
  HRESULT SetSource(const WideString& source) override { return Write(&source_, source); }
  HRESULT SetDescription(const WideString& text) override { return Write(&description_, text); }
  HRESULT SetHelpFile(const WideString& help_file) override {
    return Write(&help_file_, help_file);
  }
  HRESULT SetHelpContext(std::uint32_t context) override { return Write(&help_context_, context); }

 private:
  friend RefCounted;
  ~ErrorObject() = default;

  // The copy is made under the lock, so a reader never gets a half-written text. Two getters in a
  // row are two separate locks, and a setter may run between them.
  template <class T>
  HRESULT Read(T* out, const T& field) {
    if (!out) return E_POINTER;
    std::lock_guard lock(mutex_);
    *out = field;
    return S_OK;
  }
  template <class T>
  HRESULT Write(T* field, const T& value) {
    std::lock_guard lock(mutex_);
    *field = value;
    return S_OK;
  }

  std::mutex mutex_;
  GUID guid_ = GUID_NULL;
  WideString source_, description_, help_file_;
  std::uint32_t help_context_ = 0;
};

// The calling thread's error information. Holding a reference here keeps the object alive
// until the caller takes it or the thread ends.
thread_local ComPtr<IErrorInfo> thread_error_info;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = new ErrorObject();
  return S_OK;
}

HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  thread_error_info = ComPtr<IErrorInfo>(info);
  return S_OK;
}

HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // *out is already null here, and a refused call leaves the slot as it was.
  if (reserved != 0) return E_INVALIDARG;
  *out = thread_error_info.Detach();
  // Detach passes the slot's own reference on, so the caller must release it. S_FALSE is a success
  // code: test for S_OK or the pointer, not for failure.
  return *out ? S_OK : S_FALSE;
}

}  // namespace com
