// TComponentFactory: the class factory of the dorva class. It takes its settings from the
// server's type library when it is made, writes and removes the class's registry entries, and
// makes every client's object on a new apartment thread: the thread creates the wrapper
// TVCLAutoObject with a new module Tdorva, hands the requester a DorvaProxy and serves the
// object's calls until its last reference goes.
//
// One factory lives in the server process, made on the main thread at start-up and destroyed
// there at the end. CreateInstance may be called from any thread (the server calls it on the
// main thread); the settings it was made with must outlive it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/comserver.h"
#include "platform/com/guid.h"
#include "platform/com/typeinfo.h"
#include "platform/com/unknown.h"
#include "platform/registry/store.h"
#include "remote/dorva_object.h"
#include "remote/registration.h"

namespace settings {
class Settings;
}

namespace remote {

// Failures of the factory's creation; %s is the component class name.
inline constexpr char kTypeInfoMissing[] = "Type information missing for class %s";
inline constexpr char kIncorrectTypeInfo[] = "Incorrect type information for class %s";
inline constexpr char kDispatchMissing[] = "Dispatch interface missing from class %s";
// The caption of the notice of a module that cannot be created.
inline constexpr char kDaxErrorCaption[] = "DAX Error";

// The module class a factory makes objects of.
struct ComponentClass {
  // Creates, on the apartment thread, the wrapper with a new module for `iid` (the answer of its
  // QueryInterface). An exception means the module or its wrapper could not be made.
  using Creator = std::function<com::HRESULT(const settings::Settings& settings,
                                             TVCLAutoObject::CreationHook hook,
                                             const com::GUID& iid, void** object)>;
  // The class's own registration step: register, class identifier and ProgID as text.
  using Registration = void (*)(ClassRegistry& registry, bool do_register,
                                const std::string& class_id, const std::string& prog_id);

  std::string name;
  std::vector<com::GUID> interfaces;  // the interfaces the module class implements
  Creator create;
  Registration update_registry = nullptr;
};

// Tdorva: Idorva and IAppServer, made through TVCLAutoObject, registered by
// TdorvaUpdateRegistry.
ComponentClass TdorvaComponentClass();

// Gives the server its type library pro_dorva and the step that registers it in the store the
// settings name, with the running program's path. Throws com::EOleSysError when the library
// cannot be loaded.
void PrepareComServer(com::TComServer& server, const settings::Settings& settings);

class TComponentFactory final : public com::TComObjectFactory {
 public:
  // Reads the class's name, description and default interface from the server's type library;
  // failures raise com::EOleSysError or com::EOleError with the messages above, and a statement
  // limit out of its range settings::SettingsError.
  TComponentFactory(com::TComServer& server, ComponentClass component_class,
                    const com::GUID& class_id, com::Instancing instancing,
                    com::ThreadingModel threading_model, const settings::Settings& settings);

  const std::string& ClassName() const { return class_name_; }
  const std::string& Description() const { return description_; }
  // The server name, ".", the class name; empty when the class name is.
  std::string ProgID() const;
  const com::GUID& ErrorIID() const { return error_iid_; }
  // The type information of the class's default interface.
  com::ITypeInfo* DispatchTypeInfo() const { return dispatch_type_info_.Get(); }
  // GUID_NULL: the class has no source interface.
  const com::GUID& EventIID() const { return event_iid_; }
  bool ShowErrors() const { return show_errors_; }
  ClassRegistry& Registry() { return registry_; }

  // Entries 2 to 13 (register) or rows 2 to 10 (unregister), in their order.
  void UpdateRegistry(bool do_register) override;

  // Counts the activation, starts the object's apartment thread, waits for it (serving message
  // boxes meanwhile on the main thread) and hands over a proxy for `iid`. The count goes back in
  // every case. E_UNEXPECTED for a module that cannot be created, after its "DAX Error" notice;
  // a failed activation returns once its thread has ended and leaves no error information.
  com::HRESULT CreateInstance(com::IUnknown* outer, const com::GUID& iid, void** object) override;

 private:
  // On the apartment thread: the object for `iid` with one reference (the thread's own).
  com::HRESULT CreateComObject(bool has_place, bool aggregated, const com::GUID& iid,
                               com::IUnknown** object);
  void ShowCreationError(const std::exception_ptr& error) const;

  ComponentClass component_class_;
  const settings::Settings& settings_;
  // The stack of an object's thread: its calls run the database engine, whose need grows with
  // the longest statement text the settings allow.
  std::size_t thread_stack_bytes_;
  ClassRegistry registry_;
  std::string class_name_;
  std::string description_;
  com::ComPtr<com::ITypeInfo> class_type_info_;
  com::ComPtr<com::ITypeInfo> dispatch_type_info_;
  com::GUID error_iid_ = com::IID_IUnknown;
  com::GUID event_iid_ = com::GUID_NULL;
  bool show_errors_ = true;
};

}  // namespace remote
