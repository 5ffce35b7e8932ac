/*
 * Keeps the registry tree as a flat map from lower-cased full path to key, and converts it to and
 * from text. The keys below a path share its prefix and so stand together in the map, which is how
 * subkeys are found without links between keys. SetValue and the delete methods consult
 * ProtectingKey before they change anything. Format writes in map order, which puts a parent
 * before its children, and Parse refuses a key whose parent it has not read yet. AppendQuoted and
 * LineReader::Quoted must stay inverse to each other, or a saved store would load differently.
 */
#include "platform/registry/hive.h"

#include <algorithm>

#include "platform/com/ascii.h"

namespace registry {
namespace {

// Format writes this word and the version, and Parse compares both exactly, so changing either
// makes existing stores unreadable. The version is compared as text: "1" matches, "01" does not.
constexpr std::string_view kHeaderWord = "pro_dorva-registry";
constexpr std::string_view kFormatVersion = "1";
constexpr std::string_view kFileComment =
    "# pro_dorva registry store (HKEY_CLASSES_ROOT). Text form: docs/registry-store.md\n";

}  // namespace

bool Hive::SameName(std::string_view a, std::string_view b) { return com::AsciiEqualNoCase(a, b); }

namespace {

// The argument is unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and
// pass for control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The paths of the key's ancestors and of the key itself, shortest first.
std::vector<std::string_view> PathPrefixes(std::string_view path) {
  std::vector<std::string_view> prefixes;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') prefixes.push_back(path.substr(0, i));
  }
  prefixes.push_back(path);
  return prefixes;
}

// A top-level key gives an empty view: Parse then requires no parent, and Create takes the whole
// path as the name.
std::string_view ParentPath(std::string_view path) {
  size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// A text between double quotes; '"', '%', control bytes and DEL are written as %XX.
void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // '%' is escaped too, since a text holding "%41" would otherwise come back as "A". A newline,
    // 0x0A, becomes "%0A": its halves 0 and 10 index kHex.
    if (IsControl(c) || c == '"' || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// A fault of the store file at `line_number` (counted from 1).
[[noreturn]] void FailAtLine(const std::string& file_name, int line_number,
                             const std::string& what) {
  throw StoreError(kRegistryStoreText + file_name + ", line " + std::to_string(line_number) + ": " +
                   what);
}

// Refuses a key path that IsValidPath does not take.
void RequireValidPath(std::string_view path) {
  if (!Hive::IsValidPath(path)) {
    throw StoreError("Invalid registry key name '" + std::string(path) + "'");
  }
}

// Reads one line of the store file and reports its faults with the file name and line number.
class LineReader {
 public:
  LineReader(std::string_view line, const std::string& file_name, int line_number)
      : line_(line), file_name_(file_name), line_number_(line_number) {}

  [[noreturn]] void Fail(const std::string& what) const {
    FailAtLine(file_name_, line_number_, what);
  }

  void SkipBlanks() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ == line_.size();
  }
  // Ends only at a blank or the end of the line, so a key line without a blank before its quote is
  // one long word, which Parse does not take for "key".
  std::string_view Word() {
    SkipBlanks();
    size_t start = pos_;
    while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t') ++pos_;
    return line_.substr(start, pos_ - start);
  }
  std::string Quoted() {
    SkipBlanks();
    if (pos_ == line_.size() || line_[pos_] != '"') Fail("expected a text in double quotes");
    ++pos_;
    std::string text;
    while (true) {
      if (pos_ == line_.size()) Fail("a text in double quotes is not closed");
      char ch = line_[pos_++];
      if (ch == '"') return text;
      // Tested before decoding, so a raw control byte is refused while the same byte written as
      // %XX is accepted.
      if (IsControl(static_cast<unsigned char>(ch))) Fail("a control character inside a text");
      if (ch == '%') {
        // A digit beyond the end of the line counts as -1 and fails like a bad one. "%22" gives 2
        // * 16 + 2 = 34, a double quote that joins the text without closing it.
        int high = pos_ < line_.size() ? com::AsciiHexDigit(line_[pos_]) : -1;
        int low = pos_ + 1 < line_.size() ? com::AsciiHexDigit(line_[pos_ + 1]) : -1;
        if (high < 0 || low < 0) Fail("'%' inside a text must be followed by two hex digits");
        ch = static_cast<char>(high * 16 + low);
        pos_ += 2;
      }
      text += ch;
    }
  }
  void ExpectEnd(std::string_view after) {
    if (!AtEnd()) Fail("unexpected text after " + std::string(after));
  }

 private:
  std::string_view line_;
  const std::string& file_name_;
  int line_number_;
  size_t pos_ = 0;
};

}  // namespace

const NamedValue* Key::FindValue(std::string_view name) const {
  for (const auto& value : values) {
    if (Hive::SameName(value.name, name)) return &value;
  }
  return nullptr;
}

bool Hive::IsValidPath(std::string_view path) {
  if (path.empty()) return false;
  size_t name_length = 0;
  for (char ch : path) {
    if (ch == '\\') {
      if (name_length == 0) return false;
      name_length = 0;
    } else {
      if (IsControl(static_cast<unsigned char>(ch))) return false;
      // The count is in bytes and restarts at each backslash, so the limit holds for one name, not
      // for the path: 255 bytes pass, the 256th fails.
      if (++name_length > kMaxKeyNameLength) return false;
    }
  }
  // Zero here means the path ended in a backslash, as in "A\"; the test inside the loop catches
  // "\A" and "A\\B".
  return name_length > 0;
}

const Key* Hive::Find(std::string_view path) const {
  auto it = keys_.find(com::AsciiLower(path));
  return it == keys_.end() ? nullptr : &it->second;
}

bool Hive::HasSubKeys(std::string_view path) const {
  // The trailing backslash keeps siblings out: "clsid\{c} copy" does not start with "clsid\{c}\".
  // lower_bound gives the first key not less than the prefix, so if that one does not start with
  // it, none does.
  std::string prefix = com::AsciiLower(path) + '\\';
  auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->first.starts_with(prefix);
}

std::vector<std::string> Hive::SubKeyNames(std::string_view path) const {
  std::vector<std::string> names;
  std::string prefix = com::AsciiLower(path) + '\\';
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix);
       ++it) {
    // For "CLSID" the prefix has 6 bytes. "clsid\{c}" has no backslash from there on and gives
    // "{C}"; "clsid\{c}\progid" has one and is skipped as a deeper key. The name is cut from the
    // spelled path at the same offset, which needs both spellings to have equal length.
    if (it->first.find('\\', prefix.size()) == std::string::npos) {
      names.push_back(it->second.path.substr(prefix.size()));
    }
  }
  return names;
}

const Key* Hive::ProtectingKey(std::string_view path) const {
  // The prefixes come shortest first and are walked backwards, so the path itself is tried before
  // its ancestors. The path need not exist, which lets SetValue refuse to create a key below a
  // protected one.
  auto prefixes = PathPrefixes(path);
  for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
    const Key* key = Find(*it);
    if (key != nullptr && key->is_protected) return key;
  }
  return nullptr;
}

std::vector<const Key*> Hive::Keys(std::string_view path) const {
  std::vector<const Key*> found;
  if (path.empty()) {
    for (const auto& [folded, key] : keys_) found.push_back(&key);
    return found;
  }
  if (const Key* self = Find(path)) found.push_back(self);
  std::string prefix = com::AsciiLower(path) + '\\';
  for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix);
       ++it) {
    found.push_back(&it->second);
  }
  return found;
}

// Walks from the top down and adds what is missing. The parent pointer survives the insertions
// because std::map does not move its elements. The path is not checked here; both callers run
// RequireValidPath first.
Key& Hive::Create(std::string_view path) {
  Key* parent = nullptr;
  for (std::string_view prefix : PathPrefixes(path)) {
    auto [it, inserted] = keys_.try_emplace(com::AsciiLower(prefix));
    if (inserted) {
      // A new key keeps its parent's first spelling and adds its own name as given.
      std::string_view name = prefix.substr(ParentPath(prefix).size());
      // With "CLSID\{C}" stored, "clsid\{c}\ProgID" has a parent path of 9 bytes, so the name is
      // "\ProgID", backslash included, and the new path becomes "CLSID\{C}\ProgID".
      it->second.path = parent == nullptr ? std::string(prefix) : parent->path + std::string(name);
    }
    parent = &it->second;
  }
  return *parent;
}

bool Hive::SetValue(std::string_view path, std::string_view value_name, std::string_view text) {
  RequireValidPath(path);
  // Both refusals must come before Create, which would otherwise leave new keys behind after the
  // throw.
  if (const Key* guard = ProtectingKey(path)) {
    throw StoreError("Registry key '" + guard->path + "' is protected");
  }
  bool existed = Find(path) != nullptr;
  Key& key = Create(path);
  for (auto& value : key.values) {
    if (SameName(value.name, value_name)) {
      if (value.text == text) return !existed;
      value.text = text;
      return true;
    }
  }
  key.values.push_back(NamedValue{std::string(value_name), std::string(text)});
  return true;
}

bool Hive::DeleteKey(std::string_view path) {
  // Removing a key that has subkeys would leave them without a parent, and Parse would refuse the
  // text written from such a tree.
  if (Find(path) == nullptr || HasSubKeys(path) || ProtectingKey(path) != nullptr) return false;
  keys_.erase(com::AsciiLower(path));
  return true;
}

bool Hive::DeleteValue(std::string_view path, std::string_view value_name) {
  auto it = keys_.find(com::AsciiLower(path));
  if (it == keys_.end() || ProtectingKey(path) != nullptr) return false;
  auto& values = it->second.values;
  auto value = std::find_if(values.begin(), values.end(),
                            [&](const NamedValue& v) { return SameName(v.name, value_name); });
  if (value == values.end()) return false;
  values.erase(value);
  return true;
}

bool Hive::SetProtected(std::string_view path, bool is_protected) {
  RequireValidPath(path);
  auto it = keys_.find(com::AsciiLower(path));
  if (it == keys_.end()) {
    if (!is_protected) return false;
    Create(path).is_protected = true;
    return true;
  }
  // The flag is changed without asking ProtectingKey, since a protected key could otherwise not be
  // unprotected.
  if (it->second.is_protected == is_protected) return false;
  it->second.is_protected = is_protected;
  return true;
}

std::string FormatKey(const Key& key) {
  std::string out = "key ";
  AppendQuoted(out, key.path);
  out += '\n';
  if (key.is_protected) out += "  protected\n";
  for (const auto& value : key.values) {
    if (value.name.empty()) {
      out += "  default ";
    } else {
      out += "  value ";
      AppendQuoted(out, value.name);
      out += ' ';
    }
    AppendQuoted(out, value.text);
    out += '\n';
  }
  return out;
}

std::string Hive::Format() const {
  std::string out(kFileComment);
  out += std::string(kHeaderWord) + ' ' + std::string(kFormatVersion) + '\n';
  for (const auto& [folded, key] : keys_) out += FormatKey(key);
  return out;
}

Hive Hive::Parse(std::string_view text, const std::string& file_name) {
  Hive hive;
  bool have_header = false;
  Key* key = nullptr;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's end; start then lies one past it and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    LineReader line(text.substr(start, end - start), file_name, ++line_number);
    start = end + 1;
    if (line.AtEnd()) continue;
    std::string_view word = line.Word();
    if (word.starts_with('#')) continue;

    if (!have_header) {
      if (word != kHeaderWord) {
        line.Fail("the store must begin with the line '" + std::string(kHeaderWord) + " " +
                  std::string(kFormatVersion) + "'");
      }
      std::string_view version = line.Word();
      if (version != kFormatVersion) {
        line.Fail("unsupported store format version '" + std::string(version) + "'");
      }
      line.ExpectEnd("the version");
      have_header = true;
    } else if (word == "key") {
      std::string path = line.Quoted();
      line.ExpectEnd("the key name");
      if (!IsValidPath(path)) line.Fail("invalid key name '" + path + "'");
      if (hive.Find(path) != nullptr) line.Fail("key '" + path + "' appears twice");
      std::string_view parent = ParentPath(path);
      if (!parent.empty() && hive.Find(parent) == nullptr) {
        line.Fail("the parent of key '" + path + "' is not listed before it");
      }
      // Find has ruled out a duplicate, so this inserts. Unlike Create, it keeps the path as the
      // file spells it, whatever the parent's spelling. The lines that follow fill this key
      // through the pointer, which later insertions leave valid.
      auto [it, inserted] = hive.keys_.try_emplace(com::AsciiLower(path));
      it->second.path = path;
      key = &it->second;
    } else if (key == nullptr) {
      line.Fail("'" + std::string(word) + "' before the first key");
    } else if (word == "protected") {
      line.ExpectEnd("'protected'");
      if (key->is_protected) line.Fail("'protected' given twice for key '" + key->path + "'");
      key->is_protected = true;
    } else if (word == "default" || word == "value") {
      std::string name;
      if (word == "value") {
        name = line.Quoted();
        if (name.empty()) line.Fail("a named value needs a name (the default value is 'default')");
      }
      std::string value_text = line.Quoted();
      line.ExpectEnd("the value");
      if (key->FindValue(name) != nullptr) {
        line.Fail((name.empty() ? std::string("the default value") : "value '" + name + "'") +
                  " of key '" + key->path + "' appears twice");
      }
      key->values.push_back(NamedValue{std::move(name), std::move(value_text)});
    } else {
      line.Fail("unknown line beginning '" + std::string(word) + "'");
    }
  }
  if (!have_header) {
    FailAtLine(file_name, line_number + 1,
               "the store has no header line '" + std::string(kHeaderWord) + " " +
                   std::string(kFormatVersion) + "'");
  }
  return hive;
}

}  // namespace registry
