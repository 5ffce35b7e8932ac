// The parts of the dorva command that need no server: splitting a line into words, the change
// file into a change packet, the JSON reader's refusals, and text between UTF-8 and COM strings.
#include "client/commands.h"

#include <gtest/gtest.h>

#include <sstream>

namespace client {
namespace {

TEST(SplitCommandLineTest, SplitsAsAShellDoes) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"records DSP2 -1", {"records", "DSP2", "-1"}},
      {"records  DSP2\t2 ", {"records", "DSP2", "2"}},
      {"execute DSP1 'select * from r_mast where ilja = ''x'''",
       {"execute", "DSP1", "select * from r_mast where ilja = x"}},
      {"invoke mast_select \"2004-01-01\" '2004 12 31'",
       {"invoke", "mast_select", "2004-01-01", "2004 12 31"}},
      {R"(a "b \"c\" \\ \$ \n" d)", {"a", R"(b "c" \ $ \n)", "d"}},
      {R"(a\ b c)", {"a b", "c"}},
      {"a''b \"\"", {"ab", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(SplitCommandLineTest, RefusesUnfinishedQuotes) {
  for (const char* line : {"a 'b", "a \"b", "a \\", "\"a\\\""}) {
    EXPECT_THROW(SplitCommandLine(line), UsageError) << line;
  }
}

provider::ChangePacket Changes(const std::string& text) {
  return ChangesFromJson(json::Parse(text));
}

TEST(ChangesFromJsonTest, RowsGoInFileOrderWithColumnsTypedByTheirFirstValue) {
  const provider::ChangePacket changes = Changes(R"({
    "table": "R_MAST",
    "inserted": [{"ILJA": "2004-06-01", "SEQ": 1, "HAP": null}],
    "changed": [{"old": {"ILJA": "2004-01-12", "SEQ": 2, "HAP": 40000},
                 "new": {"HAP": 40500.5}}],
    "deleted": [{"ILJA": "2003-02-10", "SEQ": 1, "HAP": 450000}]
  })");
  EXPECT_EQ(changes.table_name, "R_MAST");
  ASSERT_EQ(changes.fields.size(), 3u);
  EXPECT_EQ(changes.fields[0].name, "ILJA");
  EXPECT_EQ(changes.fields[0].type, db::FieldType::kString);
  EXPECT_EQ(changes.fields[1].type, db::FieldType::kInteger);
  // HAP's first value is null: its first real value, an integer, decides.
  EXPECT_EQ(changes.fields[2].type, db::FieldType::kInteger);

  ASSERT_EQ(changes.rows.size(), 3u);
  EXPECT_EQ(changes.rows[0].state, provider::RowState::kInserted);
  EXPECT_EQ(changes.rows[0].changed[0], db::Value(std::string("2004-06-01")));
  EXPECT_EQ(changes.rows[0].changed[2], db::Value());  // given as null: set to NULL
  EXPECT_EQ(changes.rows[1].state, provider::RowState::kModified);
  EXPECT_EQ(changes.rows[1].original[1], db::Value(std::int64_t{2}));
  EXPECT_FALSE(changes.rows[1].changed[0].has_value());  // not given: unchanged
  EXPECT_EQ(changes.rows[1].changed[2], db::Value(40500.5));
  EXPECT_EQ(changes.rows[2].state, provider::RowState::kDeleted);
  EXPECT_EQ(changes.rows[2].original[2], db::Value(std::int64_t{450000}));
}

TEST(ChangesFromJsonTest, GivenFieldsDecideTheColumnsAndTheirTypes) {
  const provider::ChangePacket changes = Changes(R"({
    "fields": [{"name": "ILJA"}, {"name": "HAP", "type": "float"}],
    "deleted": [{"HAP": 7}]
  })");
  ASSERT_EQ(changes.fields.size(), 2u);
  EXPECT_EQ(changes.fields[1].type, db::FieldType::kFloat);
  EXPECT_EQ(changes.rows[0].original[0], db::Value());  // missing from an old row: NULL
  EXPECT_EQ(changes.rows[0].original[1], db::Value(7.0));
}

// Original values taken from the output must be the values fetched, to the last digit.
TEST(ChangesFromJsonTest, TypedFieldsKeepEveryDigitTheTextsAndTheBlobBytes) {
  const provider::ChangePacket changes = Changes(R"({
    "fields": [{"name": "D", "type": "date"}, {"name": "TM", "type": "time"},
               {"name": "TS", "type": "datetime"}, {"name": "N", "type": "decimal"},
               {"name": "M", "type": "decimal"}, {"name": "B", "type": "blob"},
               {"name": "I", "type": "integer"}],
    "deleted": [{"D": "2026-12-19", "TM": "10:11:12.5000", "TS": "2026-12-19 15:29:19.1234",
                 "N": "-99999999999999.9999", "M": 12345678901234.5678, "B": "0x00fF10",
                 "I": 9223372036854775807}]
  })");
  const provider::Row expected = {std::string("2026-12-19"),
                                  std::string("10:11:12.5000"),
                                  std::string("2026-12-19 15:29:19.1234"),
                                  std::string("-99999999999999.9999"),
                                  std::string("12345678901234.5678"),
                                  db::Blob{0x00, 0xFF, 0x10},
                                  std::int64_t{9223372036854775807}};
  ASSERT_EQ(changes.rows.size(), 1u);
  EXPECT_EQ(changes.rows[0].original, expected);
  EXPECT_EQ(changes.fields[2].type, db::FieldType::kDateTime);
  for (const std::string blob : {"0xF", "00FF", "0xZZ"}) {
    const std::string file =
        R"({"fields": [{"name": "B", "type": "blob"}], "deleted": [{"B": ")" + blob + "\"}]}";
    EXPECT_THROW(Changes(file), UsageError) << blob;
  }
}

TEST(FloatTextTest, TheShortestTextThatReadsBackAsTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {0.3, "0.3"},
      {static_cast<double>(1.1f), "1.100000023841858"},  // a FLOAT column's value
      {100, "100"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {123456789012345678.0, "123456789012345680"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatText(c.value), c.text);
    const provider::ChangePacket read =
        Changes(std::string(R"({"fields": [{"name": "F", "type": "float"}], "deleted": [{"F": )") +
                FloatText(c.value) + "}]}");
    EXPECT_EQ(std::get<double>(read.rows[0].original[0]), c.value) << c.text;
  }
}

TEST(ChangesFromJsonTest, RefusesMalformedDescriptions) {
  const char* const files[] = {
      "[]",
      R"({"inserted": {"A": 1}})",
      R"({"inserted": [1]})",
      R"({"changed": [{"old": {"A": 1}}]})",
      R"({"fields": [{"name": "A"}], "deleted": [{"B": 1}]})",
      R"({"fields": [{"name": "A", "type": "money"}]})",
      R"({"table": 5})",
      R"({"inserted": [{"A": [1]}]})",
  };
  for (const char* file : files) EXPECT_THROW(Changes(file), UsageError) << file;
}

TEST(JsonTest, ReadsValuesAndRefusesMalformedText) {
  const json::Value v =
      json::Parse(R"( {"a": [1, -2.5e3, true, null], "b": "\u00e9\ud834\udd1e\n"} )");
  const json::Array* a = v.Member("a")->AsArray();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(std::get<json::Number>((*a)[0].data).integral);
  EXPECT_FALSE(std::get<json::Number>((*a)[1].data).integral);
  EXPECT_EQ(std::get<std::string>(v.Member("b")->data), "\xC3\xA9\xF0\x9D\x84\x9E\n");

  for (const char* text :
       {"", "{", "[1,]", "{\"a\" 1}", "\"abc", "01x", "nul", "[1] 2", "\"\\q\"", "\"\x01\"", "-"}) {
    EXPECT_THROW(json::Parse(text), json::JsonError) << text;
  }
  std::string deep(100, '[');
  EXPECT_THROW(json::Parse(deep + std::string(100, ']')), json::JsonError);
  EXPECT_EQ(json::Quote("a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\u0001\"");
}

// The bound holds a value inside at most 64 objects and arrays; the offset names the value
// that goes deeper.
TEST(JsonTest, NestingIsBoundedAt64) {
  const auto nested = [](int depth, const std::string& inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"a\":";
    text += inner;
    for (int i = depth; i-- > 0;) text += i % 2 ? "]" : "}";
    return text;
  };
  EXPECT_NO_THROW(json::Parse(nested(64, "1")));
  EXPECT_NO_THROW(json::Parse(nested(64, "[]")));
  for (const std::string inner : {"1", "\"x\"", "null", "[]"}) {
    try {
      json::Parse(nested(65, inner));
      ADD_FAILURE() << "no error: " << inner;
    } catch (const json::JsonError& e) {
      EXPECT_EQ(e.Message(), "JSON: nesting too deep at offset 197") << inner;
    }
  }
}

// Texts are written as UTF-8, NUL and the other control characters escaped; bytes that are not
// UTF-8 become U+FFFD, so the output stays JSON. A text read must be UTF-8, and an escaped
// surrogate must be one of a pair.
TEST(JsonTest, TextsAreUtf8BothWays) {
  EXPECT_EQ(json::Quote(std::string("\xEC\x84\x9C\xEC\x9A\xB8\0/", 8)),
            "\"\xEC\x84\x9C\xEC\x9A\xB8\\u0000/\"");
  EXPECT_EQ(json::Quote("a\xFF"), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(std::get<std::string>(json::Parse(R"("\u0000\/")").data), std::string("\0/", 2));
  for (const char* text : {"\"\xFF\"", "\"\xC3\"", R"("\ud834")", R"("\udd1e")"}) {
    EXPECT_THROW(json::Parse(text), json::JsonError) << text;
  }
}

// A number that no double can hold and a row that names a column twice would otherwise become
// a guess: both are refused with the offset where they stand.
TEST(JsonTest, RefusesNumbersBeyondTheDoubleRangeAndMembersNamedTwice) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"hap": 1e999})", "JSON: number beyond the range of a double at offset 8"},
      {R"([-1.5E+400])", "JSON: number beyond the range of a double at offset 1"},
      {"[" + std::string(400, '9') + "]", "JSON: number beyond the range of a double at offset 1"},
      {R"({"SEQ": 1, "SEQ": 2})", "JSON: the member name \"SEQ\" appears twice at offset 11"},
      {R"({"a": {"b": 1, "c": 2, "b": 3}})",
       "JSON: the member name \"b\" appears twice at offset 23"},
  };
  for (const Case& c : cases) {
    try {
      json::Parse(c.text);
      ADD_FAILURE() << "no error: " << c.text;
    } catch (const json::JsonError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.text;
    }
  }
  // Within the range, and below it (the nearest double), numbers read; equal names in different
  // objects are no repetition.
  const json::Value v = json::Parse(R"([{"a": 1.7976931348623157e308}, {"a": 1e-999}, -0])");
  EXPECT_EQ(std::get<json::Number>(v.AsArray()->at(0).Member("a")->data).value,
            1.7976931348623157e308);
  EXPECT_EQ(std::get<json::Number>(v.AsArray()->at(1).Member("a")->data).value, 0);
}

TEST(ChangesFromJsonTest, AFloatColumnTakesTheNumberAsRead) {
  const provider::ChangePacket changes =
      Changes(R"({"deleted": [{"HAP": 2.5e-3, "BIG": 123456789012345678901234567890}]})");
  EXPECT_EQ(changes.rows[0].original[0], db::Value(2.5e-3));
  EXPECT_EQ(changes.rows[0].original[1], db::Value(123456789012345678901234567890.0));
}

TEST(TextTest, DisplayWidthCountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"R_MAST", 6},
      {"서울상사", 8},
      {"2004-05-31 거래처", 17},
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},  // a decomposed 한: initial, vowel, final
      {"e\xCC\x81", 1},                             // e and a combining acute
      {"\xEF\xBC\xA1\xEF\xBD\xB1", 3},              // a fullwidth A, a halfwidth katakana
      {"\xE4\xB8\xAD\xE3\x81\x82", 4},              // an ideograph, a hiragana
      {"a\x80", 2},                                 // a stray byte: one replacement
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

// Korean and ASCII cells in one table: every column starts at the same terminal column.
TEST(PrintTableTest, ColumnsLineUpByDisplayWidth) {
  std::ostringstream out;
  PrintTable(out, {"ILJA", "거래처", "HAP"},
             {{"2004-01-12", "서울상사", "40000"}, {"2004-02-10", "ABC", "450000"}, {"", "", ""}});
  EXPECT_EQ(out.str(),
            "ILJA        거래처    HAP\n"
            "----------  --------  ------\n"
            "2004-01-12  서울상사  40000\n"
            "2004-02-10  ABC       450000\n"
            "                      \n");
}

TEST(TextTest, Utf8AndComStringsRoundTripAndBadInputBecomesReplacement) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case round_trips[] = {{"", u""},
                              {"2004-05-31", u"2004-05-31"},
                              {"서울상사", u"서울상사"},
                              {"\xF0\x9D\x84\x9E", u"\U0001D11E"}};
  for (const Case& c : round_trips) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.utf8;
  }
  // A stray continuation byte, a truncated sequence, an over-long form, an encoded surrogate.
  for (const char* bad : {"a\x80", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"}) {
    EXPECT_NE(Utf8ToWide(bad).find(u'\uFFFD'), std::u16string::npos) << bad;
  }
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace client
