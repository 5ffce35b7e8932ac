/*
 * Checks the error text, the description of exceptions, the location of code and the whole report
 * in turn. The text cases use a fixed module name and offset, so their results are exact. The
 * location and report tests run against the real test program, so they compare with its own file
 * name and accept whatever offset it has.
 */
#include "app/app_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/com/exception.h"
#include "platform/ui/message_box.h"

namespace app {
namespace {

struct TextCase {
  std::string class_name;
  uint64_t offset;
  std::string message;
  std::string text;
};

class ApplicationErrorTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ApplicationErrorTextTest, Formats) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ApplicationErrorText(c.class_name, {"pro_dorva", c.offset}, c.message), c.text);
}

// The offsets cover padding (0x10 becomes 00000010) and a value of nine digits, which is kept
// whole. With an empty message only its line break remains, so the text ends in two.
INSTANTIATE_TEST_SUITE_P(
    Messages, ApplicationErrorTextTest,
    testing::Values(
        TextCase{"EOleRegistrationError", 0x1F2A0, "Error creating system registry entry",
                 "Exception EOleRegistrationError in module pro_dorva at 0001F2A0.\r\n"
                 "Error creating system registry entry.\r\n"},
        TextCase{"EOleSysError", 0xabcdef, "Error loading type library/DLL.",
                 "Exception EOleSysError in module pro_dorva at 00ABCDEF.\r\n"
                 "Error loading type library/DLL.\r\n"},
        TextCase{"Exception", 0, "",
                 "Exception Exception in module pro_dorva at 00000000.\r\n\r\n"},
        // Unlike the error notices, any last character but "." gets the full stop.
        TextCase{"EOleError", 0x10, "Failed!",
                 "Exception EOleError in module pro_dorva at 00000010.\r\nFailed!.\r\n"},
        TextCase{"EOleError", 0x10, "(see log)",
                 "Exception EOleError in module pro_dorva at 00000010.\r\n(see log).\r\n"},
        TextCase{"EOleError", 0x123456789, "x",
                 "Exception EOleError in module pro_dorva at 123456789.\r\nx.\r\n"}));

struct DescribeCase {
  std::exception_ptr error;
  std::string class_name;
  std::string message;
};

// The com exceptions must come out under their bare class names, the standard one under its
// demangled name with the namespace. The int has no message, so an empty one is expected.
TEST(DescribeExceptionTest, ClassNameAndMessage) {
  const DescribeCase cases[] = {
      {std::make_exception_ptr(com::EOleRegistrationError("Error creating system registry entry")),
       "EOleRegistrationError", "Error creating system registry entry"},
      {std::make_exception_ptr(com::EOleSysError(com::E_FAIL)), "EOleSysError",
       "Unspecified error"},
      {std::make_exception_ptr(std::runtime_error("disk full")), "std::runtime_error", "disk full"},
      {std::make_exception_ptr(42), "int", ""},
  };
  for (const DescribeCase& c : cases) {
    const ExceptionDescription d = DescribeException(c.error);
    EXPECT_EQ(d.class_name, c.class_name);
    EXPECT_EQ(d.message, c.message);
  }
}

std::string OwnFileName() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
  // returned.
  return path.substr(path.find_last_of('/') + 1);
}

TEST(LocateCodeTest, NamesTheModuleWithoutFolderAndCountsFromItsStart) {
  const CodeLocation own = LocateCode(reinterpret_cast<const void*>(&OwnFileName));
  EXPECT_EQ(own.module_file_name, OwnFileName());
  struct stat info {};
  // The size is the upper bound of the check below, so the test stops here if it cannot be read.
  ASSERT_EQ(stat("/proc/self/exe", &info), 0);
  EXPECT_GT(own.offset, 0u);
  // An offset counted from the module's start stays below the file's size, whereas an absolute
  // address would normally be far above it.
  EXPECT_LT(own.offset, static_cast<uint64_t>(info.st_size));

  // getpid lives in the C library, which makes it a sample of code outside the main program. Only
  // the start of the name is compared, so any version suffix passes.
  const CodeLocation library = LocateCode(reinterpret_cast<const void*>(&::getpid));
  EXPECT_EQ(library.module_file_name.rfind("libc.so", 0), 0u) << library.module_file_name;
}

TEST(ReportStartupFailureTest, ShowsTheBoxAndEndsWithExitCodeOne) {
  ui::MessageRequest seen;
  // The hook answers in place of a person and keeps the request for the checks below. It refers to
  // the local `seen`, so it is taken out again before the test ends.
  ui::SetMessageHookForTesting([&](const ui::MessageRequest& r) {
    seen = r;
    return ui::Answer::kOk;
  });
  testing::internal::CaptureStderr();
  const int code = ReportStartupFailure(
      std::make_exception_ptr(com::EOleRegistrationError("Error creating system registry entry")));
  const std::string line = testing::internal::GetCapturedStderr();
  ui::SetMessageHookForTesting(nullptr);

  EXPECT_EQ(code, 1);
  EXPECT_EQ(seen.caption, "Application Error");
  EXPECT_EQ(seen.icon, ui::Icon::kStop);
  EXPECT_EQ(seen.buttons, ui::Buttons::kOk);
  const std::string head = "Exception EOleRegistrationError in module " + OwnFileName() + " at ";
  EXPECT_EQ(seen.text.rfind(head, 0), 0u) << seen.text;
  // Skips the 8 digits of the offset, whose value depends on the build; this holds while the
  // offset is below 0x100000000.
  EXPECT_EQ(seen.text.substr(head.size() + 8), ".\r\nError creating system registry entry.\r\n");
  // The report also leaves a line on standard error that starts with the caption and the same
  // text.
  EXPECT_EQ(line.rfind("Application Error: " + head, 0), 0u) << line;
}

}  // namespace
}  // namespace app
