/*
 * Tests the text form of GUIDs and their use as container keys. The text tests format values and
 * parse them back, then feed malformed strings to both parsers, the one that returns false and the
 * one that throws. The key test puts GUIDs that differ in a single field into an ordered map and a
 * hash set and compares them pairwise.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "platform/com/exception.h"

namespace com {
namespace {

constexpr GUID kClass = {
    0x8DE4B621, 0x7E76, 0x4F82, {0x9D, 0xDF, 0x44, 0xC2, 0x4D, 0x6D, 0x85, 0x0D}};

TEST(GuidText, FormatsBracedUpperCase) {
  struct Case {
    GUID guid;
    const char* text;
  };
  const Case cases[] = {
      {kClass, "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}"},
      {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      {IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
      {IID_IErrorInfo, "{1CF2B120-547D-101B-8E65-08002B2BD119}"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}},
       "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuidToString(c.guid), c.text);
    // Parsing the expected text back ties the two directions together, so a swapped byte or field
    // shows up in at least one of them.
    EXPECT_EQ(StringToGuid(c.text), c.guid) << c.text;
  }
}

TEST(GuidText, ParsesAnyCase) {
  EXPECT_EQ(StringToGuid("{8de4b621-7e76-4f82-9ddf-44c24d6d850d}"), kClass);
  EXPECT_EQ(StringToGuid("{8De4B621-7e76-4F82-9dDF-44c24D6d850D}"), kClass);
}

// Several cases keep the full 38 characters, such as the moved hyphen and the sign, so a length
// check alone cannot reject them.
TEST(GuidText, MalformedTextIsAClearError) {
  const char* const cases[] = {
      "",
      "8DE4B621-7E76-4F82-9DDF-44C24D6D850D",     // no braces
      "(8DE4B621-7E76-4F82-9DDF-44C24D6D850D)",   // wrong brackets
      "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D",    // closing brace missing
      "{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}x",  // trailing text
      "{8DE4B621-7E76-4F82-9DDF44C24D6D850D0}",   // hyphen moved
      "{8DE4B621-7E76-4F82-9DDF-44C24D6D85G0}",   // not hexadecimal
      "{8DE4B621 7E76-4F82-9DDF-44C24D6D850D}",   // blank for a hyphen
      "{+DE4B621-7E76-4F82-9DDF-44C24D6D850D}",   // sign
      "{8DE4B621-7E76-4F82-9DDF-44C24D6D850}",    // one digit short
  };
  for (const char* text : cases) {
    // Starts from a value other than zero, so that a parser which cleared the output on failure
    // would be noticed.
    GUID untouched = kClass;
    EXPECT_FALSE(TryStringToGuid(text, &untouched)) << text;
    EXPECT_EQ(untouched, kClass);
    try {
      StringToGuid(text);
      // Reached only if StringToGuid returns normally; without it, accepted text would pass
      // unnoticed.
      ADD_FAILURE() << "accepted " << text;
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.ErrorCode(), CO_E_CLASSSTRING);
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid GUID");
    }
  }
}

TEST(GuidKeys, OrderAndHashSeparateEveryField) {
  // GUIDs that differ in one field only, each a distinct key.
  const GUID keys[] = {
      GUID_NULL,
      {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}},
      {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
  };
  std::map<GUID, int> ordered;
  std::unordered_set<GUID> hashed;
  for (const GUID& g : keys) {
    ordered[g] = 0;
    hashed.insert(g);
  }
  EXPECT_EQ(ordered.size(), std::size(keys));
  EXPECT_EQ(hashed.size(), std::size(keys));
  for (const GUID& a : keys) {
    for (const GUID& b : keys) {
      // For equal GUIDs both comparisons below are false, which EXPECT_NE would report as a
      // failure.
      if (a == b) continue;
      // Exactly one of the two directions must hold; if neither did, the map would treat the two
      // keys as one.
      EXPECT_NE(a < b, b < a) << GuidToString(a) << " " << GuidToString(b);
    }
  }
}

}  // namespace
}  // namespace com
