/*
 * Exercises the binary packet codec by encoding hand-built values, decoding them again, and
 * damaging the encoded bytes to see that the decoder refuses them. Sample builders supply fields,
 * rows, changes, errors and parameters, and the later samples are built from the earlier ones, so
 * they share one column order. Round-trip tests compare whole structures. Damage tests patch bytes
 * at offsets worked out by hand from the wire layout, so a change to that layout or to the samples
 * means recomputing those offsets. Refusals are checked by the text of the exception, which must
 * begin with the common prefix or contain the specific reason.
 */
#include "platform/provider/datapacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/com/exception.h"

namespace provider {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The order matters: other samples address columns by position, such as 2 for HAP, 3 for TOTAL and
// 4 for MEMO, and one test takes SEQ by index 1. TOTAL has no table or origin, so empty names are
// encoded too.
std::vector<db::FieldDesc> SampleFields() {
  return {
      {"ILJA", db::FieldType::kString, 10, db::kFieldRequired | db::kFieldKey, "R_MAST", "ILJA"},
      {"SEQ", db::FieldType::kInteger, 4, db::kFieldKey, "R_MAST", "SEQ"},
      {"HAP", db::FieldType::kFloat, 8, 0, "R_MAST", "HAP"},
      {"TOTAL", db::FieldType::kFloat, 8, db::kFieldReadOnly, "", ""},
      {"MEMO", db::FieldType::kMemo, 8, 0, "R_MAST", "MEMO"},
      {"PIC", db::FieldType::kBlob, 8, 0, "R_MAST", "PIC"},
  };
}

// Values that a careless codec gets wrong: extremes, a NUL inside a text, 8-bit bytes, empty
// texts and BLOBs, negative zero.
Row SampleRow() {
  // The text needs an explicit length, because construction from a plain literal would stop at the
  // first NUL. The literal spells out 4 + 1 + 4 + 2 = 11 bytes, and a length of 12 takes in its
  // terminator too, so the value also ends in a NUL.
  return {std::string("2024-01-0'1"),
          std::int64_t{std::numeric_limits<std::int64_t>::min()},
          -0.0,
          1e308,
          std::string("line\0two \xb0\xa1", 12),
          db::Blob{0, 255, 0, 7}};
}

// The 6 must equal the number of sample fields, since these rows are also sent with that
// description.
Row NullRow() { return Row(6, db::Value{}); }

ChangePacket SampleChanges() {
  ChangePacket p;
  p.fields = SampleFields();
  p.table_name = "r_mast";
  ChangeRow inserted{RowState::kInserted, {}, {}};
  for (const db::Value& v : SampleRow()) inserted.changed.emplace_back(v);
  // TOTAL, the read-only column, is left out of the insert, so an inserted row carries an
  // "unchanged" marker as well.
  inserted.changed[3] = std::nullopt;
  ChangeRow modified{RowState::kModified, SampleRow(), {}};
  modified.changed.assign(6, std::nullopt);
  modified.changed[2] = db::Value{12.5};
  modified.changed[4] = db::Value{};  // set to NULL, not unchanged
  // A deletion has only original values; its list of changed values stays empty rather than
  // holding six markers.
  ChangeRow deleted{RowState::kDeleted, NullRow(), {}};
  p.rows = {inserted, modified, deleted};
  return p;
}

ErrorPacket SampleErrors() {
  ErrorPacket p;
  p.fields = SampleFields();
  ChangePacket changes = SampleChanges();
  // Each entry's number is the position of its row in the change packet. The first has a negative
  // code, the second a zero code and an empty message.
  p.entries = {{1, -2146233088, "Record not found or changed by another user", changes.rows[1]},
               {2, 0, "", changes.rows[2]}};
  return p;
}

// Mixes the cases that could be confused: a value without a declared type, a declared type with a
// NULL value, and an empty BLOB, which must not come back as NULL.
ParamList SampleParams() {
  return {{"ilja", std::string("2024-01-01"), db::FieldType::kString, ParamType::kInput},
          {"n", std::int64_t{-1}, std::nullopt, ParamType::kUnknown},
          {"OUT", db::Value{}, db::FieldType::kFloat, ParamType::kOutput},
          {"io", 3.25, db::FieldType::kFloat, ParamType::kInputOutput},
          {"r", db::Blob{}, db::FieldType::kBlob, ParamType::kResult}};
}

// One encoded sample of each kind with its decoder, for the tests that apply to all kinds.
struct Kind {
  const char* name;
  Bytes bytes;
  // Drops the decoded result; callers only care whether decoding throws.
  std::function<void(std::span<const std::uint8_t>)> decode;
};

std::vector<Kind> AllKinds() {
  DataPacket data{true, SampleFields(), {SampleRow(), NullRow()}, "r_mast"};
  return {
      {"data", EncodeDataPacket(data), [](auto b) { DecodeDataPacket(b); }},
      {"change", EncodeChangePacket(SampleChanges()), [](auto b) { DecodeChangePacket(b); }},
      {"error", EncodeErrorPacket(SampleErrors()), [](auto b) { DecodeErrorPacket(b); }},
      {"params", EncodeParamList(SampleParams()), [](auto b) { DecodeParamList(b); }},
  };
}

// If nothing is thrown, the returned text contains none of the expected reasons, so the caller's
// check fails. Exceptions of other types pass through and fail the test.
std::string MalformedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const com::Exception& e) {
    return e.Message();
  }
  return "no exception";
}

TEST(DataPacketTest, EveryKindRoundTrips) {
  // The third case has rows of 6, 0 and 1 values: without a description, rows need not share a
  // width.
  const std::vector<DataPacket> data_cases = {
      {true, SampleFields(), {SampleRow(), NullRow()}, "r_mast"},
      {true, SampleFields(), {}, ""},                     // description only (Count 0)
      {false, {}, {SampleRow(), {}, {db::Value{}}}, ""},  // rows without a description
      {true, {}, {}, ""},
  };
  for (const DataPacket& p : data_cases) {
    EXPECT_EQ(DecodeDataPacket(EncodeDataPacket(p)), p);
  }
  const DataPacket back = DecodeDataPacket(EncodeDataPacket(data_cases[0]));
  // The sign needs its own check because -0.0 == 0.0, so the comparison above would pass even if
  // it were lost.
  EXPECT_TRUE(std::signbit(std::get<double>(back.rows[0][2])));

  EXPECT_EQ(DecodeChangePacket(EncodeChangePacket(SampleChanges())), SampleChanges());
  EXPECT_EQ(DecodeErrorPacket(EncodeErrorPacket(SampleErrors())), SampleErrors());
  EXPECT_EQ(DecodeParamList(EncodeParamList(SampleParams())), SampleParams());
  EXPECT_EQ(DecodeParamList(EncodeParamList({})), ParamList{});

  // The "unchanged" marker and an explicit NULL stay distinct.
  const ChangePacket changes = DecodeChangePacket(EncodeChangePacket(SampleChanges()));
  EXPECT_FALSE(changes.rows[1].changed[3].has_value());
  // Must be an ASSERT: the next line dereferences the optional.
  ASSERT_TRUE(changes.rows[1].changed[4].has_value());
  EXPECT_TRUE(db::IsNull(*changes.rows[1].changed[4]));
}

TEST(DataPacketTest, APacketOfOneKindIsNotTakenForAnother) {
  // These bytes are a valid packet, so only the kind can be the reason for refusal.
  const Bytes params = EncodeParamList(SampleParams());
  EXPECT_EQ(PeekPacketKind(params), PacketKind::kParams);
  EXPECT_NE(MalformedMessage([&] { DecodeDataPacket(params); }).find("another kind"),
            std::string::npos);
}

TEST(DataPacketTest, EveryTruncationIsRefused) {
  for (const Kind& k : AllKinds()) {
    // Tries each proper prefix, from no bytes at all to one byte short, so cuts fall inside the
    // header, counts, lengths and values alike.
    for (std::size_t len = 0; len < k.bytes.size(); ++len) {
      const std::span<const std::uint8_t> part(k.bytes.data(), len);
      const std::string message = MalformedMessage([&] { k.decode(part); });
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(message.rfind(kMalformedPacket, 0), 0u) << k.name << " cut at " << len;
    }
  }
}

TEST(DataPacketTest, TrailingBytesAreRefused) {
  for (Kind k : AllKinds()) {
    k.bytes.push_back(0);
    EXPECT_THROW(k.decode(k.bytes), com::Exception) << k.name;
  }
}

// Overwrites the 32-bit little-endian number at `offset`.
Bytes WithU32(Bytes b, std::size_t offset, std::uint32_t v) {
  // For example, 0x7FFFFFFF is stored as FF FF FF 7F.
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

TEST(DataPacketTest, MalformedFieldsAreRefusedWithTheirReason) {
  const DataPacket one_row{false, {}, {{std::string("abc")}}, ""};
  const Bytes rows = EncodeDataPacket(one_row);
  // Layout: header 8, flags 1, table name 4, row count 4, value count 4, tag 1, length 4, "abc".
  const DataPacket described{true, {SampleFields()[1]}, {{std::int64_t{1}}}, ""};
  const Bytes typed = EncodeDataPacket(described);
  // Header, flags, empty table name, field count, then the name's length and "SEQ": the type byte
  // is at 24.
  const std::size_t typed_type_byte = 8 + 1 + 4 + 4 + (4 + 3);
  // The only value comes last, as 1 tag byte and 8 bytes of integer.
  const std::size_t typed_tag = typed.size() - 9;

  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  auto patched = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  // By the layout above, the row count is at 13, the value count at 17, the tag at 21 and the text
  // length at 22. The huge text length is chosen near the 32-bit limit: the text starts at 26, and
  // 26 + 0xFFFFFFF0 wraps to 10 in 32 bits, which would look as if it fitted the 29-byte packet.
  const std::vector<Case> cases = {
      {"bad magic", patched(rows, 0, 'X'), "not a data packet"},
      {"future version", patched(rows, 4, 2), "unknown version 2"},
      {"unknown kind", patched(rows, 6, 9), "unknown packet kind 9"},
      {"reserved byte", patched(rows, 7, 1), "reserved header byte"},
      {"unknown flag", patched(rows, 8, 3), "unknown data packet flags"},
      {"huge row count", WithU32(rows, 13, 0xFFFFFFFF), "row count exceeds"},
      {"huge value count", WithU32(rows, 17, 0x7FFFFFFF), "value count exceeds"},
      {"huge text length", WithU32(rows, 22, 0xFFFFFFF0), "truncated text value"},
      {"unknown tag", patched(rows, 21, 6), "unknown value tag 6"},
      {"unchanged marker in a row", patched(rows, 21, 5), "unchanged marker"},
      {"unknown field type", patched(typed, typed_type_byte, 10), "unknown field type 10"},
      {"field type 0", patched(typed, typed_type_byte, 0), "unknown field type 0"},
      {"value of another type", patched(typed, typed_tag, 2), "'SEQ' does not match its type"},
  };
  for (const Case& c : cases) {
    const std::string message = MalformedMessage([&] { DecodeDataPacket(c.bytes); });
    EXPECT_EQ(message.rfind(kMalformedPacket, 0), 0u) << c.what << ": " << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
  }
}

// DATE, TIME, TIMESTAMP and the 64-bit numerics each have a type of their own, holding texts.
TEST(DataPacketTest, DateTimeAndDecimalTypesHoldTheirTexts) {
  // The sizes equal the lengths of the sample texts below; the decimal, for instance, has a sign,
  // 14 digits, a point and 4 digits, which makes 20.
  const std::vector<db::FieldDesc> fields = {
      {"D", db::FieldType::kDate, 10, 0, "T", "D"},
      {"TM", db::FieldType::kTime, 13, 0, "T", "TM"},
      {"TS", db::FieldType::kDateTime, 24, 0, "T", "TS"},
      {"N", db::FieldType::kDecimal, 20, 0, "T", "N"},
  };
  // The decimal has 18 significant digits, more than a double can hold exactly, so it survives
  // only as text.
  const DataPacket data{
      true,
      fields,
      {{std::string("2026-12-19"), std::string("10:11:12.5000"),
        std::string("2026-12-19 15:29:19.1234"), std::string("-99999999999999.9999")},
       Row(4, db::Value{})},
      ""};
  EXPECT_EQ(DecodeDataPacket(EncodeDataPacket(data)), data);
  const ParamList params = {
      {"n", std::string("1.0001"), db::FieldType::kDecimal, ParamType::kInput}};
  EXPECT_EQ(DecodeParamList(EncodeParamList(params)), params);
  // One field at a time, so that each type must refuse the float by itself.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    DataPacket wrong{true, {fields[i]}, {{db::Value{1.5}}}, ""};
    EXPECT_NE(MalformedMessage([&] {
                DecodeDataPacket(EncodeDataPacket(wrong));
              }).find("does not match its type"),
              std::string::npos)
        << fields[i].name;
  }
}

TEST(DataPacketTest, MalformedChangesErrorsAndParamsAreRefused) {
  const Bytes changes = EncodeChangePacket(SampleChanges());
  // The first row's state byte follows header, table name, the fields and the row count.
  std::size_t fields_size = 4;
  for (const db::FieldDesc& f : SampleFields()) {
    // Four length or number fields of 4 bytes plus one more and a type byte make 21 fixed bytes
    // per field, besides the three texts. With the field count, the six sample fields take 199
    // bytes.
    fields_size += 4 + f.name.size() + 1 + 4 + 4 + 4 + f.table.size() + 4 + f.origin.size();
  }
  // The 6 is the length of "r_mast". The sum is 8 + 4 + 6 + 199 + 4 = 221, and the row count
  // occupies the 4 bytes before it.
  const std::size_t state_at = 8 + 4 + 6 + fields_size + 4;
  Bytes bad_state = changes;
  bad_state[state_at] = 4;
  EXPECT_NE(MalformedMessage([&] { DecodeChangePacket(bad_state); }).find("unknown row state 4"),
            std::string::npos);
  const Bytes huge_rows = WithU32(changes, state_at - 4, 0xFFFFFFFF);
  EXPECT_NE(MalformedMessage([&] { DecodeChangePacket(huge_rows); }).find("row count exceeds"),
            std::string::npos);
  const Bytes huge_fields = WithU32(changes, 8 + 4 + 6, 0x10000000);
  EXPECT_NE(MalformedMessage([&] { DecodeChangePacket(huge_fields); }).find("field count"),
            std::string::npos);

  const Bytes errors = EncodeErrorPacket(SampleErrors());
  // An error packet has no table name, so its fields follow the header directly and the error
  // count comes right after them.
  const Bytes huge_errors = WithU32(errors, 8 + fields_size, 0xFFFFFFFF);
  EXPECT_NE(MalformedMessage([&] { DecodeErrorPacket(huge_errors); }).find("error count"),
            std::string::npos);

  Bytes params = EncodeParamList({{"p", db::Value{}, std::nullopt, ParamType::kInput}});
  // Header, parameter count, name length, "p" and the type byte, which is present even when no
  // type is given.
  const std::size_t direction_at = 8 + 4 + 4 + 1 + 1;
  params[direction_at] = 5;
  EXPECT_NE(MalformedMessage([&] { DecodeParamList(params); }).find("unknown parameter type 5"),
            std::string::npos);
  // Encoding happens outside the checked call, so the mismatch must be caught by the decoder, not
  // the encoder.
  const Bytes mistyped =
      EncodeParamList({{"p", std::string("x"), db::FieldType::kInteger, ParamType::kInput}});
  EXPECT_NE(MalformedMessage([&] { DecodeParamList(mistyped); }).find("'p' does not match"),
            std::string::npos);
}

}  // namespace
}  // namespace provider
