// Text between UTF-8 (the terminal, the command line, JSON) and the COM strings of the calls.
#include "client/dorva_client.h"

namespace client {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[*at]; malformed sequences yield one replacement per byte.
char32_t NextCodePoint(const std::string& text, std::size_t* at) {
  // char may be signed, and a byte such as 0xE2 would then be negative and pass the ASCII test
  // below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // At least one byte is consumed on each call, which is what ends the callers' loops.
  unsigned char lead = byte((*at)++);
  if (lead < 0x80) return lead;
  // Number of continuation bytes. 0x80 to 0xC1 cannot start a sequence and give -1; 0xF5 and above
  // fall into the second case and are refused on the next line.
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (extra < 0 || lead >= 0xF5) return kReplacement;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. E2 82
  // AC goes 0x2, 0x82, 0x20AC.
  char32_t cp = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The offending byte is left unread, so 41 after a lone E2 still comes out as "A".
    if (*at >= text.size() || (byte(*at) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (byte((*at)++) & 0x3F);
  }
  // Indexed by extra, this refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates
  // and values above 0x10FFFF are refused too.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
    return kReplacement;
  }
  return cp;
}

// Does not check cp; WideToUtf8 replaces unpaired surrogates before calling.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Both ends are included.
struct Range {
  char32_t first, last;
};

// The blocks of East Asian Width W and F that text in this system meets.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};
// Combining marks, the conjoining Hangul vowels and final consonants, zero-width spaces and
// variation selectors: they join the character before them.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1160, 0x11FF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0xD7B0, 0xD7FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

template <std::size_t N>
bool Within(const Range (&ranges)[N], char32_t cp) {
  for (const Range& r : ranges) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

}  // namespace

std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t cp = NextCodePoint(text, &at);
    // A Hangul syllable counts 2; written as U+1100 U+1161 it is 2 + 0, the same width. A
    // malformed byte counts 1, as U+FFFD is in neither table.
    width += Within(kWide, cp) ? 2 : Within(kZeroWidth, cp) ? 0 : 1;
  }
  return width;
}

com::WideString Utf8ToWide(const std::string& text) {
  com::WideString out;
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp = NextCodePoint(text, &at);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // The remaining 20 bits are split in two halves: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
  }
  return out;
}

std::string WideToUtf8(const com::WideString& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // ++i consumes the low surrogate, so the loop does not meet it again as an unpaired one.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00), &out);
    } else if (unit >= 0xD800 && unit < 0xE000) {
      // An unpaired surrogate has no UTF-8 form, so the original unit cannot be recovered from the
      // result.
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

}  // namespace client
