/*
 * Compares, orders, hashes, prints and parses GUIDs. The parser checks the length once and then
 * moves a single position through the text with ReadHex and Expect, which rely on that check and
 * do no bounds checks of their own. Equality, order and hash all cover the same 16 bytes, so a
 * GUID can be a key in both ordered and hashed containers.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "platform/com/ascii.h"
#include "platform/com/exception.h"

namespace com {

namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
constexpr std::size_t kGuidTextLength = 38;

// Reads `digits` hexadecimal digits starting at text[*pos]; false on a non-hex character.
bool ReadHex(std::string_view text, std::size_t* pos, int digits, std::uint64_t* value) {
  // Each digit shifts the result by four bits: "1F" gives 1, then 1 * 16 + 15 = 31. *pos and
  // *value change only when all digits are valid.
  std::uint64_t result = 0;
  for (int i = 0; i < digits; ++i) {
    int d = AsciiHexDigit(text[*pos + i]);
    if (d < 0) return false;
    result = result << 4 | static_cast<std::uint64_t>(d);
  }
  *pos += digits;
  *value = result;
  return true;
}

bool Expect(std::string_view text, std::size_t* pos, char c) {
  if (text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

bool operator==(const GUID& a, const GUID& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

bool operator<(const GUID& a, const GUID& b) {
  // The three numbers decide first, then the bytes of data4 as unsigned values. This is also the
  // order in which the texts from GuidToString sort.
  if (std::tie(a.data1, a.data2, a.data3) != std::tie(b.data1, b.data2, b.data3)) {
    return std::tie(a.data1, a.data2, a.data3) < std::tie(b.data1, b.data2, b.data3);
  }
  return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

std::string GuidToString(const GUID& g) {
  char buffer[kGuidTextLength + 1];
  // The first two bytes of data4 form the fourth group and the other six the last one.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buffer;
}

bool TryStringToGuid(std::string_view text, GUID* out) {
  // The pattern below consumes exactly 38 characters, so this check keeps every read inside the
  // text and rules out trailing characters.
  if (text.size() != kGuidTextLength) return false;
  // Parsed into a local, so *out is unchanged when the text is refused.
  GUID g{};
  std::size_t pos = 0;
  std::uint64_t v = 0;
  if (!Expect(text, &pos, '{') || !ReadHex(text, &pos, 8, &v)) return false;
  g.data1 = static_cast<std::uint32_t>(v);
  if (!Expect(text, &pos, '-') || !ReadHex(text, &pos, 4, &v)) return false;
  g.data2 = static_cast<std::uint16_t>(v);
  if (!Expect(text, &pos, '-') || !ReadHex(text, &pos, 4, &v)) return false;
  g.data3 = static_cast<std::uint16_t>(v);
  if (!Expect(text, &pos, '-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The hyphen between the last two groups stands before the third byte of data4.
    if (i == 2 && !Expect(text, &pos, '-')) return false;
    if (!ReadHex(text, &pos, 2, &v)) return false;
    g.data4[i] = static_cast<std::uint8_t>(v);
  }
  if (!Expect(text, &pos, '}')) return false;
  *out = g;
  return true;
}

GUID StringToGuid(std::string_view text) {
  GUID g;
  if (!TryStringToGuid(text, &g)) {
    // FailureResultOf returns this code when the exception ends a call.
    throw EOleSysError("'" + std::string(text) + "' is not a valid GUID", CO_E_CLASSSTRING);
  }
  return g;
}

}  // namespace com

std::size_t std::hash<com::GUID>::operator()(const com::GUID& g) const noexcept {
  // Widened before shifting so no bits are lost: data1 = 1, data2 = 2, data3 = 3 give
  // 0x0000000100020003.
  std::uint64_t high = std::uint64_t{g.data1} << 32 | std::uint64_t{g.data2} << 16 | g.data3;
  std::uint64_t low = 0;
  // Copied in the machine's byte order, so hash values may differ between platforms and should not
  // be stored.
  std::memcpy(&low, g.data4, sizeof low);
  // The product wraps modulo 2^64. Without it, every GUID with two equal halves would XOR to 0.
  return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ull));
}
