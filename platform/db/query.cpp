// The working query: statement text with named parameters, a result fetched whole or on demand,
// and the cursor over it.
#include "platform/db/query.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/com/exception.h"
#include "platform/db/database.h"

namespace db {
namespace {

constexpr const char* kFieldNotFound = "Field '%s' not found";
constexpr const char* kNoStatement = "No SQL statement available";
constexpr const char* kParamNotFound = "Parameter '%s' not found";
constexpr const char* kNoParamValue = "No value for parameter '%s'";
constexpr const char* kNotFloat = "'%s' is not a valid floating point value";

// Only the first "%s" is replaced, and the pattern must hold one: without it find gives npos and
// replace throws std::out_of_range. The argument goes in as it stands, so a "%" inside a name does
// no harm.
std::string Format(const char* pattern, const std::string& arg) {
  std::string out(pattern);
  out.replace(out.find("%s"), 2, arg);
  return out;
}

// FieldValue returns a reference, so the NULL it gives for a missing row or column must outlive
// the call.
const Value kNull;

}  // namespace

std::string ValueAsString(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&value)) {
    char text[32];
    // Fifteen significant digits print 0.1 as "0.1", not as its longer binary expansion. The
    // longest form, such as -1.23456789012345e-300, takes 22 characters and so fits the buffer.
    std::snprintf(text, sizeof text, "%.15g", *d);
    return text;
  }
  if (const auto* b = std::get_if<Blob>(&value)) return std::string(b->begin(), b->end());
  return {};
}

double ValueAsFloat(const Value& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* n = std::get_if<int64_t>(&value)) return static_cast<double>(*n);
  if (const auto* s = std::get_if<std::string>(&value)) {
    // A text column read as a number: the whole text must be one.
    const char* begin = s->c_str();
    while (*begin == ' ') ++begin;
    char* end = nullptr;
    // Blanks around the number are skipped: " 12.5 " gives 12.5, while "12x" stops at the x and
    // raises. An empty text reads as 0, but one of blanks alone raises, because strtod then
    // converts nothing and end stays at begin.
    double d = std::strtod(begin, &end);
    while (end && *end == ' ') ++end;
    if (s->empty()) return 0;
    // The whole text: a NUL inside it ends strtod's reading, not the text.
    if (end == begin || end != s->data() + s->size() || std::isnan(d))
      throw com::EConvertError(Format(kNotFloat, *s));
    return d;
  }
  if (IsNull(value)) return 0;
  throw com::EConvertError(Format(kNotFloat, ValueAsString(value)));
}

void RefuseNul(std::string_view text, std::string_view what, std::string_view rest) {
  const size_t at = text.find('\0');
  if (at == std::string_view::npos) return;
  throw com::EDatabaseError(std::string(what) + " holds a NUL character at offset " +
                            std::to_string(at) + std::string(rest));
}

TQuery::TQuery(std::string component_name, TDatabase& database)
    : name_(std::move(component_name)),
      database_(&database),
      converted_(std::make_shared<const ConvertedSql>()) {}

// Close hands a pending cursor back while result_ still exists, since the connection fetches into
// that very object.
TQuery::~TQuery() { Close(); }

void TQuery::SetSQL(const std::string& text) {
  Close();
  sql_ = text;
  converted_ = database_->Converted(text);
  params_.clear();
  for (const std::string& name : converted_->names)
    params_.push_back(ParamInfo{name, Value(), false});
}

void TQuery::SetParam(const std::string& name, Value value) {
  for (ParamInfo& param : params_) {
    // Names are distinct in params_, so the first match is the only one; Run copies its value to
    // every place that uses the name.
    if (SameName(param.name, name)) {
      param.value = std::move(value);
      param.bound = true;
      return;
    }
  }
  throw com::EDatabaseError(name_ + ": " + Format(kParamNotFound, name));
}

void TQuery::SetParamText(const std::string& name, std::string text) {
  SetParam(name, Value(std::move(text)));
}

void TQuery::ClearParams() {
  for (ParamInfo& param : params_) {
    param.value = Value();
    param.bound = false;
  }
}

void TQuery::Run(bool want_rows, FetchMode mode) {
  Close();
  RefuseNul(sql_, name_ + ": the statement text");
  if (converted_->text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // Connecting comes first, so a connection failure is raised ahead of the missing statement.
    database_->Open();
    throw com::EDatabaseError(name_ + ": " + kNoStatement);
  }
  // One argument per place, not per name: for "a = :x or b = :x" both places map to the same entry
  // of params_, and its value is copied twice.
  args_.resize(converted_->places.size());
  for (size_t i = 0; i < args_.size(); ++i) {
    const ParamInfo& param = params_[converted_->place_to_name[i]];
    if (!param.bound) throw com::EDatabaseError(name_ + ": " + Format(kNoParamValue, param.name));
    args_[i] = param.value;
  }
  // Set before the statement runs, because it decides whether the rows go into packed_rows or
  // values.
  result_.packed = mode == FetchMode::kPacked;
  current_row_ = -1;
  database_->Run(name_, *converted_, args_, want_rows, mode == FetchMode::kOnDemand, &result_);
}

void TQuery::Open(FetchMode mode) {
  if (active_) return;
  Run(true, mode);
  // Reached only when Run did not throw, so a failed Open leaves the query closed.
  active_ = true;
  row_ = 0;
  eof_ = result_.row_count == 0;
}

void TQuery::Close() {
  // The cursor must go before Clear, which may only be called on a result without one.
  if (result_.pending) database_->Discard(&result_);
  active_ = false;
  eof_ = true;
  row_ = 0;
  // Clear zeroes the count, so it is carried across for RowsAffected to answer after the query is
  // closed.
  const int64_t affected = result_.rows_affected;
  result_.Clear();
  result_.rows_affected = affected;
  current_.clear();
  current_row_ = -1;
}

void TQuery::ExecSQL() {
  Run(false, FetchMode::kWhole);
  const int64_t affected = result_.rows_affected;
  result_.Clear();
  result_.rows_affected = affected;
}

void TQuery::First() {
  row_ = 0;
  eof_ = result_.row_count == 0;
}

void TQuery::Next() {
  // Rows already in memory are used first, so moving again after First fetches nothing until the
  // known rows run out. FetchMore is then asked for more, not for the whole rest.
  if (row_ + 1 < result_.row_count || (result_.pending && database_->FetchMore(&result_, false))) {
    ++row_;
  } else {
    eof_ = true;
  }
}

void TQuery::MoveBy(int rows) {
  if (rows <= 0) return;
  // With a cursor still open row_count is only what has been fetched so far, so the end can't be
  // computed and each step goes through Next.
  if (result_.pending) {
    for (int i = 0; i < rows && !eof_; ++i) Next();
    return;
  }
  // With 5 rows and row_ at 2, moving by 2 lands on row 4; moving by 3 stays on row 4 and sets
  // Eof, as Next does on the last row.
  if (row_ + rows < result_.row_count) {
    row_ += rows;
  } else {
    row_ = std::max(result_.row_count - 1, 0);
    eof_ = true;
  }
}

int TQuery::RecordCount() const {
  if (result_.pending) database_->FetchMore(&result_, true);
  return result_.row_count;
}

int TQuery::RecNo() const { return active_ && result_.row_count > 0 ? row_ + 1 : 0; }

size_t TQuery::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < result_.fields.size(); ++i)
    if (SameName(result_.fields[i].name, name)) return i;
  throw com::EDatabaseError(name_ + ": " + Format(kFieldNotFound, name));
}

const Value& TQuery::FieldValue(size_t index) const {
  if (result_.row_count == 0 || index >= result_.fields.size()) return kNull;
  if (result_.packed) {
    // A packed row is decoded once and serves every field read on it. The reference returned
    // points into current_, so it holds only until another row is read or the query closes.
    if (current_row_ != row_) {
      result_.packed_rows.Read(row_, current_);
      current_row_ = row_;
    }
    return current_[index];
  }
  // With 4 fields, column 1 of row 2 is at 2 * 4 + 1 = 9.
  return result_.values[static_cast<size_t>(row_) * result_.fields.size() + index];
}

std::string TQuery::FieldAsString(const std::string& name) const {
  return ValueAsString(FieldValue(FieldIndex(name)));
}

double TQuery::FieldAsFloat(const std::string& name) const {
  return ValueAsFloat(FieldValue(FieldIndex(name)));
}

}  // namespace db
