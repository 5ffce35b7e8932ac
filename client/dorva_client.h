// The client library of the dorva server: activation of the class on this machine (through the
// registry store, starting the registered server program when none serves the class yet) or on
// another machine over TCP; a proxy that offers the entries 7 to 15 of Idorva as typed calls and
// late-bound calls by dispatch identifier or by name; and the reading and writing of the data
// packets those calls carry.
//
// A failed call throws CallError with its HRESULT and the error information the server sent; a
// server that cannot be reached, or a connection that is lost, throws ConnectionError. A proxy
// holds one reference on its remote object and gives it back when it is destroyed; closing the
// connection gives back every reference the connection held.
//
// A proxy and the connection under it may be used by several threads; calls go one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/com/widestring.h"
#include "platform/provider/datapacket.h"
#include "platform/remoting/channel.h"
#include "platform/remoting/messages.h"
#include "platform/settings/settings.h"

namespace client {

// The class the command and the library reach when no other is named.
inline constexpr char kDefaultProgId[] = "pro_dorva.dorva";

// A call that the server answered with a failure (activation included).
class CallError : public std::exception {
 public:
  CallError(com::HRESULT hr, std::optional<remoting::ErrorInfoData> error_info,
            std::optional<remoting::ExcepInfoData> excep_info = std::nullopt);

  // What the call returned (DISP_E_EXCEPTION for a late-bound call whose method failed).
  com::HRESULT Result() const { return hr_; }
  // The failure's own code: the method's HRESULT for DISP_E_EXCEPTION, else Result().
  com::HRESULT Code() const;
  // UTF-8: the description of the exception or error information, else the system's text for
  // the code.
  const std::string& Description() const { return description_; }
  const std::optional<remoting::ErrorInfoData>& ErrorInfo() const { return error_info_; }
  const std::optional<remoting::ExcepInfoData>& ExcepInfo() const { return excep_info_; }
  // "error 0x%08X: <description>" with Code(); Message() holds all of it, what() only up to a
  // NUL character that the description may hold.
  const std::string& Message() const { return what_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  com::HRESULT hr_;
  std::optional<remoting::ErrorInfoData> error_info_;
  std::optional<remoting::ExcepInfoData> excep_info_;
  std::string description_;
  std::string what_;
};

// The server could not be reached or started, the class is not registered for it, or the
// connection was lost.
class ConnectionError : public CallError {
 public:
  ConnectionError(com::HRESULT hr, std::string description);
};

// Text between the terminal (UTF-8) and COM strings; invalid input becomes U+FFFD, never fails.
com::WideString Utf8ToWide(const std::string& text);
std::string WideToUtf8(const com::WideString& text);

// The terminal columns a UTF-8 text takes, whatever the process locale: two for a wide
// character (Hangul, CJK ideographs, kana, fullwidth forms: East Asian Width W or F), none for a
// combining mark (a decomposed syllable's vowel and final consonant among them), one otherwise.
std::size_t DisplayWidth(const std::string& text);

// One remote object reference: the object id the server handed out for one interface. The
// destructor releases it; errors of that release are swallowed.
class RemoteObject {
 public:
  RemoteObject(std::shared_ptr<remoting::Channel> channel, remoting::ObjectId id,
               const com::GUID& iid);
  virtual ~RemoteObject();
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  remoting::ObjectId Id() const { return id_; }
  const com::GUID& Iid() const { return iid_; }
  const std::shared_ptr<remoting::Channel>& Channel() const { return channel_; }

  // Another reference on the same object for `iid`; CallError E_NOINTERFACE when it lacks it.
  std::unique_ptr<RemoteObject> QueryInterface(const com::GUID& iid);
  // The count after the change, as the server reports it.
  std::uint32_t AddRef();
  // Gives the proxy's reference back now; later calls fail with RPC_E_DISCONNECTED.
  std::uint32_t Release();

  // A call through the interface's method table: arguments in declaration order (the
  // [out, retval] one excluded), by-reference ones marked; on return each by-reference argument
  // holds its value after the call. Returns the [out, retval] value.
  com::Variant CallEntry(std::int32_t entry, std::vector<remoting::CallArgument>* args);

  // Late-bound: the dispatch identifiers of a method name and its parameter names.
  std::vector<com::DISPID> GetIDsOfNames(const std::vector<com::WideString>& names);
  // Invoke of `id` with arguments in declaration order, by-reference ones marked and updated.
  com::Variant Invoke(com::DISPID id, std::uint16_t flags,
                      std::vector<remoting::CallArgument>* args);
  // GetIDsOfNames of the name, then Invoke as a method.
  com::Variant InvokeByName(const com::WideString& name, std::vector<remoting::CallArgument>* args);

 private:
  // Sends the request; a broken connection becomes ConnectionError.
  remoting::Reply Send(const remoting::Request& request);
  // Sends a call on this reference and copies the by-reference values back into *args.
  com::Variant SendCall(remoting::CallRequest request, std::vector<remoting::CallArgument>* args);
  // ConnectionError RPC_E_DISCONNECTED once the reference is given back.
  void CheckHeld() const;

  std::shared_ptr<remoting::Channel> channel_;
  remoting::ObjectId id_;
  com::GUID iid_;
  bool released_ = false;
};

// The proxy of Idorva: its entries 7 to 15 as typed calls. Each returns the method's
// [out, retval] value and throws CallError on a failure.
class DorvaProxy : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;

  com::Variant AS_ApplyUpdates(const com::WideString& ProviderName, const com::Variant& Delta,
                               std::int32_t MaxErrors, std::int32_t* ErrorCount,
                               com::Variant* OwnerData);
  com::Variant AS_GetRecords(const com::WideString& ProviderName, std::int32_t Count,
                             std::int32_t* RecsOut, std::int32_t Options,
                             const com::WideString& CommandText, com::Variant* Params,
                             com::Variant* OwnerData);
  com::Variant AS_DataRequest(const com::WideString& ProviderName, const com::Variant& Data);
  com::Variant AS_GetProviderNames();
  com::Variant AS_GetParams(const com::WideString& ProviderName, com::Variant* OwnerData);
  com::Variant AS_RowRequest(const com::WideString& ProviderName, const com::Variant& Row,
                             std::int32_t RequestType, com::Variant* OwnerData);
  void AS_Execute(const com::WideString& ProviderName, const com::WideString& CommandText,
                  com::Variant* Params, com::Variant* OwnerData);
  com::Variant misu_ilja(const com::WideString& ilja);
  com::Variant mast_select(const com::WideString& ilja, const com::WideString& ilja1);
};

// How long activation on this machine waits for a server it started to publish its endpoint
// ([client] StartTimeoutMs, default 10000), and the channel's options.
struct ActivationOptions {
  std::chrono::milliseconds start_timeout{10000};
  remoting::ChannelOptions channel;

  static ActivationOptions From(const settings::Settings& settings);
};

// The class identifier that `class_name` names: its braced text form, or a ProgID looked up as
// "<ProgID>\Clsid" in the registry store of the settings. ConnectionError REGDB_E_CLASSNOTREG
// when the ProgID is not registered, CO_E_CLASSSTRING when its Clsid entry is no identifier.
com::GUID ResolveClass(const settings::Settings& settings, const std::string& class_name);

// Activation on this machine: the class's server publishes its endpoint in the runtime folder
// ([server] RuntimeDir); when nothing answers there, the program that the class key's
// LocalServer32 entry names is started with "-Embedding" (no shell; PRO_DORVA_CONFIG names the same
// settings file) and waited for. Then the class is activated for Idorva.
std::unique_ptr<DorvaProxy> ActivateLocal(const settings::Settings& settings,
                                          const std::string& class_name = kDefaultProgId);

// Activation on another machine: host:port of its TCP endpoint, the class by ProgID or braced
// identifier (the server's own registry decides).
std::unique_ptr<DorvaProxy> ActivateRemote(const settings::Settings& settings,
                                           const std::string& host_port,
                                           const std::string& class_name = kDefaultProgId);

// Data packets inside variants. An empty or NULL variant reads as an empty packet or list; any
// other variant that is no byte array, or bytes that are no packet of the kind, throw
// com::Exception.
provider::DataPacket ReadDataPacket(const com::Variant& packet);
provider::ErrorPacket ReadErrorPacket(const com::Variant& packet);
provider::ParamList ReadParamList(const com::Variant& params);
com::Variant WriteChangePacket(const provider::ChangePacket& changes);
com::Variant WriteParamList(const provider::ParamList& params);
// The array of provider names that AS_GetProviderNames returns, as UTF-8.
std::vector<std::string> ReadProviderNames(const com::Variant& names);

}  // namespace client
