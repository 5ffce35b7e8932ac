// HRESULT: the 32-bit result code of every interface method of the object model.
// Negative values are failures. The constants are the codes the server and its clients use.
#pragma once

#include <cstdint>

namespace com {

using HRESULT = std::int32_t;

// Keeps the bit pattern while changing the type: a code with bit 31 set, written as an unsigned
// literal, becomes a negative number. For example 0x80004005 becomes -2147467259, which is what
// lets Failed test the sign alone.
constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
// A success code despite its name: 1 is not negative, so Succeeded(S_FALSE) is true. Code that
// must tell it from S_OK has to compare the value itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
constexpr HRESULT CO_E_OBJISREG = MakeHResult(0x800401FCu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005u);
constexpr HRESULT CO_E_SERVER_STOPPING = MakeHResult(0x8008000Eu);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
constexpr HRESULT RPC_E_VERSION_MISMATCH = MakeHResult(0x80010110u);
constexpr HRESULT RPC_E_INVALID_HEADER = MakeHResult(0x80010111u);
constexpr HRESULT RPC_E_INVALID_OBJECT = MakeHResult(0x80010114u);
constexpr HRESULT RPC_E_TIMEOUT = MakeHResult(0x8001011Fu);
// RPC_S_SERVER_UNAVAILABLE as an HRESULT of the Win32 facility.
constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = MakeHResult(0x800706BAu);
// A failure in spite of the S in its name: bit 31 is set, so Failed returns true for it.
constexpr HRESULT RPC_S_SERVER_TOO_BUSY = MakeHResult(0x800706BBu);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000Fu);
constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHResult(0x8002801Cu);
// Type information returns this for an index past the end as well as for an identifier or GUID
// that matches nothing.
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802Bu);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4Au);

// Tests the sign rather than equality with S_OK, so positive codes count as success too.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
// The exact complement of Succeeded: each value satisfies one of the two and none satisfies both.
constexpr bool Failed(HRESULT hr) { return hr < 0; }

}  // namespace com
