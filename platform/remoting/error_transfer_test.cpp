// Error information taken on the called thread arrives unchanged on another thread.
#include "platform/remoting/error_transfer.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/errorinfo.h"

namespace remoting {
namespace {

// Sets and takes error information on a second thread, then sets the taken copy on the test's own
// thread and reads it back through the COM call, which shows that the slot belongs to one thread
// and that taking empties it.
TEST(RemotingErrorTransfer, FieldsSurviveFromOneThreadToAnother) {
  const ErrorInfoData sent{com::IID_IDispatch, u"pro_dorva.dorva", u"'2004-13-01' 날짜", u"x.hlp",
                           31};
  std::optional<ErrorInfoData> taken;
  std::thread called([&] {
    SetThreadErrorInfo(sent);
    taken = TakeThreadErrorInfo();
    EXPECT_FALSE(TakeThreadErrorInfo()) << "taking clears the slot";
  });
  // The join makes it safe to read what the other thread stored.
  called.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, sent);

  EXPECT_FALSE(TakeThreadErrorInfo()) << "nothing was set on this thread";
  SetThreadErrorInfo(*taken);
  com::ComPtr<com::IErrorInfo> info;
  ASSERT_EQ(com::GetErrorInfo(0, info.Put()), com::S_OK);
  com::WideString description;
  info->GetDescription(&description);
  EXPECT_EQ(description, sent.description);
}

}  // namespace
}  // namespace remoting
