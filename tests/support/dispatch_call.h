// For tests of late-bound calls: arguments given in declared order, and the calling thread's
// error information taken out of its slot into plain fields, so a test compares what two ways of
// calling a method left behind.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/widestring.h"

namespace testsupport {

struct ErrorFields {
  bool present = false;
  com::GUID guid = com::GUID_NULL;
  com::WideString source, description, help_file;
  std::uint32_t help_context = 0;

  friend bool operator==(const ErrorFields&, const ErrorFields&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ErrorFields& fields) {
    return out << (fields.present ? "error info " : "no error info ")
               << com::GuidToString(fields.guid) << " source " << fields.source.size()
               << " chars, description " << fields.description.size() << " chars, context "
               << fields.help_context;
  }
};

// The arguments of one late-bound call: given in declared order, held reversed as DISPPARAMS
// wants them. Not copyable: params points into the held arguments.
class DispatchArgs {
 public:
  explicit DispatchArgs(const std::vector<com::Variant>& declared)
      : reversed_(declared.rbegin(), declared.rend()) {
    params.rgvarg = reversed_.data();
    params.cArgs = static_cast<std::uint32_t>(reversed_.size());
  }
  DispatchArgs(const DispatchArgs&) = delete;
  DispatchArgs& operator=(const DispatchArgs&) = delete;

  com::DISPPARAMS params;

 private:
  std::vector<com::Variant> reversed_;
};

// Consumes the thread's error information (the slot is empty afterwards).
inline ErrorFields TakeErrorFields() {
  ErrorFields fields;
  com::ComPtr<com::IErrorInfo> info;
  if (com::GetErrorInfo(0, info.Put()) != com::S_OK || !info) return fields;
  fields.present = true;
  info->GetGUID(&fields.guid);
  info->GetSource(&fields.source);
  info->GetDescription(&fields.description);
  info->GetHelpFile(&fields.help_file);
  info->GetHelpContext(&fields.help_context);
  return fields;
}

}  // namespace testsupport
