// The dorva commands: their arguments, the calls they make and how they print the answers.
#include "client/commands.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace client {

// Turns a command typed as words into a call on a DorvaProxy and prints the answer as text or as
// one line of JSON. SplitCommandLine cuts a line into words; RunCommand looks up the first word in
// a table and passes the rest to the matching runner, which checks its arguments, calls the
// object, decodes the reply and writes it out. Bad input is raised as UsageError, while a failed
// call becomes a message and a return of 1. For apply, ChangesFromJson first builds a packet from
// a JSON file, and the row order it sets is what later lets RowName trace an error back to the
// file.
const char kCommandUsage[] =
    "commands:\n"
    "  misu_ilja DATE                 recompute the receivables ledger as of DATE\n"
    "  mast_select DATE1 DATE2        select the sales from DATE1 to DATE2 for DSP2\n"
    "  providers                      list the providers\n"
    "  records PROVIDER COUNT [SQL]   fetch COUNT rows (-1: all that remain)\n"
    "  execute PROVIDER SQL           run a statement on the provider's query\n"
    "  params PROVIDER                list the provider's parameters\n"
    "  apply PROVIDER MAXERRORS FILE  apply the changes that the JSON file describes\n"
    "  invoke NAME [ARGS...]          late-bound call by name, arguments as text\n";

namespace {

// AS_GetRecords' option bit that asks for the column description with the packet.
constexpr std::int32_t kWithMetadata = 1;

// One parsed command as its runner sees it. The name and the stream are references, so both must
// outlive the command; RunCommand builds it for a single call, with args holding the words after
// the name.
struct Command {
  const std::string& name;
  std::vector<std::string> args;
  bool json;
  std::ostream& out;
};

// Accepts decimal digits with an optional minus sign, as in "-1". from_chars takes no leading
// blank or plus sign, reports an error for empty text or a value beyond 32 bits, and stops early
// on "12x", which the end check then refuses.
std::int32_t IntegerArgument(const std::string& text, const char* what) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError(std::string(what) + " must be an integer: '" + text + "'");
  }
  return value;
}

// Both bounds are inclusive and the command name is not counted. Runners call this before they
// index args, so the subscripts that follow stay in range.
void NeedArguments(const Command& c, std::size_t least, std::size_t most, const char* usage) {
  if (c.args.size() < least || c.args.size() > most) {
    throw UsageError("usage: " + std::string(usage));
  }
}

// Shared by HexText and BlobFromHex so that a blob printed by one can be read back by the other.
constexpr char kHexPrefix[] = "0x";

// Writes the high four bits of each byte first, so 0xAF gives 'A' then 'F'. An empty blob gives
// the bare prefix, which BlobFromHex turns back into an empty blob.
std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = kHexPrefix;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// These names are both printed and read: TypeNamed finds a type by comparing against them. A new
// field type needs a case here and an entry in that function's list.
const char* TypeName(db::FieldType type) {
  switch (type) {
    case db::FieldType::kString:
      return "string";
    case db::FieldType::kInteger:
      return "integer";
    case db::FieldType::kFloat:
      return "float";
    case db::FieldType::kDateTime:
      return "datetime";
    case db::FieldType::kDate:
      return "date";
    case db::FieldType::kTime:
      return "time";
    case db::FieldType::kDecimal:
      return "decimal";
    case db::FieldType::kMemo:
      return "memo";
    case db::FieldType::kBlob:
      return "blob";
  }
  return "unknown";
}

const char* ParamTypeName(provider::ParamType type) {
  switch (type) {
    case provider::ParamType::kInput:
      return "input";
    case provider::ParamType::kOutput:
      return "output";
    case provider::ParamType::kInputOutput:
      return "input_output";
    case provider::ParamType::kResult:
      return "result";
    case provider::ParamType::kUnknown:
      break;
  }
  return "unknown";
}

// A field value as text (NULL is empty) or as JSON.
std::string ValueText(const db::Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return FloatText(*d);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<db::Blob>(&value)) return HexText(*b);
  return "";
}
std::string ValueJson(const db::Value& value) {
  // NULL has to be handled first, because its text form is empty and would leave a hole in the
  // JSON.
  if (db::IsNull(value)) return "null";
  if (std::holds_alternative<std::string>(value) || std::holds_alternative<db::Blob>(value)) {
    return json::Quote(ValueText(value));
  }
  // What remains is an integer or a double, whose text is written as a bare JSON number.
  return ValueText(value);
}

// The result of a late-bound call as text, or as JSON.
std::string VariantText(const com::Variant& v, bool as_json) {
  com::Variant text;
  switch (v.Type()) {
    case com::VT_EMPTY:
      return as_json ? "null" : "";
    case com::VT_NULL:
      return as_json ? "null" : "NULL";
    case com::VT_BSTR:
      return as_json ? json::Quote(WideToUtf8(v.AsBstr())) : WideToUtf8(v.AsBstr());
    case com::VT_BOOL:
      return v.AsBool() ? (as_json ? "true" : "True") : (as_json ? "false" : "False");
    case com::VT_R4:
    case com::VT_R8:
    case com::VT_DATE: {
      // Floating values and dates share one path through VT_R8, so a date comes out as its number
      // and not as a calendar date.
      com::Variant real;
      v.ChangeType(com::VT_R8, &real);
      return FloatText(real.AsR8());
    }
    default:
      break;
  }
  if (v.Type() == com::kByteArray) {
    return as_json ? json::Quote(HexText(v.AsBytes())) : HexText(v.AsBytes());
  }
  if (v.Type() == com::kVariantArray) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.AsArray().size(); ++i) {
      // The same mode is passed down, so an array of the strings a and b prints as [a, b] in text
      // and as ["a", "b"] in JSON.
      out += (i ? ", " : "") + VariantText(v.AsArray()[i], as_json);
    }
    return out + "]";
  }
  // The converted text is not quoted even in JSON, since strings have already been dealt with
  // above. A type that cannot be converted yields a placeholder instead of an error.
  if (com::Succeeded(v.ChangeType(com::VT_BSTR, &text))) return WideToUtf8(text.AsBstr());
  return as_json ? "null" : "?";
}

// Prints nothing in text mode, where silence means success. Runners call it after the object's
// method returns, so a call that throws leaves no "ok" behind.
void PrintOk(const Command& c) {
  if (c.json) c.out << "{\"command\":" << json::Quote(c.name) << ",\"ok\":true}\n";
}

void MisuIlja(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 1, 1, "misu_ilja DATE");
  object.misu_ilja(Utf8ToWide(c.args[0]));
  PrintOk(c);
}

void MastSelect(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 2, 2, "mast_select DATE1 DATE2");
  object.mast_select(Utf8ToWide(c.args[0]), Utf8ToWide(c.args[1]));
  PrintOk(c);
}

void Providers(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 0, 0, "providers");
  std::vector<std::string> names = ReadProviderNames(object.AS_GetProviderNames());
  if (!c.json) {
    for (const std::string& name : names) c.out << name << '\n';
    return;
  }
  c.out << "{\"command\":\"providers\",\"providers\":[";
  for (std::size_t i = 0; i < names.size(); ++i) c.out << (i ? "," : "") << json::Quote(names[i]);
  c.out << "]}\n";
}

void Records(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 2, 3, "records PROVIDER COUNT [SQL]");
  // Parsed before the call, so a bad COUNT is refused without asking the object for anything.
  const std::int32_t count = IntegerArgument(c.args[1], "COUNT");
  std::int32_t recs_out = 0;
  com::Variant params, owner_data;
  // The packet is decoded in full before anything is printed, so a packet that cannot be read does
  // not leave half an answer on the output.
  const provider::DataPacket packet = ReadDataPacket(
      object.AS_GetRecords(Utf8ToWide(c.args[0]), count, &recs_out, kWithMetadata,
                           Utf8ToWide(c.args.size() > 2 ? c.args[2] : ""), &params, &owner_data));
  if (!c.json) {
    c.out << "RecsOut: " << recs_out << '\n';
    std::vector<std::string> header;
    for (const db::FieldDesc& f : packet.fields) header.push_back(f.name);
    std::vector<std::vector<std::string>> rows;
    for (const provider::Row& row : packet.rows) {
      rows.emplace_back();
      for (const db::Value& v : row) rows.back().push_back(ValueText(v));
    }
    // A packet without columns prints just the RecsOut line.
    if (!header.empty()) PrintTable(c.out, header, rows);
    return;
  }
  c.out << "{\"command\":\"records\",\"recs_out\":" << recs_out << ",\"fields\":[";
  for (std::size_t i = 0; i < packet.fields.size(); ++i) {
    c.out << (i ? "," : "") << "{\"name\":" << json::Quote(packet.fields[i].name) << ",\"type\":\""
          << TypeName(packet.fields[i].type) << "\"}";
  }
  c.out << "],\"rows\":[";
  for (std::size_t r = 0; r < packet.rows.size(); ++r) {
    c.out << (r ? "," : "") << "[";
    for (std::size_t i = 0; i < packet.rows[r].size(); ++i) {
      c.out << (i ? "," : "") << ValueJson(packet.rows[r][i]);
    }
    c.out << "]";
  }
  c.out << "]}\n";
}

void Execute(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 2, 2, "execute PROVIDER SQL");
  com::Variant params, owner_data;
  object.AS_Execute(Utf8ToWide(c.args[0]), Utf8ToWide(c.args[1]), &params, &owner_data);
  PrintOk(c);
}

void Params(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 1, 1, "params PROVIDER");
  com::Variant owner_data;
  const provider::ParamList params =
      ReadParamList(object.AS_GetParams(Utf8ToWide(c.args[0]), &owner_data));
  if (!c.json) {
    std::vector<std::vector<std::string>> rows;
    for (const provider::Param& p : params) {
      // The data type is optional: when absent, the text table shows a blank cell and the JSON
      // form shows null.
      rows.push_back({p.name, p.data_type ? TypeName(*p.data_type) : "",
                      ParamTypeName(p.param_type), ValueText(p.value)});
    }
    PrintTable(c.out, {"NAME", "TYPE", "PARAM_TYPE", "VALUE"}, rows);
    return;
  }
  c.out << "{\"command\":\"params\",\"params\":[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const provider::Param& p = params[i];
    c.out << (i ? "," : "") << "{\"name\":" << json::Quote(p.name)
          << ",\"type\":" << (p.data_type ? json::Quote(TypeName(*p.data_type)) : "null")
          << ",\"param_type\":\"" << ParamTypeName(p.param_type)
          << "\",\"value\":" << ValueJson(p.value) << "}";
  }
  c.out << "]}\n";
}

// "inserted[0]", "changed[2]": where a row of the packet stood in the change file.
std::string RowName(const provider::ChangePacket& changes, std::uint32_t index) {
  // Subscripted by the numeric value of RowState, so the order of these names must follow that
  // enumeration.
  static const char* const kSections[] = {"", "inserted", "changed", "deleted"};
  // The index comes from the decoded answer, so it is checked before it is used as a subscript;
  // one out of range is still reported, by its bare number.
  if (index >= changes.rows.size()) return "row " + std::to_string(index);
  const provider::RowState state = changes.rows[index].state;
  std::uint32_t within = 0;
  for (std::uint32_t i = 0; i < index; ++i) within += changes.rows[i].state == state;
  return std::string(kSections[static_cast<int>(state)]) + "[" + std::to_string(within) + "]";
}

// Reads and converts the whole file before calling the object, so a malformed file changes
// nothing. Errors on single rows arrive in the error packet and are printed as part of the answer;
// they do not throw, so RunCommand still returns 0 for them.
void Apply(DorvaProxy& object, const Command& c) {
  NeedArguments(c, 3, 3, "apply PROVIDER MAXERRORS FILE");
  const std::int32_t max_errors = IntegerArgument(c.args[1], "MAXERRORS");
  // Binary mode hands the file's bytes to the JSON parser without line-end translation.
  std::ifstream file(c.args[2], std::ios::binary);
  if (!file) throw UsageError("cannot read the change file '" + c.args[2] + "'");
  std::stringstream text;
  text << file.rdbuf();
  provider::ChangePacket changes;
  try {
    changes = ChangesFromJson(json::Parse(text.str()));
  } catch (const json::JsonError& e) {
    // The parser knows nothing of the file, so its name is put in front of the message here.
    throw UsageError(c.args[2] + ": " + e.Message());
  }
  std::int32_t error_count = 0;
  com::Variant owner_data;
  const provider::ErrorPacket errors = ReadErrorPacket(object.AS_ApplyUpdates(
      Utf8ToWide(c.args[0]), WriteChangePacket(changes), max_errors, &error_count, &owner_data));
  if (!c.json) {
    c.out << "ErrorCount: " << error_count << '\n';
    for (const provider::ErrorEntry& e : errors.entries) {
      c.out << RowName(changes, e.row_index) << ": " << e.message << '\n';
    }
    return;
  }
  c.out << "{\"command\":\"apply\",\"error_count\":" << error_count << ",\"errors\":[";
  for (std::size_t i = 0; i < errors.entries.size(); ++i) {
    const provider::ErrorEntry& e = errors.entries[i];
    c.out << (i ? "," : "") << "{\"row\":" << json::Quote(RowName(changes, e.row_index))
          << ",\"code\":" << e.error_code << ",\"message\":" << json::Quote(e.message) << "}";
  }
  c.out << "]}\n";
}

// The first argument is the name to call, so the arguments proper start at index 1. Text mode
// prints nothing for an empty result, whereas JSON still writes "result":null.
void Invoke(DorvaProxy& object, const Command& c) {
  if (c.args.empty()) throw UsageError("usage: invoke NAME [ARGS...]");
  std::vector<remoting::CallArgument> args;
  for (std::size_t i = 1; i < c.args.size(); ++i) {
    // Each argument travels as a string, so 5 is sent as the text "5"; any conversion to a number
    // is left to the other side of the call.
    args.push_back({com::Variant::Bstr(Utf8ToWide(c.args[i])), false});
  }
  const com::Variant result = object.InvokeByName(Utf8ToWide(c.args[0]), &args);
  if (c.json) {
    c.out << "{\"command\":\"invoke\",\"result\":" << VariantText(result, true) << "}\n";
  } else if (!result.IsEmpty()) {
    c.out << VariantText(result, false) << '\n';
  }
}

using Runner = void (*)(DorvaProxy&, const Command&);
struct Entry {
  const char* name;
  Runner run;
};
// RunCommand searches this table by exact name. A new command needs an entry here and a line in
// kCommandUsage.
constexpr Entry kCommands[] = {
    {"misu_ilja", MisuIlja}, {"mast_select", MastSelect}, {"providers", Providers},
    {"records", Records},    {"execute", Execute},        {"params", Params},
    {"apply", Apply},        {"invoke", Invoke},
};

// Column types from the first value that is not null.
db::FieldType TypeOf(const json::Value& v) {
  if (const auto* n = std::get_if<json::Number>(&v.data)) {
    return n->integral ? db::FieldType::kInteger : db::FieldType::kFloat;
  }
  if (std::holds_alternative<bool>(v.data)) return db::FieldType::kInteger;
  return db::FieldType::kString;
}

db::FieldType TypeNamed(const std::string& name) {
  for (auto type : {db::FieldType::kString, db::FieldType::kInteger, db::FieldType::kFloat,
                    db::FieldType::kDateTime, db::FieldType::kMemo, db::FieldType::kBlob,
                    db::FieldType::kDate, db::FieldType::kTime, db::FieldType::kDecimal}) {
    if (name == TypeName(type)) return type;
  }
  throw UsageError("unknown column type '" + name + "'");
}

// The bytes of a BLOB's text as the output writes it: "0x" and two hexadecimal digits a byte.
db::Blob BlobFromHex(const std::string& text) {
  // Throws every time it is called, so the code after a call to it is not reached.
  const auto refuse = [&] {
    throw UsageError("a BLOB value must be \"0x\" and hexadecimal digits: '" + text + "'");
  };
  const auto digit = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    refuse();
    // Not reached, but it gives the lambda an int to return on this path.
    return 0;
  };
  // The array's size includes its closing zero byte, hence the minus one: the prefix is 2
  // characters long.
  const std::size_t prefix = sizeof kHexPrefix - 1;
  // The order matters: text shorter than the prefix fails the comparison first, so the subtraction
  // cannot wrap below zero.
  if (text.compare(0, prefix, kHexPrefix) != 0 || (text.size() - prefix) % 2 != 0) refuse();
  db::Blob bytes;
  for (std::size_t i = prefix; i < text.size(); i += 2) {
    // Two digits make a byte, the high one first: "1F" gives 1 * 16 + 15 = 31.
    bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return bytes;
}

// Converts one JSON value for a column. The value's own JSON kind is looked at first and the
// column type refines it, so a string stays a string unless the column is a BLOB. Objects and
// arrays are refused.
db::Value FieldValue(const json::Value& v, db::FieldType type) {
  if (v.IsNull()) return {};
  if (const bool* b = std::get_if<bool>(&v.data)) return std::int64_t{*b ? 1 : 0};
  if (const auto* s = std::get_if<std::string>(&v.data)) {
    if (type == db::FieldType::kBlob) return BlobFromHex(*s);
    return *s;
  }
  const auto* n = std::get_if<json::Number>(&v.data);
  if (n == nullptr) throw UsageError("a column value must be a string, a number or null");
  // A number for a text column keeps its digits as written (a decimal among them).
  if (db::IsTextType(type)) return n->text;
  // For a non-text column, 12 becomes the 64-bit integer 12, or a double if the column is a float.
  // An integral number that does not parse completely into 64 bits falls through to its double
  // value.
  if (n->integral && type != db::FieldType::kFloat) {
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), i);
    if (ec == std::errc() && end == n->text.data() + n->text.size()) return i;
  }
  return n->value;
}

// A null pointer stands for a missing member, so a changed row without "old" or "new" is refused
// with the same message as one of the wrong kind.
const json::Object& RowObject(const json::Value* v, const char* what) {
  const json::Object* o = v ? v->AsObject() : nullptr;
  if (o == nullptr) throw UsageError(std::string("each ") + what + " row must be an object");
  return *o;
}

const json::Array& Section(const json::Value& file, const char* name) {
  // Static, because the function returns a reference that must stay valid after it ends. A missing
  // or null section thus reads as one with no rows.
  static const json::Array kNone;
  const json::Value* v = file.Member(name);
  if (v == nullptr || v->IsNull()) return kNone;
  if (const json::Array* a = v->AsArray()) return *a;
  throw UsageError(std::string("\"") + name + "\" must be an array of rows");
}

}  // namespace

// Makes two passes: the first finds the widest cell of each column, the second pads to it. Cells
// "ab" and "abcdef" under NAME give a width of 6, so "ab" gets four blanks. Widths come from
// DisplayWidth and not from the byte count, so padding must use it as well.
void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const std::string& h : header) widths.push_back(DisplayWidth(h));
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) text += "  ";
      text += cells[i];
      // The last cell is not padded, which keeps trailing blanks off the line.
      if (i + 1 < cells.size()) text.append(widths[i] - DisplayWidth(cells[i]), ' ');
    }
    out << text << '\n';
  };
  line(header);
  std::vector<std::string> rule;
  for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& row : rows) line(row);
}

// Gives the shortest text that reads back as the same double, whatever the locale: 0.1 gives "0.1"
// and 2.0 gives "2".
std::string FloatText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, ec == std::errc() ? end : text);
}

// Splits at blanks with quoting much like a shell's. Adjacent pieces join, so a'b c'd is the one
// word "ab cd". An open quote or a final backslash is refused.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from the word's text so that '' still yields a word, an empty one.
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      // A string that has been moved from has unspecified contents, so it is cleared before the
      // next word uses it.
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (++i >= line.size()) throw UsageError("a backslash ends the line");
      word.push_back(line[i]);
    } else if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) throw UsageError("unterminated ' quote");
      word.append(line, i + 1, end - i - 1);
      // Leaves the index on the closing quote; the loop's own increment then steps past it.
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) throw UsageError("unterminated \" quote");
        if (line[i] == '"') break;
        // Inside double quotes a backslash escapes just these four characters. Before another
        // character it is kept, so "a\n" holds a, a backslash and n.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word.push_back(line[i]);
      }
    } else {
      word.push_back(c);
    }
  }
  // The last word has no blank after it to end it, so it is added here.
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Works in three steps: collect the row objects, settle the columns, then build the rows. Columns
// come from "fields" when given and are otherwise inferred from the rows. The collected pointers
// refer into the file's value, which must stay unchanged throughout.
provider::ChangePacket ChangesFromJson(const json::Value& file) {
  if (file.AsObject() == nullptr) throw UsageError("the change file must hold one object");
  provider::ChangePacket changes;
  if (const json::Value* table = file.Member("table"); table && !table->IsNull()) {
    const auto* name = std::get_if<std::string>(&table->data);
    if (name == nullptr) throw UsageError("\"table\" must be a string");
    changes.table_name = *name;
  }
  const json::Array& inserted = Section(file, "inserted");
  const json::Array& changed = Section(file, "changed");
  const json::Array& deleted = Section(file, "deleted");

  // Every row object with the state it gives the row and its place (old or new values).
  std::vector<const json::Object*> all_rows;
  // The order set here is inserted rows, then an old and new pair for each changed row, then
  // deleted rows. The loops at the end walk the list with one running index and rely on exactly
  // this order.
  for (const json::Value& r : inserted) all_rows.push_back(&RowObject(&r, "inserted"));
  for (const json::Value& r : changed) {
    all_rows.push_back(&RowObject(r.Member("old"), "changed \"old\""));
    all_rows.push_back(&RowObject(r.Member("new"), "changed \"new\""));
  }
  for (const json::Value& r : deleted) all_rows.push_back(&RowObject(&r, "deleted"));

  if (const json::Value* fields = file.Member("fields"); fields && !fields->IsNull()) {
    const json::Array* list = fields->AsArray();
    if (list == nullptr) throw UsageError("\"fields\" must be an array");
    for (const json::Value& f : *list) {
      const json::Value* name = f.Member("name");
      const auto* text = name ? std::get_if<std::string>(&name->data) : nullptr;
      if (text == nullptr) throw UsageError("each field needs a \"name\"");
      db::FieldDesc desc;
      desc.name = *text;
      if (const json::Value* type = f.Member("type")) {
        const auto* type_name = std::get_if<std::string>(&type->data);
        if (type_name == nullptr) throw UsageError("a field's \"type\" must be a string");
        desc.type = TypeNamed(*type_name);
      }
      changes.fields.push_back(desc);
    }
  } else {
    // Runs parallel to changes.fields: both start empty here and grow together.
    std::vector<bool> typed;  // whether a column has had a value that is not null
    for (const json::Object* row : all_rows) {
      for (const auto& [name, value] : *row) {
        auto known = std::find_if(changes.fields.begin(), changes.fields.end(),
                                  [&](const db::FieldDesc& f) { return f.name == name; });
        // Taken as an index because push_back may invalidate the iterator. For a new column it
        // equals the old size, which is where the column lands.
        std::size_t at = known - changes.fields.begin();
        if (known == changes.fields.end()) {
          changes.fields.push_back(db::FieldDesc{name, db::FieldType::kString, 0, 0, {}, {}});
          typed.push_back(false);
        }
        // The first non-null value fixes the type. A column holding null and then 3 becomes an
        // integer; one with nothing but nulls stays a string.
        if (!typed[at] && !value.IsNull()) {
          changes.fields[at].type = TypeOf(value);
          typed[at] = true;
        }
      }
    }
  }

  const auto find = [](const json::Object& row, const std::string& name) -> const json::Value* {
    for (const auto& [n, v] : row) {
      if (n == name) return &v;
    }
    return nullptr;
  };
  for (const json::Object* row : all_rows) {
    for (const auto& [name, value] : *row) {
      // The rows are built by going through the fields, so a misspelt column would otherwise be
      // dropped without a word. Inferred columns pass this check by construction.
      if (std::none_of(changes.fields.begin(), changes.fields.end(),
                       [&](const db::FieldDesc& f) { return f.name == name; })) {
        throw UsageError("the column '" + name + "' is not among the fields");
      }
    }
  }
  // Builds a full row in column order. A column missing from the object gets a default value, so
  // here absence is not told apart from null.
  const auto values = [&](const json::Object& row) {
    provider::Row out;
    for (const db::FieldDesc& f : changes.fields) {
      const json::Value* v = find(row, f.name);
      out.push_back(v ? FieldValue(*v, f.type) : db::Value{});
    }
    return out;
  };
  // Unlike values, this keeps a missing column apart from one set to null: the first gives
  // nullopt, the second a null value. It serves inserted rows and the new side of changed rows.
  const auto changed_values = [&](const json::Object& row) {
    std::vector<std::optional<db::Value>> out;
    for (const db::FieldDesc& f : changes.fields) {
      const json::Value* v = find(row, f.name);
      out.push_back(v ? std::optional<db::Value>(FieldValue(*v, f.type)) : std::nullopt);
    }
    return out;
  };
  std::size_t next = 0;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    changes.rows.push_back({provider::RowState::kInserted, {}, changed_values(*all_rows[next++])});
  }
  for (std::size_t i = 0; i < changed.size(); ++i) {
    // The old values are taken into a local first because the old object precedes the new one in
    // all_rows; swapping the two reads would swap the sides.
    provider::Row old_values = values(*all_rows[next++]);
    changes.rows.push_back(
        {provider::RowState::kModified, std::move(old_values), changed_values(*all_rows[next++])});
  }
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    changes.rows.push_back({provider::RowState::kDeleted, values(*all_rows[next++]), {}});
  }
  return changes;
}

namespace {

// The message goes to err in both modes, so a JSON reader finds the error object on out by itself.
// The result is the value that RunCommand returns.
int ReportFailure(const CallError& e, const std::string& command, bool json, std::ostream& out,
                  std::ostream& err) {
  err << e.Message() << '\n';
  if (json) {
    char code[16];
    // The cast to unsigned prints a negative code as eight plain digits, such as 0x8000FFFF for
    // E_UNEXPECTED. That is ten characters and the closing zero, within the buffer.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e.Code()));
    out << "{\"command\":" << json::Quote(command) << ",\"error\":{\"code\":\"" << code
        << "\",\"description\":" << json::Quote(e.Description()) << "}}\n";
  }
  return 1;
}

}  // namespace

// Returns 0 when the runner finishes and 1 when a failure was reported here. Empty input and
// unknown names throw UsageError, the latter with the command list attached.
int RunCommand(DorvaProxy& object, const std::vector<std::string>& words, bool json,
               std::ostream& out, std::ostream& err) {
  if (words.empty()) throw UsageError("no command");
  for (const Entry& entry : kCommands) {
    if (words[0] != entry.name) continue;
    // Holds references to the first word and the output stream, both of which belong to the caller
    // and outlast the run.
    Command command{words[0], {words.begin() + 1, words.end()}, json, out};
    try {
      entry.run(object, command);
      // Handlers are tried in order, so the one for ConnectionError stands first: a lost
      // connection leaves this function and is not turned into a return of 1.
      return 0;
    } catch (const ConnectionError&) {
      throw;
    } catch (const CallError& e) {
      return ReportFailure(e, words[0], json, out, err);
    } catch (const com::Exception& e) {
      // An answer the client cannot read, such as a malformed data packet.
      return ReportFailure(
          CallError(com::E_UNEXPECTED,
                    remoting::ErrorInfoData{com::GUID_NULL, {}, Utf8ToWide(e.Message()), {}, 0}),
          words[0], json, out, err);
    }
  }
  throw UsageError("unknown command '" + words[0] + "'\n" + kCommandUsage);
}

}  // namespace client
