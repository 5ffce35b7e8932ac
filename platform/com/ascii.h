// ASCII case folding and trimming: the one rule for every name the server compares without
// regard to case (command-line switches, settings sections and keys, registry keys, statement
// parameters, provider and column names, type-library names, "true" and "false"), for the
// hexadecimal digits it reads in either case, and for the blanks it cuts from both ends of a
// text. Only the 26 ASCII letters fold; every other byte or code unit (UTF-8 and code-page bytes
// included) stays as it is, whatever the process's locale.
// Pure functions, safe on any thread.
#pragma once

#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>

namespace com {

// The character types the object model's names come in: 8-bit texts and COM strings.
template <class Char>
concept AsciiFoldable = std::same_as<Char, char> || std::same_as<Char, char16_t>;

template <AsciiFoldable Char>
constexpr Char AsciiUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <AsciiFoldable Char>
constexpr Char AsciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Equal without regard to ASCII case: the same length, and each pair of bytes equal once
// folded. A NUL byte is compared like any other, so a text does not end at one.
constexpr bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The value of a hexadecimal digit in either case, or -1 for any other character.
constexpr int AsciiHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The blanks and tabs that a value may carry around it.
inline constexpr std::string_view kBlanksAndTabs = " \t";

// `text` without the characters of `blanks` at either end (empty when it holds nothing else).
constexpr std::string_view Trim(std::string_view text, std::string_view blanks = kBlanksAndTabs) {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// `text` without the characters of `blanks` at its end.
constexpr std::string_view TrimRight(std::string_view text,
                                     std::string_view blanks = kBlanksAndTabs) {
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

}  // namespace com
