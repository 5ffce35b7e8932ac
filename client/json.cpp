// The JSON reader on nlohmann-json's SAX parser, and the quoting of texts on its serializer.
// The parser does the lexing and the syntax; the handler here builds the values and adds the
// rules of a change file: the nesting bound, no member named twice in one object, no number
// beyond the range of a double, and offsets in every message.
#include "client/json.h"

#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace client::json {

namespace {

constexpr std::size_t kMaxDepth = 64;

// nlohmann's exception id for a number that does not fit its type (here: a double).
constexpr int kNumberOverflow = 406;

// Hands the text to the parser a character at a time and counts what it has taken, so that the
// handler knows where the parser stands when an event arrives.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the values from the parser's events. The parser reads one character past a number (a
// blank, ',', ']' or '}' in a well-formed text) and none past any other token, so a value or a
// member name starts at the first character after the previous event's end that is not a blank
// or a separator.
class Builder {
 public:
  using Json = nlohmann::json;

  explicit Builder(const std::string& text) : text_(text) {}

  Value Document() {
    const CountingIterator first(text_.data(), &taken_);
    const CountingIterator last(text_.data() + text_.size(), &taken_);
    Json::sax_parse(first, last, this);
    return std::move(root_);
  }

  bool null() { return Add({}, TokenStart()); }
  bool boolean(bool value) { return Add({value}, TokenStart()); }
  bool number_integer(Json::number_integer_t) { return AddNumber(); }
  bool number_unsigned(Json::number_unsigned_t) { return AddNumber(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return AddNumber(); }
  bool string(Json::string_t& value) { return Add({std::move(value)}, TokenStart()); }
  bool binary(Json::binary_t&) { Fail("binary value", TokenStart()); }

  bool start_object(std::size_t) {
    Open(Value{Object{}}, TokenStart());
    names_.emplace_back();
    return true;
  }
  bool key(Json::string_t& name) {
    const std::size_t start = TokenStart();
    if (!names_.back().insert(name).second) {
      Fail("the member name " + Quote(name) + " appears twice", start);
    }
    std::get<Object>(open_.back()->data).emplace_back(std::move(name), Value{});
    return true;
  }
  bool end_object() {
    names_.pop_back();
    return Close();
  }
  bool start_array(std::size_t) {
    Open(Value{Array{}}, TokenStart());
    return true;
  }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (e.id == kNumberOverflow) Fail("number beyond the range of a double", TokenStart());
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ...":
    // the text after the place, which the offset gives again; the position counts the
    // character the parser stopped at.
    std::string why = e.what();
    const std::size_t place = why.find(": ");
    if (place != std::string::npos) why.erase(0, place + 2);
    Fail(why, position > 0 ? position - 1 : 0);
  }

 private:
  [[noreturn]] void Fail(const std::string& why, std::size_t offset) const {
    throw JsonError("JSON: " + why + " at offset " + std::to_string(offset));
  }

  std::size_t TokenStart() {
    std::size_t at = std::min(event_end_, text_.size());
    while (at < text_.size() && (IsBlank(text_[at]) || text_[at] == ',' || text_[at] == ':')) {
      ++at;
    }
    event_end_ = taken_;
    return at;
  }

  // A number keeps its text as written, so an integer is read without loss, and its double as
  // strtod reads that text (plain JSON number syntax, which it reads the same in the C locale).
  bool AddNumber() {
    const std::size_t start = TokenStart();
    std::size_t end = start;
    while (end < text_.size() && IsNumberCharacter(text_[end])) ++end;
    Number number{text_.substr(start, end - start)};
    number.integral = number.text.find_first_of(".eE") == std::string::npos;
    number.value = std::strtod(number.text.c_str(), nullptr);
    return Add({std::move(number)}, start);
  }

  // The place where the next value goes: the member last named, a new element, or the root.
  Value* Slot(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (Object* object = std::get_if<Object>(&parent.data)) {
      object->back().second = std::move(value);
      return &object->back().second;
    }
    Array& array = std::get<Array>(parent.data);
    array.push_back(std::move(value));
    return &array.back();
  }
  // A value inside more than kMaxDepth objects and arrays is refused.
  void CheckDepth(std::size_t start) const {
    if (open_.size() > kMaxDepth) Fail("nesting too deep", start);
  }
  bool Add(Value value, std::size_t start) {
    CheckDepth(start);
    Slot(std::move(value));
    return true;
  }
  void Open(Value container, std::size_t start) {
    CheckDepth(start);
    open_.push_back(Slot(std::move(container)));
  }
  bool Close() {
    open_.pop_back();
    event_end_ = taken_;
    return true;
  }

  const std::string& text_;
  std::size_t taken_ = 0;      // characters the parser has taken from the text
  std::size_t event_end_ = 0;  // taken_ at the end of the previous event
  Value root_;
  std::vector<Value*> open_;  // the objects and arrays not yet closed, outermost first
  std::vector<std::unordered_set<std::string>> names_;  // the member names of each open object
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

Value Parse(const std::string& text) { return Builder(text).Document(); }

std::string Quote(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace client::json
