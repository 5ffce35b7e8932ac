// ANSI code page conversions over iconv. iconv stops at a character it cannot convert or read;
// the loop below writes "?" for it, steps over it and goes on, so every input gives a text.
#include "platform/regional/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/regional/regional.h"

namespace regional {
namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char kReplacement = '?';

// One conversion descriptor, closed when it goes out of scope. A descriptor is not shared
// between threads: each conversion opens its own.
class Descriptor {
 public:
  Descriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Descriptor() {
    if (Valid()) iconv_close(cd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// How many input bytes the character at `in` takes, for stepping over one that iconv refused.
// UTF-16 input: a surrogate pair is one character, anything else one code unit. 8-bit input: one
// byte, so that a broken multibyte sequence costs one "?" per byte and resynchronises.
size_t RefusedLength(const char* in, size_t left, bool utf16_input) {
  if (!utf16_input) return 1;
  if (left < 2) return left;
  char16_t first, second;
  std::memcpy(&first, in, 2);
  if (left >= 4 && IsHighSurrogate(first)) {
    std::memcpy(&second, in + 2, 2);
    if (IsLowSurrogate(second)) return 4;
  }
  return 2;
}

// Converts `size` bytes at `data` and returns the converted bytes. `replacement` is "?" in the
// target encoding. A code page that iconv does not know gives nothing but replacements, one per
// input character, rather than an error: the settings loader refuses such code pages up front.
std::string Convert(const char* to, const char* from, const char* data, size_t size,
                    bool utf16_input, const std::string& replacement) {
  std::string out;
  Descriptor cd(to, from);
  char* in = const_cast<char*>(data);
  size_t in_left = size;
  char buffer[4096];
  while (in_left > 0) {
    char* next = buffer;
    size_t out_left = sizeof buffer;
    size_t result =
        cd.Valid() ? iconv(cd.Get(), &in, &in_left, &next, &out_left) : static_cast<size_t>(-1);
    int error = cd.Valid() ? errno : EILSEQ;
    out.append(buffer, next - buffer);
    if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
    // EILSEQ (cannot read or cannot write this character) or EINVAL (cut off at the end).
    size_t skip = error == EINVAL ? in_left : RefusedLength(in, in_left, utf16_input);
    out += replacement;
    in += skip;
    in_left -= skip;
  }
  // Flush a stateful encoding's closing sequence.
  if (cd.Valid()) {
    char* next = buffer;
    size_t out_left = sizeof buffer;
    iconv(cd.Get(), nullptr, nullptr, &next, &out_left);
    out.append(buffer, next - buffer);
  }
  return out;
}

}  // namespace

std::string ToAnsi(const com::WideString& text) {
  const std::string code_page = Current().code_page;
  return Convert(code_page.c_str(), kUtf16, reinterpret_cast<const char*>(text.data()),
                 text.size() * sizeof(char16_t), true, std::string(1, kReplacement));
}

com::WideString FromAnsi(const std::string& text) {
  const std::string code_page = Current().code_page;
  const char16_t replacement = kReplacement;
  std::string bytes =
      Convert(kUtf16, code_page.c_str(), text.data(), text.size(), false,
              std::string(reinterpret_cast<const char*>(&replacement), sizeof replacement));
  com::WideString result(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(result.data(), bytes.data(), result.size() * sizeof(char16_t));
  return result;
}

std::string AnsiToUtf8(const std::string& text) {
  const std::string code_page = Current().code_page;
  return Convert("UTF-8", code_page.c_str(), text.data(), text.size(), false,
                 std::string(1, kReplacement));
}

bool IsKnownCodePage(const std::string& code_page) {
  // iconv's "//IGNORE" and "//TRANSLIT" suffixes would change how refused characters are handled,
  // which the conversion loop does itself.
  return !code_page.empty() && code_page.find('/') == std::string::npos &&
         Descriptor(code_page.c_str(), kUtf16).Valid() &&
         Descriptor(kUtf16, code_page.c_str()).Valid();
}

}  // namespace regional
