// The system's texts of the failure codes: every code that the stand-ins return carries the text
// the system gives for it (without its closing full stop, which the notices add); a code the
// system has no text for reads "OLE error" and its 8 hexadecimal digits.
#include "platform/com/exception.h"

#include <gtest/gtest.h>

namespace {

TEST(OleSysErrorMessageTest, CodesOfTheStandInsCarryTheSystemText) {
  struct Case {
    com::HRESULT code;
    const char* text;
  };
  const Case cases[] = {
      {com::TYPE_E_REGISTRYACCESS, "Error accessing the OLE registry"},
      {com::CO_E_OBJISREG, "Object is already registered"},
      {com::CO_E_SERVER_STOPPING, "Object server is stopping when OLE service contacts it"},
      {com::E_ACCESSDENIED, "Access is denied"},
      {com::RPC_E_SERVER_UNAVAILABLE, "The RPC server is unavailable"},
      {com::RPC_E_TIMEOUT, "This operation returned because the timeout period expired"},
      {com::RPC_E_VERSION_MISMATCH,
       "The version of OLE on the client and server machines does not match"},
      {com::RPC_E_INVALID_HEADER, "OLE received a packet with an invalid header"},
      {com::RPC_E_INVALID_OBJECT, "The requested object does not exist"},
      {com::RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients"},
      {com::E_UNEXPECTED, "Catastrophic failure"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(com::OleSysErrorMessage(c.code), c.text) << std::hex << c.code;
    EXPECT_EQ(com::EOleSysError(c.code).Message(), c.text) << std::hex << c.code;
  }
}

TEST(OleSysErrorMessageTest, CodeWithoutSystemTextIsNamedByItsDigits) {
  EXPECT_EQ(com::OleSysErrorMessage(com::MakeHResult(0x8002801Du)), "OLE error 8002801d");
  EXPECT_EQ(com::OleSysErrorMessage(com::MakeHResult(0x0000ABCDu)), "OLE error 0000abcd");
}

}  // namespace
