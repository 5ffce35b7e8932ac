/*
 * Turns a caught exception into the text of a message box and an exit code. ReportStartupFailure
 * takes the class name and message from DescribeException and the place from LocateCode, joins
 * them in ApplicationErrorText and shows the result. LocateCode asks the dynamic loader which
 * module holds an address.
 */
#include "app/app_error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/com/exception.h"
#include "platform/ui/message_box.h"

namespace app {
namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The running program's own file: dladdr names the main program only by the text it was
// started with, which may be empty.
std::string ExecutablePath() {
  char buffer[4096];
  // readlink adds no terminating null, so the string is built from the returned length; a failure
  // gives an empty path.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string Demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

CodeLocation LocateCode(const void* address) {
  CodeLocation location;
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    location.offset = reinterpret_cast<uintptr_t>(address);
    return location;
  }
  location.offset =
      reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string path = info.dli_fname != nullptr ? info.dli_fname : "";
  Dl_info main_info{};
  // Two addresses with the same load base lie in the same module, so ExecutablePath's own address
  // serves as the mark of the main program.
  const bool is_main_program =
      path.empty() || (dladdr(reinterpret_cast<const void*>(&ExecutablePath), &main_info) != 0 &&
                       main_info.dli_fbase == info.dli_fbase);
  if (is_main_program) path = ExecutablePath();
  location.module_file_name = BaseName(path);
  return location;
}

std::string ApplicationErrorText(const std::string& class_name, const CodeLocation& location,
                                 const std::string& message) {
  char address[32];
  std::snprintf(address, sizeof address, "%08" PRIX64, location.offset);
  std::string text = "Exception " + class_name + " in module " + location.module_file_name +
                     " at " + address + ".\r\n" + message;
  if (!message.empty() && message.back() != '.') text += '.';
  text += "\r\n";
  return text;
}

ExceptionDescription DescribeException(const std::exception_ptr& error) {
  try {
    // `error` must hold an exception: rethrowing a null pointer is undefined behaviour.
    std::rethrow_exception(error);
  } catch (const com::Exception& e) {
    return {e.ClassName(), e.Message()};
  } catch (const std::exception& e) {
    return {Demangle(typeid(e).name()), e.what()};
  } catch (...) {
    // A thrown value such as an int carries no message, but its type can still be asked for inside
    // the handler.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type != nullptr ? Demangle(type->name()) : std::string("unknown"), std::string()};
  }
}

// Must stay out of line: once inlined, __builtin_return_address(0) would give the return address
// of the enclosing function, not a place in the handler.
__attribute__((noinline)) int ReportStartupFailure(const std::exception_ptr& error) {
  const ExceptionDescription description = DescribeException(error);
  const CodeLocation location = LocateCode(__builtin_return_address(0));
  ui::ShowMessage(ApplicationErrorText(description.class_name, location, description.message),
                  kApplicationErrorCaption, ui::Buttons::kOk, ui::Icon::kStop, ui::Answer::kOk);
  return kStartupFailureExitCode;
}

}  // namespace app
