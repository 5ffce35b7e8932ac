// Error information between the thread's slot and the wire's ErrorInfoData.
#include "platform/remoting/error_transfer.h"

#include "platform/com/errorinfo.h"
#include "platform/com/unknown.h"

namespace remoting {

// Moves error information between the thread's slot and a plain struct, field by field, in both
// directions. No error and a failed read both give nullopt, so a caller need not tell them apart.
std::optional<ErrorInfoData> TakeThreadErrorInfo() {
  com::ComPtr<com::IErrorInfo> info;
  if (com::GetErrorInfo(0, info.Put()) != com::S_OK || !info) return std::nullopt;
  ErrorInfoData data;
  info->GetGUID(&data.iid);
  info->GetSource(&data.source);
  info->GetDescription(&data.description);
  info->GetHelpFile(&data.help_file);
  info->GetHelpContext(&data.help_context);
  return data;
}

void SetThreadErrorInfo(const ErrorInfoData& data) {
  com::ComPtr<com::ICreateErrorInfo> create;
  // Without a new error object the slot keeps what it held before.
  if (com::Failed(com::CreateErrorInfo(create.Put()))) return;
  create->SetGUID(data.iid);
  create->SetSource(data.source);
  create->SetDescription(data.description);
  create->SetHelpFile(data.help_file);
  create->SetHelpContext(data.help_context);
  com::ComPtr<com::IErrorInfo> info;
  // The slot takes the reading interface, while the fields were filled through the creating one.
  if (com::Succeeded(create->QueryInterface(com::IID_IErrorInfo, info.PutVoid()))) {
    com::SetErrorInfo(0, info.Get());
  }
}

}  // namespace remoting
