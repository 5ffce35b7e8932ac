// The "Application Error" box: the last word of a start-up that failed. An exception that leaves
// the main block is shown in this box (stop icon, OK) and the process ends with exit code 1.
// The text functions are pure; ReportStartupFailure shows the box through platform/ui. Any thread
// may call them, though only the main block is meant to.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace app {

inline constexpr char kApplicationErrorCaption[] = "Application Error";
inline constexpr int kStartupFailureExitCode = 1;

// Where a piece of code lies: the file name (without its folder) of the executable or shared
// library that holds it, and the address counted from the start of that module.
struct CodeLocation {
  std::string module_file_name;
  uint64_t offset = 0;
};

// Looks the address up among the loaded modules (dladdr); an address outside every module gives
// an empty module name and the address itself as offset.
CodeLocation LocateCode(const void* address);

// "Exception <class> in module <module> at <offset>." CR LF, the message (with "." appended when
// it is not empty and does not end in "."), CR LF. The offset is written as at least 8
// upper-case hexadecimal digits.
std::string ApplicationErrorText(const std::string& class_name, const CodeLocation& location,
                                 const std::string& message);

// The class name and message the box shows for an exception: a server exception's own class
// name; for any other exception the name of its C++ type.
struct ExceptionDescription {
  std::string class_name;
  std::string message;
};
ExceptionDescription DescribeException(const std::exception_ptr& error);

// Shows the "Application Error" box for `error` and returns the exit code the process ends with.
// C++ keeps no record of where an exception was thrown, so the failing address is the code of
// the handler that called this function (its return address), inside the program's own module.
int ReportStartupFailure(const std::exception_ptr& error);

}  // namespace app
