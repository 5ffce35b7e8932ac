// The JSON reader: recursive descent with a nesting bound.
#include "client/json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "client/dorva_client.h"

namespace client::json {

namespace {

constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  Value Document() {
    Value v = ReadValue(0);
    SkipBlanks();
    if (at_ != text_.size()) Fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw JsonError("JSON: " + why + " at offset " + std::to_string(at_));
  }
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }
  bool TakeWord(const char* word) {
    std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  Value ReadValue(int depth) {
    if (depth > kMaxDepth) Fail("nesting too deep");
    SkipBlanks();
    if (at_ >= text_.size()) Fail("value expected");
    char c = text_[at_];
    if (c == '{') return {ReadObject(depth)};
    if (c == '[') return {ReadArray(depth)};
    if (c == '"') return {ReadString()};
    if (TakeWord("null")) return {};
    if (TakeWord("true")) return {true};
    if (TakeWord("false")) return {false};
    if (c == '-' || (c >= '0' && c <= '9')) return {ReadNumber()};
    Fail("value expected");
  }

  Object ReadObject(int depth) {
    Expect('{');
    Object object;
    if (Take('}')) return object;
    std::unordered_set<std::string> names;
    do {
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') Fail("member name expected");
      const std::size_t start = at_;
      std::string name = ReadString();
      if (!names.insert(name).second) {
        at_ = start;
        Fail("the member name " + Quote(name) + " appears twice");
      }
      Expect(':');
      object.emplace_back(std::move(name), ReadValue(depth + 1));
    } while (Take(','));
    Expect('}');
    return object;
  }

  Array ReadArray(int depth) {
    Expect('[');
    Array array;
    if (Take(']')) return array;
    do {
      array.push_back(ReadValue(depth + 1));
    } while (Take(','));
    Expect(']');
    return array;
  }

  Number ReadNumber() {
    const std::size_t start = at_;
    const auto digits = [&] {
      std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      if (at_ == from) Fail("digit expected");
    };
    bool integral = true;
    if (text_[at_] == '-') ++at_;
    digits();
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      digits();
      integral = false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      digits();
      integral = false;
    }
    Number number{text_.substr(start, at_ - start), integral};
    // The text is plain JSON number syntax, which strtod reads the same in the C locale.
    errno = 0;
    number.value = std::strtod(number.text.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(number.value)) {
      at_ = start;
      Fail("number beyond the range of a double");
    }
    return number;
  }

  unsigned Hex4() {
    if (at_ + 4 > text_.size()) Fail("four hexadecimal digits expected");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        Fail("hexadecimal digit expected");
      }
    }
    return v;
  }

  std::string ReadString() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) Fail("unterminated string");
      char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) Fail("unterminated string");
      char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // A surrogate pair is two escapes; a lone surrogate becomes U+FFFD.
          com::WideString units(1, static_cast<char16_t>(Hex4()));
          if (units[0] >= 0xD800 && units[0] < 0xDC00 && TakeWord("\\u")) {
            units.push_back(static_cast<char16_t>(Hex4()));
          }
          out += WideToUtf8(units);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

const Value* Value::Member(const std::string& name) const {
  const Object* object = AsObject();
  if (object == nullptr) return nullptr;
  for (const auto& [key, value] : *object) {
    if (key == name) return &value;
  }
  return nullptr;
}

Value Parse(const std::string& text) { return Reader(text).Document(); }

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace client::json
