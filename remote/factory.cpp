// The class factory of dorva: its settings from the type library, its registration chain and
// the activation of one object on its own apartment thread.
#include "remote/factory.h"

#include <exception>
#include <memory>
#include <utility>

#include "platform/com/apartment.h"
#include "platform/com/errorinfo.h"
#include "platform/com/exception.h"
#include "platform/db/database.h"
#include "platform/regional/codepage.h"
#include "platform/ui/message_box.h"
#include "remote/dorva_proxy.h"
#include "remote/registration.h"

namespace remote {
namespace {

using com::HRESULT;

// Replaces the first "%s" only, as plain text and not through printf, so a percent sign in the
// class name has no effect. A format without "%s" comes back unchanged. kTypeInfoMissing with
// "Tdorva" gives "Type information missing for class Tdorva".
std::string WithClassName(const char* format, const std::string& class_name) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, class_name);
  return text;
}

// The message of whatever the module's creation threw.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const com::Exception& exception) {
    return exception.Message();
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    // An exception of some other type carries no text, so the notice is still shown, with an empty
    // message.
    return {};
  }
}

HRESULT CreateTdorvaObject(const settings::Settings& settings, TVCLAutoObject::CreationHook hook,
                           const com::GUID& iid, void** object) {
  return TVCLAutoObject::CreateObject(settings, std::move(hook), iid, object);
}

}  // namespace

ComponentClass TdorvaComponentClass() {
  return ComponentClass{"Tdorva",
                        {pro_dorva_TLB::IID_Idorva, pro_dorva_TLB::IID_IAppServer},
                        &CreateTdorvaObject,
                        &TdorvaUpdateRegistry};
}

void PrepareComServer(com::TComServer& server, const settings::Settings& settings) {
  server.SetTypeLib(pro_dorva_TLB::DorvaTypeLib());
  // The step keeps a store of its own, opened here from the settings, and refers to the server,
  // which must therefore still exist when the step runs. The library is asked for at each run, not
  // captured.
  server.SetTypeLibRegistration(
      [&server, store = registry::Store(registry::StorePath(settings))](bool do_register) mutable {
        UpdateTypeLibRegistration(store, server.TypeLib(), do_register, ExecutablePath());
      });
}

// The stack size is worked out in the initializer list, so a statement limit out of range throws
// before the type library is read. The component class has been moved from by the time the body
// runs, so the body must use component_class_ and not the parameter.
TComponentFactory::TComponentFactory(com::TComServer& server, ComponentClass component_class,
                                     const com::GUID& class_id, com::Instancing instancing,
                                     com::ThreadingModel threading_model,
                                     const settings::Settings& settings)
    : com::TComObjectFactory(server, class_id, instancing, threading_model),
      component_class_(std::move(component_class)),
      settings_(settings),
      thread_stack_bytes_(db::EngineStackBytes(db::MaxStatementBytes(settings))),
      registry_(registry::Store(registry::StorePath(settings))) {
  const std::string& name = component_class_.name;
  // The class's own entry in the library: its name and help string.
  com::ITypeLib* library = server.TypeLib();
  if (library == nullptr) throw com::EOleSysError(com::TYPE_E_CANTLOADLIBRARY);
  if (com::Failed(library->GetTypeInfoOfGuid(class_id, class_type_info_.Put()))) {
    throw com::EOleError(WithClassName(kTypeInfoMissing, name));
  }
  com::WideString wide_name, wide_description;
  HRESULT hr = class_type_info_->GetDocumentation(com::MEMBERID_NIL, &wide_name, &wide_description,
                                                  nullptr, nullptr);
  if (com::Failed(hr)) throw com::EOleSysError(hr);
  class_name_ = regional::ToAnsi(wide_name);
  description_ = regional::ToAnsi(wide_description);

  // The dispatch interface: the first one flagged default and not source; the event interface
  // the first one flagged both.
  com::TypeAttr attr{};
  hr = class_type_info_->GetTypeAttr(&attr);
  if (com::Failed(hr)) throw com::EOleSysError(hr);
  bool have_event = false;
  // Takes at most one interface of each kind: a default non-source entry fills
  // dispatch_type_info_, a default source entry fills event_iid_, and later ones of the same kind
  // are passed over. An entry whose flags cannot be read is skipped, but a chosen entry whose type
  // information cannot be read ends the construction.
  for (std::uint32_t i = 0; i < attr.impl_types; ++i) {
    std::int32_t flags = 0;
    if (com::Failed(class_type_info_->GetImplTypeFlags(i, &flags))) continue;
    if ((flags & com::IMPLTYPEFLAG_FDEFAULT) == 0) continue;
    const bool source = (flags & com::IMPLTYPEFLAG_FSOURCE) != 0;
    if (source ? have_event : static_cast<bool>(dispatch_type_info_)) continue;
    com::ComPtr<com::ITypeInfo> info;
    hr = class_type_info_->GetImplTypeInfo(i, info.Put());
    if (com::Failed(hr)) throw com::EOleSysError(hr);
    com::TypeAttr interface_attr{};
    hr = info->GetTypeAttr(&interface_attr);
    if (com::Failed(hr)) throw com::EOleSysError(hr);
    if (source) {
      event_iid_ = interface_attr.guid;
      have_event = true;
    } else {
      dispatch_type_info_ = info;
      error_iid_ = interface_attr.guid;
    }
  }
  // The event interface is optional and leaves event_iid_ at GUID_NULL; the dispatch interface is
  // required.
  if (!dispatch_type_info_) throw com::EOleError(WithClassName(kIncorrectTypeInfo, name));
  bool implemented = false;
  // The module class must list the library's default interface among its own, otherwise clients
  // would be promised an interface the object does not have.
  for (const com::GUID& iid : component_class_.interfaces) implemented |= iid == error_iid_;
  if (!implemented) throw com::EOleError(WithClassName(kDispatchMissing, name));
}

// With the server name "pro_dorva" and the class name "dorva" this is "pro_dorva.dorva".
std::string TComponentFactory::ProgID() const {
  if (class_name_.empty()) return {};
  return ComServer().ServerName() + "." + class_name_;
}

// Removal runs the registration steps backwards: the class's own step first, the basic COM entries
// last. The steps share one ClassEntries; removal leaves its program path empty. An exception from
// a step keeps the later ones from running.
void TComponentFactory::UpdateRegistry(bool do_register) {
  const std::string class_id = com::GuidToString(ClassID());
  const std::string prog_id = ProgID();
  if (do_register) {
    const ClassEntries entries{class_id, description_, prog_id, ExecutablePath()};
    UpdateComObjectRegistration(registry_, entries, true);
    UpdateTypedComObjectRegistration(registry_, entries, ComServer().TypeLib(), true);
    if (component_class_.update_registry) {
      component_class_.update_registry(registry_, true, class_id, prog_id);
    }
    return;
  }
  const ClassEntries entries{class_id, description_, prog_id, {}};
  if (component_class_.update_registry) {
    component_class_.update_registry(registry_, false, class_id, prog_id);
  }
  UpdateTypedComObjectRegistration(registry_, entries, ComServer().TypeLib(), false);
  UpdateComObjectRegistration(registry_, entries, false);
}

HRESULT TComponentFactory::CreateInstance(com::IUnknown* outer, const com::GUID& iid,
                                          void** object) {
  // An activation counts like a lock from its start until the interface is handed over.
  com::TComServer& server = ComServer();
  // Raised before the thread starts and lowered by the destructor on every way out. In a
  // successful first activation the count goes from 0 to 1 here, to 2 with the object, and back to
  // 1 on return, so it does not touch zero in between, which would end an automation server.
  server.CountObject(true);
  struct Unlock {
    com::TComServer& server;
    ~Unlock() { server.CountObject(false); }
  } unlock{server};

  const bool has_place = object != nullptr;
  if (has_place) *object = nullptr;
  // Only the fact of aggregation goes to the new thread, not the outer pointer, which belongs to
  // the caller's apartment.
  const bool aggregated = outer != nullptr;
  HRESULT hr = com::E_FAIL;
  try {
    // The checks of the request are made in CreateComObject on the new thread, so even a refused
    // request starts a thread and waits for its end. The identifier is captured by value.
    auto hand_over = com::TApartmentThread::Start(
        [this, has_place, aggregated, iid](com::IUnknown** own) {
          return CreateComObject(has_place, aggregated, iid, own);
        },
        &DorvaProxy::Marshal, &ui::WakeMainThread, thread_stack_bytes_);
    // The thread may need the main thread for its "DAX Error" box before it signals.
    if (ui::IsMainThread()) {
      ui::WaitServingMessages([&] { return hand_over->Signalled(); });
    } else {
      hand_over->Wait();
    }
    hr = hand_over->Result();
    // The proxy's own answer for the interface becomes the result, so a refusal here also leads to
    // the wait for the thread's end.
    if (hr == com::S_OK) hr = hand_over->TakeStream()->QueryInterface(iid, object);
    // A failed activation leaves no thread behind: the object's thread ends at once.
    if (hr != com::S_OK) hand_over->apartment()->WaitFinished();
  } catch (...) {
    // No C++ exception may leave a COM method, so a failure to start the thread, for example,
    // becomes E_FAIL.
    hr = com::E_FAIL;
  }
  // Error information is kept per thread: this clears the caller's, while CreateComObject clears
  // that of the object's thread.
  if (hr != com::S_OK) com::SetErrorInfo(0, nullptr);
  return hr;
}

HRESULT TComponentFactory::CreateComObject(bool has_place, bool aggregated, const com::GUID& iid,
                                           com::IUnknown** object) {
  // The missing place is tested first, so a request that also asks for aggregation gets E_POINTER.
  if (!has_place) return com::E_POINTER;
  // The object cannot be aggregated: its identity is its own on every interface.
  if (aggregated) return com::CLASS_E_NOAGGREGATION;
  com::TComServer& server = ComServer();
  try {
    return component_class_.create(
        settings_, [&server](bool created) { server.CountObject(created); }, iid,
        reinterpret_cast<void**>(object));
  } catch (...) {
    // Shown before this function returns, so the requester is still waiting and its activation
    // still counted while the box is open.
    ShowCreationError(std::current_exception());
    com::SetErrorInfo(0, nullptr);
    return com::E_UNEXPECTED;
  }
}

void TComponentFactory::ShowCreationError(const std::exception_ptr& error) const {
  if (!show_errors_) return;
  // The full stop is added to the ANSI text before the conversion to UTF-8; "Connection lost."
  // stays as it is.
  ui::ShowMessage(regional::AnsiToUtf8(com::WithFullStop(MessageOf(error))), kDaxErrorCaption,
                  ui::Buttons::kOk, ui::Icon::kStop, ui::Answer::kOk);
}

}  // namespace remote
