// The proxies: remote references, calls by method-table entry and by dispatch identifier, and
// the failures a caller sees.
#include <cstdio>

#include "client/dorva_client.h"
#include "platform/com/dispatch.h"
#include "platform/com/exception.h"
#include "platform/remoting/error_transfer.h"

namespace client {

namespace {

using remoting::CallArgument;

// The entries of Idorva's method table after IUnknown and IDispatch.
enum DorvaEntry : std::int32_t {
  // IUnknown takes entries 0 to 2 and IDispatch 3 to 6, so the interface's own methods start at 7.
  // These numbers travel in the request as its member, so each must stay equal to the method's
  // place in the table; renumbering one would call a different method.
  kAS_ApplyUpdates = 7,
  kAS_GetRecords = 8,
  kAS_DataRequest = 9,
  kAS_GetProviderNames = 10,
  kAS_GetParams = 11,
  kAS_RowRequest = 12,
  kAS_Execute = 13,
  kMisuIlja = 14,
  kMastSelect = 15,
};

// The most specific text wins: the exception information, then the error information, then the
// system's message for the code. An empty description counts as absent, so a caller gets the
// system's message rather than a blank.
std::string DescriptionOf(com::HRESULT code, const std::optional<remoting::ErrorInfoData>& info,
                          const std::optional<remoting::ExcepInfoData>& excep) {
  if (excep && !excep->description.empty()) return WideToUtf8(excep->description);
  if (info && !info->description.empty()) return WideToUtf8(info->description);
  return com::OleSysErrorMessage(code);
}

// With by_ref false, SendCall passes over this argument when it hands out the returned values.
CallArgument In(com::Variant value) { return {std::move(value), false}; }
// A null pointer still sends an EMPTY variant by reference: the argument keeps its position in the
// call, and the caller just doesn't get the value back.
CallArgument InOut(const com::Variant* value) {
  return {value != nullptr ? *value : com::Variant(), true};
}

// Copies the value after the call back to the caller's place, when it gave one.
void TakeBack(const CallArgument& arg, com::Variant* place) {
  if (place != nullptr) *place = arg.value;
}
// A returned value that cannot be converted to a 32-bit integer gives 0, so the caller's old
// number does not survive a successful call.
void TakeBack(const CallArgument& arg, std::int32_t* place) {
  if (place == nullptr) return;
  com::Variant converted;
  *place = com::Succeeded(arg.value.ChangeType(com::VT_I4, &converted)) ? converted.AsI4() : 0;
}

}  // namespace

CallError::CallError(com::HRESULT hr, std::optional<remoting::ErrorInfoData> error_info,
                     std::optional<remoting::ExcepInfoData> excep_info)
    : hr_(hr), error_info_(std::move(error_info)), excep_info_(std::move(excep_info)) {
  // Runs in the body because Code() reads hr_ and excep_info_, which must be set first. The
  // members are passed, since the parameters have been moved from.
  description_ = DescriptionOf(Code(), error_info_, excep_info_);
  // "0x", eight digits and the closing NUL need 11 characters. The cast to unsigned shows a
  // negative HRESULT as its usual hexadecimal form, such as 0x80020009.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(Code()));
  what_ = std::string("error ") + code + ": " + description_;
}

// DISP_E_EXCEPTION only says that the details are in the exception information, so a failing scode
// there replaces it. If the scode is not a failure, hr_ stands, and the error never reports a
// success code.
com::HRESULT CallError::Code() const {
  if (hr_ == com::DISP_E_EXCEPTION && excep_info_ && com::Failed(excep_info_->scode)) {
    return excep_info_->scode;
  }
  return hr_;
}

// The description goes in as error information, where DescriptionOf finds it; an empty one falls
// back to the system's message for hr.
ConnectionError::ConnectionError(com::HRESULT hr, std::string description)
    : CallError(hr, remoting::ErrorInfoData{com::GUID_NULL, {}, Utf8ToWide(description), {}, 0}) {}

// Takes charge of a reference already held on the server; nothing is sent here. The shared channel
// lives at least as long as each proxy that uses it.
RemoteObject::RemoteObject(std::shared_ptr<remoting::Channel> channel, remoting::ObjectId id,
                           const com::GUID& iid)
    : channel_(std::move(channel)), id_(id), iid_(iid) {}

RemoteObject::~RemoteObject() {
  if (released_ || !channel_->Connected()) return;
  // Release throws on failure, and an exception leaving a destructor would end the process.
  try {
    Release();
  } catch (...) {
    // The connection's end gives the reference back all the same.
  }
}

// Turns a failure of the channel into ConnectionError. A failure reported inside a reply passes
// through here as a normal return, so each caller tests reply.hr itself.
remoting::Reply RemoteObject::Send(const remoting::Request& request) {
  try {
    return channel_->Send(request);
  } catch (const com::EOleSysError& e) {
    throw ConnectionError(e.ErrorCode(), e.Message());
  }
}

std::unique_ptr<RemoteObject> RemoteObject::QueryInterface(const com::GUID& iid) {
  CheckHeld();
  auto reply =
      std::get<remoting::QueryInterfaceReply>(Send(remoting::QueryInterfaceRequest{id_, iid}));
  if (com::Failed(reply.hr)) throw CallError(reply.hr, std::nullopt);
  // The new proxy shares the channel but has its own object id and its own release; this one stays
  // usable.
  return std::make_unique<RemoteObject>(channel_, reply.object, iid);
}

std::uint32_t RemoteObject::AddRef() {
  CheckHeld();
  auto reply = std::get<remoting::AddRefReply>(Send(remoting::AddRefRequest{id_}));
  if (com::Failed(reply.hr)) throw CallError(reply.hr, std::nullopt);
  return reply.count;
}

std::uint32_t RemoteObject::Release() {
  CheckHeld();
  // Set before sending, so that when the request fails the destructor does not try a second
  // release. From here on every call through this proxy is refused by CheckHeld.
  released_ = true;
  auto reply = std::get<remoting::ReleaseReply>(Send(remoting::ReleaseRequest{id_}));
  if (com::Failed(reply.hr)) throw CallError(reply.hr, std::nullopt);
  return reply.count;
}

// For this call style the member is an index into the method table, not a dispatch identifier. The
// values of by-reference arguments are replaced in *args.
com::Variant RemoteObject::CallEntry(std::int32_t entry, std::vector<CallArgument>* args) {
  remoting::CallRequest request;
  request.style = remoting::CallStyle::kMethodTable;
  request.member = entry;
  return SendCall(std::move(request), args);
}

// The common path of CallEntry and Invoke. When it throws, *args is as the caller filled it,
// because returned values are stored only after the reply is known to be a success.
com::Variant RemoteObject::SendCall(remoting::CallRequest request,
                                    std::vector<CallArgument>* args) {
  CheckHeld();
  request.object = id_;
  request.iid = iid_;
  // Copied rather than moved: the by_ref marks in *args are needed below to place the returned
  // values.
  request.args = *args;
  auto reply = std::get<remoting::CallReply>(Send(request));
  if (com::Failed(reply.hr)) {
    // A method-table caller reads the failure from its thread's error information, as if the
    // call had run on this thread; a late-bound one from the exception information.
    if (reply.error && !reply.excep) remoting::SetThreadErrorInfo(*reply.error);
    throw CallError(reply.hr, std::move(reply.error), std::move(reply.excep));
  }
  // The reply lists only the by-reference values, in argument order, so next moves on only at such
  // arguments. For AS_GetRecords, out_values 0, 1 and 2 go to arguments 2, 5 and 6. If the reply
  // holds fewer, the remaining arguments keep what was sent.
  std::size_t next = 0;
  for (CallArgument& arg : *args) {
    if (arg.by_ref && next < reply.out_values.size()) arg.value = reply.out_values[next++];
  }
  // Moved out: a data packet in the result is not copied again.
  return std::move(reply.result);
}

// Stops a call on a released reference before anything is sent, with the same exception type as a
// lost connection.
void RemoteObject::CheckHeld() const {
  if (released_) throw ConnectionError(com::RPC_E_DISCONNECTED, "the reference was released");
}

std::vector<com::DISPID> RemoteObject::GetIDsOfNames(const std::vector<com::WideString>& names) {
  CheckHeld();
  remoting::GetIDsOfNamesRequest request{id_, iid_, 0, names};
  auto reply = std::get<remoting::GetIDsOfNamesReply>(Send(request));
  if (com::Failed(reply.hr)) throw CallError(reply.hr, std::nullopt);
  return reply.dispids;
}

com::Variant RemoteObject::Invoke(com::DISPID id, std::uint16_t flags,
                                  std::vector<CallArgument>* args) {
  remoting::CallRequest request;
  request.style = remoting::CallStyle::kDispatch;
  request.member = id;
  request.flags = flags;
  return SendCall(std::move(request), args);
}

// Makes two round trips, one for the identifier and one for the call; the identifier is not kept
// for the next call.
com::Variant RemoteObject::InvokeByName(const com::WideString& name,
                                        std::vector<CallArgument>* args) {
  std::vector<com::DISPID> ids = GetIDsOfNames({name});
  // at() throws if the reply holds no identifier, where [] would read past the end.
  return Invoke(ids.at(0), com::DISPATCH_METHOD, args);
}

com::Variant DorvaProxy::AS_ApplyUpdates(const com::WideString& ProviderName,
                                         const com::Variant& Delta, std::int32_t MaxErrors,
                                         std::int32_t* ErrorCount, com::Variant* OwnerData) {
  // The order is the method's parameter order, and the TakeBack calls below rely on these indexes.
  // The error count is sent as 0 whatever *ErrorCount holds, as it only carries a value back.
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ProviderName)),
                                    In(Delta),
                                    In(com::Variant::I4(MaxErrors)),
                                    {com::Variant::I4(0), true},
                                    InOut(OwnerData)};
  // If the call throws, the TakeBack lines are not reached and the caller's variables keep their
  // values.
  com::Variant result = CallEntry(kAS_ApplyUpdates, &args);
  TakeBack(args[3], ErrorCount);
  TakeBack(args[4], OwnerData);
  return result;
}

com::Variant DorvaProxy::AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count,
                                       std::int32_t* RecsOut, std::int32_t Options,
                                       const com::WideString& CommandText, com::Variant* Params,
                                       com::Variant* OwnerData) {
  // Arguments 2, 5 and 6 come back; inserting or moving an argument means changing the indexes
  // below too.
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ProviderName)),
                                    In(com::Variant::I4(Count)),
                                    {com::Variant::I4(0), true},
                                    In(com::Variant::I4(Options)),
                                    In(com::Variant::Bstr(CommandText)),
                                    InOut(Params),
                                    InOut(OwnerData)};
  com::Variant result = CallEntry(kAS_GetRecords, &args);
  TakeBack(args[2], RecsOut);
  TakeBack(args[5], Params);
  TakeBack(args[6], OwnerData);
  return result;
}

com::Variant DorvaProxy::AS_DataRequest(const com::WideString& ProviderName,
                                        const com::Variant& Data) {
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ProviderName)), In(Data)};
  return CallEntry(kAS_DataRequest, &args);
}

com::Variant DorvaProxy::AS_GetProviderNames() {
  // Empty but still needed, since SendCall dereferences the pointer.
  std::vector<CallArgument> args;
  return CallEntry(kAS_GetProviderNames, &args);
}

com::Variant DorvaProxy::AS_GetParams(const com::WideString& ProviderName,
                                      com::Variant* OwnerData) {
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ProviderName)), InOut(OwnerData)};
  com::Variant result = CallEntry(kAS_GetParams, &args);
  TakeBack(args[1], OwnerData);
  return result;
}

com::Variant DorvaProxy::AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                                       std::int32_t RequestType, com::Variant* OwnerData) {
  // The row goes in by value; a changed row can come back only as the result, while OwnerData is
  // updated in place.
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ProviderName)), In(Row),
                                    In(com::Variant::I4(RequestType)), InOut(OwnerData)};
  com::Variant result = CallEntry(kAS_RowRequest, &args);
  TakeBack(args[3], OwnerData);
  return result;
}

void DorvaProxy::AS_Execute(const com::WideString& ProviderName, const com::WideString& CommandText,
                            com::Variant* Params, com::Variant* OwnerData) {
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ProviderName)),
                                    In(com::Variant::Bstr(CommandText)), InOut(Params),
                                    InOut(OwnerData)};
  // The returned variant is dropped; a failure still reaches the caller as CallError.
  CallEntry(kAS_Execute, &args);
  TakeBack(args[2], Params);
  TakeBack(args[3], OwnerData);
}

com::Variant DorvaProxy::misu_ilja(const com::WideString& ilja) {
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ilja))};
  return CallEntry(kMisuIlja, &args);
}

com::Variant DorvaProxy::mast_select(const com::WideString& ilja, const com::WideString& ilja1) {
  std::vector<CallArgument> args = {In(com::Variant::Bstr(ilja)), In(com::Variant::Bstr(ilja1))};
  return CallEntry(kMastSelect, &args);
}

}  // namespace client
