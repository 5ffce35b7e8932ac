// A small JSON reader and the quoting of JSON texts, for the dorva command's change files and
// its --json output, on nlohmann-json (which this header does not show). Objects keep their
// members in file order. Values are plain data; the functions keep no state, so any thread may
// use them.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/com/exception.h"

namespace client::json {

// Malformed JSON text; the message says what is wrong and names the offset, in bytes from the
// start of the text.
class JsonError : public com::Exception {
 public:
  using com::Exception::Exception;
  const char* ClassName() const override { return "JsonError"; }
};

struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

// A number keeps its text, so an integer is told from a fraction and read without loss, and its
// nearest double (a number beyond the range of a double is refused; one too small for it reads
// as the nearest double, 0 or a subnormal value).
struct Number {
  std::string text;
  bool integral = false;
  double value = 0;
};

struct Value {
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data;

  bool IsNull() const { return std::holds_alternative<std::monostate>(data); }
  const Object* AsObject() const { return std::get_if<Object>(&data); }
  const Array* AsArray() const { return std::get_if<Array>(&data); }
  // The member of an object, or null.
  const Value* Member(const std::string& name) const;
};

// The whole text must be one value (surrounding blanks allowed) in UTF-8; an object must not name
// a member twice; no value may lie inside more than 64 objects and arrays.
Value Parse(const std::string& text);

// The JSON string literal of UTF-8 text: control characters escaped (NUL as \u0000), everything
// else as it stands, except bytes that are not UTF-8, which become U+FFFD.
std::string Quote(const std::string& text);

}  // namespace client::json
