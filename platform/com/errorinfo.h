// Error information: the object that describes a failed call (interface, source, description,
// help file and context) and the calling thread's slot that carries it to the caller with the
// failing result.
// The slot is thread-local: SetErrorInfo and GetErrorInfo affect only the calling thread. An
// error object may be read and written from any thread (it guards its fields).
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/widestring.h"

namespace com {

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(WideString* source) = 0;
  virtual HRESULT GetDescription(WideString* description) = 0;
  virtual HRESULT GetHelpFile(WideString* help_file) = 0;
  virtual HRESULT GetHelpContext(std::uint32_t* help_context) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(const GUID& guid) = 0;
  virtual HRESULT SetSource(const WideString& source) = 0;
  virtual HRESULT SetDescription(const WideString& description) = 0;
  virtual HRESULT SetHelpFile(const WideString& help_file) = 0;
  virtual HRESULT SetHelpContext(std::uint32_t help_context) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// Answered by an object whose interfaces report failures through error information.
struct ISupportErrorInfo : IUnknown {
  // S_OK when the interface sets error information on failure, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(const GUID& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// A new, empty error object (GUID_NULL, empty texts, context 0) with one reference; it answers
// IUnknown, ICreateErrorInfo and IErrorInfo. E_POINTER when out is null.
HRESULT CreateErrorInfo(ICreateErrorInfo** out);

// Replaces the calling thread's error information with info (adding a reference), or clears it
// when info is null. reserved must be 0 (else E_INVALIDARG).
HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);

// Hands the calling thread's error information to the caller (S_OK, one reference) and clears
// the slot; S_FALSE and *out null when there is none. reserved must be 0.
HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** out);

}  // namespace com
