/*
 * Checks the in-memory tree and its text form through Hive's public methods, without touching the
 * disk: the file names given to Parse serve only its messages. The HiveTest cases cover writing,
 * protecting and deleting, and compare return values with the tree that results. The
 * HiveFormatTest cases cover the round trip, a hand-written text and the message for each listed
 * fault. Table-driven tests build a fresh Hive or text for every row, so rows do not depend on
 * each other, and SCOPED_TRACE names the row that failed.
 */
#include "platform/registry/hive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace registry {
namespace {

using ::testing::HasSubstr;

constexpr const char* kClassKey = "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}";

std::vector<std::string> PathsOf(const Hive& hive, std::string_view under = {}) {
  std::vector<std::string> paths;
  for (const Key* key : hive.Keys(under)) paths.push_back(key->path);
  return paths;
}

// The two markers keep a missing key and a key without a default value apart from each other and
// from a default value that is an empty text.
std::string DefaultOf(const Hive& hive, std::string_view path) {
  const Key* key = hive.Find(path);
  if (key == nullptr) return "<no key>";
  const NamedValue* value = key->FindValue("");
  return value == nullptr ? "<no value>" : value->text;
}

TEST(HiveTest, WritesCreateParentsIgnoreCaseAndKeepTheFirstSpelling) {
  Hive hive;
  // One write to the deepest key must create the two above it as well, and Keys lists them parents
  // first.
  EXPECT_TRUE(hive.SetValue(std::string(kClassKey) + "\\LocalServer32", "", "/usr/bin/pro_dorva"));
  EXPECT_THAT(PathsOf(hive), ::testing::ElementsAre("CLSID", kClassKey,
                                                    std::string(kClassKey) + "\\LocalServer32"));

  // Another spelling reaches the same keys; a new child keeps its parents' first spelling.
  EXPECT_TRUE(hive.SetValue("clsid\\{8de4b621-7e76-4f82-9ddf-44c24d6d850d}\\ProgID", "", "p.d"));
  EXPECT_EQ(hive.Find("CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\\progid")->path,
            std::string(kClassKey) + "\\ProgID");

  // Value names ignore case too: an overwrite keeps the value's first name and its place.
  EXPECT_TRUE(hive.SetValue(kClassKey, "AppID", "{A}"));
  EXPECT_TRUE(hive.SetValue(kClassKey, "Sockets", "1"));
  // Overwrites the text of "AppID" in place: the count stays at two, and the name is still spelled
  // as in the first write.
  EXPECT_TRUE(hive.SetValue(kClassKey, "APPID", "{B}"));
  EXPECT_FALSE(hive.SetValue(kClassKey, "appid", "{B}"));  // same text: nothing changes
  const Key* key = hive.Find(kClassKey);
  ASSERT_EQ(key->values.size(), 2u);
  EXPECT_EQ(key->values[0], (NamedValue{"AppID", "{B}"}));
  EXPECT_EQ(key->values[1], (NamedValue{"Sockets", "1"}));
  // Named values do not stand in for the default value, which was never set on this key.
  EXPECT_EQ(DefaultOf(hive, kClassKey), "<no value>");
  EXPECT_EQ(DefaultOf(hive, "CLSID\\{8DE4B621-7E76-4F82-9DDF-44C24D6D850D}\\LOCALSERVER32"),
            "/usr/bin/pro_dorva");
}

TEST(HiveTest, InvalidKeyPathsAreRefused) {
  const std::string too_long(Hive::kMaxKeyNameLength + 1, 'k');
  const std::string longest(Hive::kMaxKeyNameLength, 'k');
  // The row with a zero byte passes its length, as the literal would otherwise end at that byte.
  // "x\" plus the longest name makes 257 bytes and is valid, because the limit applies to one
  // name. The last row holds bytes above 0x7f, which must not count as control characters.
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {"", false},           {"\\CLSID", false},        {"CLSID\\", false},
      {"CLSID\\\\x", false}, {"CL\nSID", false},        {std::string("a\0b", 3), false},
      {"a\x7f", false},      {too_long, false},         {"x\\" + longest, true},
      {"a b\\ c ", true},    {"pro_dorva.dorva", true}, {"\xed\x95\x9c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Hive::IsValidPath(c.path), c.valid);
    Hive hive;
    if (c.valid) {
      EXPECT_TRUE(hive.SetValue(c.path, "", "x"));
    } else {
      EXPECT_THROW(hive.SetValue(c.path, "", "x"), StoreError);
      EXPECT_THROW(hive.SetProtected(c.path, true), StoreError);
      // Neither refused call may leave a key behind, not even a valid parent such as "CLSID" in
      // "CLSID\\x".
      EXPECT_TRUE(hive.Keys().empty());
    }
  }
}

// A protected key refuses every change at or under it, and nothing else.
TEST(HiveTest, ProtectedKeyRefusesChangesAtAndUnderIt) {
  // Protection covers "CLSID\{C}". "CLSID\{C2}" shows that a similar name is not caught, "CLSID"
  // that the parent stays open, and "CLSID\{C}\New\Deeper" that a key which does not exist yet is
  // covered too. The key deleted under protection has no subkeys, so protection alone can refuse
  // it.
  enum class Op { kWrite, kDeleteKey, kDeleteValue };
  struct Case {
    Op op;
    std::string path;
    bool refused;
  } cases[] = {
      {Op::kWrite, "CLSID\\{C}", true},
      {Op::kWrite, "clsid\\{c}", true},
      {Op::kWrite, "CLSID\\{C}\\ProgID", true},
      {Op::kWrite, "CLSID\\{C}\\New\\Deeper", true},
      {Op::kWrite, "CLSID\\{C2}", false},
      {Op::kWrite, "CLSID", false},
      {Op::kDeleteKey, "CLSID\\{C}\\ProgID", true},
      {Op::kDeleteKey, "CLSID\\{D}", false},
      {Op::kDeleteValue, "CLSID\\{C}", true},
      {Op::kDeleteValue, "CLSID\\{C}\\ProgID", true},
      {Op::kDeleteValue, "CLSID\\{D}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Hive hive;
    for (const char* path : {"CLSID\\{C}", "CLSID\\{C}\\ProgID", "CLSID\\{D}"}) {
      hive.SetValue(path, "", "old");
    }
    ASSERT_TRUE(hive.SetProtected("CLSID\\{C}", true));
    // Copied after protecting, so that the comparison at the end sees the tested operation alone.
    const Hive before = hive;
    switch (c.op) {
      case Op::kWrite:
        if (c.refused) {
          try {
            hive.SetValue(c.path, "", "new");
            ADD_FAILURE() << "write not refused";
          } catch (const StoreError& e) {
            // The message names the protecting key and not the path written, so the same text is
            // expected for every refused write.
            EXPECT_THAT(e.Message(), HasSubstr("'CLSID\\{C}' is protected"));
          }
        } else {
          EXPECT_TRUE(hive.SetValue(c.path, "", "new"));
        }
        break;
      case Op::kDeleteKey:
        EXPECT_EQ(hive.DeleteKey(c.path), !c.refused);
        break;
      case Op::kDeleteValue:
        EXPECT_EQ(hive.DeleteValue(c.path, ""), !c.refused);
        break;
    }
    // Works both ways: a refused operation must leave the tree equal to the copy, and an accepted
    // one must make it differ.
    EXPECT_EQ(hive == before, c.refused);
  }
}

TEST(HiveTest, ProtectingAMissingKeyCreatesItAndDeletingItDoesNothing) {
  Hive hive;
  EXPECT_FALSE(hive.SetProtected("AppID\\{A}", false));
  EXPECT_TRUE(hive.Keys().empty());
  EXPECT_TRUE(hive.SetProtected("AppID\\{A}", true));
  // The key is already protected under its other spelling, so nothing changes and the result is
  // false.
  EXPECT_FALSE(hive.SetProtected("appid\\{a}", true));
  EXPECT_TRUE(hive.Find("AppID\\{A}")->is_protected);
  // Protecting a missing key creates its parent, but the flag is set on the named key alone.
  EXPECT_FALSE(hive.Find("AppID")->is_protected);
  EXPECT_FALSE(hive.DeleteKey("AppID\\{A}"));
  EXPECT_TRUE(hive.SetProtected("AppID\\{A}", false));
  EXPECT_TRUE(hive.DeleteKey("AppID\\{A}"));
  // Deleting a key leaves its parent in place, even one that was created only on the way to it.
  EXPECT_THAT(PathsOf(hive), ::testing::ElementsAre("AppID"));
}

TEST(HiveTest, DeleteKeyRemovesOnlyExistingKeysWithoutSubkeys) {
  struct Case {
    std::string path;
    bool removed;
  } cases[] = {
      {"CLSID\\{C}\\LocalServer32", true},  // leaf, with values
      {"clsid\\{c}\\localserver32", true},  // any case
      {"CLSID\\{C}", false},                // still has a subkey
      {"CLSID\\{C}\\Missing", false},
      {"CLSID\\{C}\\Local", false},  // a prefix of a name is not that key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Hive hive;
    hive.SetValue("CLSID\\{C}", "AppID", "{C}");
    hive.SetValue("CLSID\\{C}\\LocalServer32", "", "/bin/x");
    hive.SetValue("CLSID\\{C}\\LocalServer32", "Extra", "y");
    // In the map this sibling sorts between "CLSID\{C}" and its subkey, because a blank is less
    // than a backslash. A subkey search without the trailing backslash would take it for a child.
    hive.SetValue("CLSID\\{C} copy", "", "z");
    const bool existed = hive.Find(c.path) != nullptr;
    EXPECT_EQ(hive.DeleteKey(c.path), c.removed);
    // A key that was never there must still be missing, hence the test of existed: for "Missing"
    // both sides are false.
    EXPECT_EQ(hive.Find(c.path) != nullptr, existed && !c.removed);
    EXPECT_NE(hive.Find("CLSID\\{C}"), nullptr);
    EXPECT_NE(hive.Find("CLSID\\{C} copy"), nullptr);
  }
}

TEST(HiveTest, DeleteValueRemovesOneValueOnly) {
  Hive hive;
  hive.SetValue("K", "", "default");
  hive.SetValue("K", "Sockets", "1");
  hive.SetValue("K", "Web", "1");
  EXPECT_FALSE(hive.DeleteValue("Missing", "Web"));
  EXPECT_FALSE(hive.DeleteValue("K", "Absent"));
  EXPECT_TRUE(hive.DeleteValue("k", "SOCKETS"));
  // An empty name deletes the default value, not the whole key or its other values.
  EXPECT_TRUE(hive.DeleteValue("K", ""));
  const Key* key = hive.Find("K");
  ASSERT_EQ(key->values.size(), 1u);
  EXPECT_EQ(key->values[0].name, "Web");
}

TEST(HiveFormatTest, TextRoundTripKeepsEveryByteAndTheFirstSpelling) {
  Hive hive;
  // Mixes what AppendQuoted must escape (quotes, '%', line breaks, a tab, DEL, a zero byte) with a
  // backslash and UTF-8 bytes that it writes as they are. The zero byte needs the constructor that
  // takes a length.
  const std::string awkward = std::string("a \"quoted\" 100% \\ text\nline\r\t\x7f end") +
                              std::string("\0z", 2) + "\xed\x95\x9c ";
  hive.SetValue("CLSID\\{C}\\Trailing blank ", "", awkward);
  hive.SetValue("CLSID\\{C}", "name with \"quote\" and %", "");
  hive.SetValue("CLSID\\{C}", "", "");
  hive.SetProtected("AppID\\{C}", true);
  const std::string text = hive.Format();
  // The carriage return in the text must appear as "%0D", not as a raw byte.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_THAT(text, HasSubstr("key \"CLSID\\{C}\\Trailing blank \"\n"));
  Hive parsed = Hive::Parse(text, "round.db");
  // Equality takes in spelling, value order and protection, so it also shows that an empty default
  // value is not dropped.
  EXPECT_EQ(parsed, hive);
  EXPECT_EQ(parsed.Format(), text);
}

// The second tree is built in another order, with "AppID\{C}" overwritten and "CLSID\{C}" first
// created as a parent. "Clsid" in the first tree reaches a key already spelled "CLSID". No key
// here has more than one value, because values are written in the order they were set and a
// different order would give a different text.
TEST(HiveFormatTest, EqualTreesGiveEqualFiles) {
  Hive first, second;
  first.SetValue("CLSID\\{C}", "", "dorva Object");
  first.SetValue("AppID\\{C}", "", "dorva Object");
  first.SetValue("Clsid\\{C}\\ProgID", "", "pro_dorva.dorva");
  second.SetValue("AppID\\{C}", "", "old");
  second.SetValue("CLSID\\{C}\\ProgID", "", "pro_dorva.dorva");
  second.SetValue("CLSID\\{C}", "", "dorva Object");
  second.SetValue("AppID\\{C}", "", "dorva Object");
  EXPECT_EQ(first.Format(), second.Format());
}

TEST(HiveFormatTest, HandWrittenFileWithCommentsAndBlankLines) {
  const Hive hive = Hive::Parse(
      "# written by hand\n"
      "\n"
      "pro_dorva-registry 1\n"
      "key \"CLSID\"\n"
      "key \"CLSID\\{C}\"   \n"
      "\tprotected\n"
      "    # a comment inside a key\n"
      "  default \"dorva Object\"\n"
      "  value \"AppID\"   \"{C}\"\n"
      "key \"CLSID\\{C}\\ProgID\"\n"
      "  default \"p%22q%25r%0As\"",  // no final newline
      "hand.db");
  EXPECT_THAT(PathsOf(hive), ::testing::ElementsAre("CLSID", "CLSID\\{C}", "CLSID\\{C}\\ProgID"));
  EXPECT_TRUE(hive.Find("CLSID\\{C}")->is_protected);
  EXPECT_EQ(DefaultOf(hive, "CLSID\\{C}"), "dorva Object");
  EXPECT_EQ(hive.Find("CLSID\\{C}")->FindValue("appid")->text, "{C}");
  // Each '%' takes exactly two digits, so "%0As" is a newline followed by "s"; "%22" is the quote
  // and "%25" the percent sign.
  EXPECT_EQ(DefaultOf(hive, "CLSID\\{C}\\ProgID"), "p\"q%r\ns");
}

TEST(HiveFormatTest, CorruptFilesNameTheFileTheLineAndTheFault) {
  const std::string header = "pro_dorva-registry 1\n";
  // "A%0AB" is well quoted but decodes to a newline, which a key name may not hold. The row ending
  // in "\r\n" fails because a carriage return is not a blank and so counts as text after the name.
  // "%4" followed by the closing quote lacks its second digit. Names differing only in case, "A"
  // and "a" or "N" and "n", are duplicates.
  struct Case {
    std::string text;
    int line;
    std::string fault;
  } cases[] = {
      {"", 1, "no header line"},
      {"# only a comment\n\n", 3, "no header line"},
      {"key \"A\"\n", 1, "must begin with the line 'pro_dorva-registry 1'"},
      {"pro_dorva-registry 2\n", 1, "unsupported store format version '2'"},
      {"pro_dorva-registry 1 extra\n", 1, "unexpected text after the version"},
      {header + "default \"x\"\n", 2, "'default' before the first key"},
      {header + "key A\n", 2, "expected a text in double quotes"},
      {header + "key \"A\n", 2, "not closed"},
      {header + "key \"A\" \"B\"\n", 2, "unexpected text after the key name"},
      {header + "key \"A\\\\B\"\n", 2, "invalid key name"},
      {header + "key \"\"\n", 2, "invalid key name"},
      {header + "key \"A%0AB\"\n", 2, "invalid key name"},
      {header + "key \"A\"\nkey \"a\"\n", 3, "key 'a' appears twice"},
      {header + "key \"A\\B\"\n", 2, "parent of key 'A\\B' is not listed before it"},
      {header + "key \"A\"\n  default \"x\"\n  default \"y\"\n", 4, "default value of key 'A'"},
      {header + "key \"A\"\n  value \"N\" \"x\"\n  value \"n\" \"y\"\n", 4, "value 'n' of key"},
      {header + "key \"A\"\n  value \"\" \"x\"\n", 3, "needs a name"},
      {header + "key \"A\"\n  value \"N\"\n", 3, "expected a text in double quotes"},
      {header + "key \"A\"\n  protected\n  protected\n", 4, "'protected' given twice"},
      {header + "key \"A\"\n  protected yes\n", 3, "unexpected text after 'protected'"},
      {header + "key \"A\"\n  default \"100%\"\n", 3, "two hex digits"},
      {header + "key \"A\"\n  default \"%4\"\n", 3, "two hex digits"},
      {header + "key \"A\"\n  default \"%G0\"\n", 3, "two hex digits"},
      {header + "key \"A\"\n  default \"a\tb\"\n", 3, "control character"},
      {header + "key \"A\"\r\n", 2, "unexpected text after the key name"},
      {header + "key \"A\"\n" + std::string("\0", 1) + "\n", 3, "unknown line"},
      {header + "key \"A\"\n  colour \"red\"\n", 3, "unknown line beginning 'colour'"},
      {header + "key \"A\"\n  default \"x\" \"y\"\n", 3, "unexpected text after the value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Hive::Parse(c.text, "/srv/reg.db");
      ADD_FAILURE() << "parsed";
    } catch (const StoreError& e) {
      EXPECT_THAT(e.Message(),
                  HasSubstr("Registry store /srv/reg.db, line " + std::to_string(c.line) + ": "));
      EXPECT_THAT(e.Message(), HasSubstr(c.fault));
    }
  }
}

}  // namespace
}  // namespace registry
